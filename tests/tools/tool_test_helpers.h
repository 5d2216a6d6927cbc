// What the talvik-capture tests share: reading the closing summary, writing
// settings files, and finding which input frames an output file kept.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/settings_schema.h"
#include "tests/support/test_support.h"

namespace talvik::test {

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A Who-Is whose range marks it as this test's: no other traffic carries it.
inline Bytes MarkedWhoIs(std::uint16_t mark) {
  const auto hi = static_cast<std::uint8_t>(mark >> 8);
  const auto lo = static_cast<std::uint8_t>(mark & 0xFF);
  return Bvlc(kBvlcOriginalUnicast, LocalNpdu({0x10, 0x08, 0x0A, hi, lo, 0x1A, hi, lo}));
}

// Whether a captured frame ends with this UDP payload.
inline bool FrameCarries(const CapturedFrame& frame, const Bytes& payload) {
  return frame.data.size() >= payload.size() &&
         std::equal(payload.begin(), payload.end(), frame.data.end() - static_cast<std::ptrdiff_t>(payload.size()));
}

struct Summary {
  bool found = false;
  std::uint64_t read = 0, kept = 0, dropped = 0;
  // Count per decision message; "" for the silent drops.
  std::map<std::string, std::uint64_t> per_message;
};

inline Summary ParseSummary(const std::string& err) {
  Summary summary;
  std::smatch match;
  static const std::regex totals(R"((\d+) frames? read, (\d+) kept, (\d+) dropped)");
  if (std::regex_search(err, match, totals)) {
    summary.found = true;
    summary.read = std::stoull(match[1]);
    summary.kept = std::stoull(match[2]);
    summary.dropped = std::stoull(match[3]);
  }
  static const std::regex line(R"(^\s+(\d+)  (kept   |dropped) (.*)$)");
  std::istringstream in(err);
  for (std::string text; std::getline(in, text);) {
    if (std::regex_match(text, match, line)) {
      std::string message = match[3];
      if (message.rfind("(silently", 0) == 0) message.clear();
      summary.per_message[message] = std::stoull(match[1]);
    }
  }
  return summary;
}

// settings.ini as the window writes it, with the keys spelled by the schema.
inline void WriteSettingsIni(const std::filesystem::path& path,
                             const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text = "[Talvik]\r\n";
  for (const auto& [name, value] : values) {
    const SettingsKey* key = FindSettingsKey(name);
    ASSERT_NE(key, nullptr) << name;
    text += std::string(key->key) + "=" + value + "\r\n";
  }
  text += "\r\n";
  WriteFileBytes(path, text);
}

// Indices into `input` of the frames that `output` holds, in order; fails
// the test when the output is not an unchanged subsequence of the input.
inline std::vector<std::size_t> KeptIndices(const CaptureFile& input, const CaptureFile& output) {
  std::vector<std::size_t> kept;
  std::size_t next = 0;
  for (const CapturedFrame& frame : output.frames) {
    while (next < input.frames.size() &&
           !(input.frames[next].data == frame.data && input.frames[next].ts_sec == frame.ts_sec &&
             input.frames[next].ts_usec == frame.ts_usec &&
             input.frames[next].wire_length == frame.wire_length)) {
      ++next;
    }
    if (next == input.frames.size()) {
      ADD_FAILURE() << "output frame " << kept.size() << " is not an input frame in order";
      return kept;
    }
    kept.push_back(next++);
  }
  return kept;
}

}  // namespace talvik::test
