// talvik-capture --verbose: one line per frame in BACnet words, for a table
// of frames, each through the real per-frame step.
#include "filtering/frame_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "filtering/frame_step.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

using test::Bytes;
using test::BipFrame;
using test::LocalNpdu;
using test::Npdu;

// Lines that an observer of the step printed.
struct Collected final : FrameObserver {
  // The observer stores a reference to the settings, so the settings must outlive it; in both
  // tests they are a local declared before the observer.
  explicit Collected(const CaptureSettings& run_settings) : settings(run_settings) {}
  void OnFrame(const FrameFacts& facts, std::int64_t time_us, Verdict verdict) override {
    // Clearing first keeps only the latest frame's text, so after the single Step of each case the
    // line holds that frame's output and nothing from an earlier call.
    line.clear();
    AppendFrameLine(line, settings, facts, time_us, verdict);
  }
  const CaptureSettings& settings;
  std::string line;
};

// A chained assignment sets all four filter enables to 1; the cases then switch off single filter
// entries on top of this.
void AllFiltersOn(CaptureSettings& s) {
  s.enable_filter_apdu_type = s.enable_filter_apdu_service_choice = s.enable_filter_apdu_service_choice_unconfirmed =
      s.enable_filter_apdu_object_type = 1;
}

// One table row: a raw frame, a tweak applied to fresh settings before stepping, and the expected
// text after kFrom, or nullptr when the address part differs and the whole line is checked by the
// second loop.
struct LineCase {
  const char* name;
  Bytes frame;
  std::function<void(CaptureSettings&)> tweak;
  const char* line;
};

// 2026-12-14 12:00:01.000250 UTC.
constexpr std::int64_t kTimeUs = 1797249601000250;
// The shared prefix for frames with plain source and destination addresses; kTimeUs ends in
// 000250, and 250 µs is printed as .000250.
const char* const kFrom = "12:00:01.000250 192.168.1.10:47808 > 192.168.1.20:47808: ";

std::string Line(const char* rest) { return std::string(kFrom) + rest; }

TEST(FrameLine, ATableOfFrames) {
  // With TZ set to UTC and tzset called, the printed clock reads 12:00:01 on any host; the third
  // argument 1 overwrites an existing TZ.
  setenv("TZ", "UTC", 1);
  tzset();
  // These ports move the frame off 47808, to 40000 and 5000; the "port filter" row uses them with
  // untouched settings.
  test::FrameFields other_port;
  other_port.src_port = 40000;
  other_port.dst_port = 5000;
  const LineCase cases[] = {
      {"read property", BipFrame(LocalNpdu({0x00, 0x05, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55})),
       AllFiltersOn, "Original-Unicast-NPDU, Confirmed-Request readProperty invoke 1; kept"},
      {"reinitialize device switched off", BipFrame(LocalNpdu({0x00, 0x05, 0x02, 0x14, 0x09, 0x01})),
       [](CaptureSettings& s) { AllFiltersOn(s); s.filter_apdu_service_choice_reinitialize_device = 0; },
       "Original-Unicast-NPDU, Confirmed-Request reinitializeDevice invoke 2; dropped: confirmed-service filter"},
      {"complex ack about network-port, routed",
       BipFrame(Npdu({.snet = 5, .sadr = {0x0A, 0x00, 0x12, 0x34}},
                     {0x30, 0x07, 0x0C, 0x0C, 0x0E, 0x00, 0x00, 0x01, 0x19, 0x55})),
       AllFiltersOn, nullptr},
      {"i-am", BipFrame(LocalNpdu({0x10, 0x00, 0xC4, 0x02, 0x00, 0x00, 0x05, 0x22, 0x01, 0xE0, 0x91, 0x00, 0x21, 0x0F})),
       AllFiltersOn, "Original-Unicast-NPDU, Unconfirmed-Request i-Am device,5 vendor 15; kept"},
      {"error", BipFrame(LocalNpdu({0x50, 0x01, 0x0C, 0x91, 0x02, 0x91, 0x20})), AllFiltersOn,
       "Original-Unicast-NPDU, Error readProperty invoke 1 property/unknown-property; kept"},
      {"reject", BipFrame(LocalNpdu({0x60, 0x01, 0x09})), AllFiltersOn,
       "Original-Unicast-NPDU, Reject invoke 1 unrecognized-service; kept"},
      {"abort, its type switched off", BipFrame(LocalNpdu({0x70, 0x01, 0x0A})),
       [](CaptureSettings& s) { AllFiltersOn(s); s.filter_apdu_type_abort = 0; },
       "Original-Unicast-NPDU, Abort invoke 1 tsm-timeout; dropped: APDU-type filter"},
      {"network message to a remote network", BipFrame(Npdu({.extra_control = 0x80, .dnet = 9, .dadr = {}}, {0x00})),
       AllFiltersOn, nullptr},
      {"BVLC result", test::UdpFrame(test::Bvlc(0x00, {0x00, 0x30})),
       [](CaptureSettings& s) { AllFiltersOn(s); s.filter_apdu_type_bvlc = 0; },
       "Result register-foreign-device-nak; dropped: BVLC-message switch of the APDU-type filter"},
      {"forwarded who-is", test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, LocalNpdu({0x10, 0x08}))),
       AllFiltersOn, "Forwarded-NPDU from 10.1.2.3:47808, Unconfirmed-Request who-Is; kept"},
      {"port filter", BipFrame(LocalNpdu({0x20, 0x01, 0x0F}), other_port), [](CaptureSettings&) {}, nullptr},
  };
  // Every case gets new settings, a new observer and a new step, so no state from one frame
  // reaches the next.
  for (const LineCase& c : cases) {
    CaptureSettings settings;
    c.tweak(settings);
    Collected collected(settings);
    FrameStep step(settings, nullptr);
    step.AddObserver(&collected);
    step.Step(c.frame, kTimeUs);
    // Rows with a nullptr line are skipped here and compared in full by the loop below.
    if (c.line != nullptr) {
      EXPECT_EQ(collected.line, Line(c.line)) << c.name;
    }
  }
  // The lines whose addresses differ from the rest.
  const struct {
    // The index must point at the matching row of cases: 2, 7 and 10 today. Inserting or
    // reordering rows means updating these numbers.
    std::size_t index;
    const char* line;
  } whole[] = {
      {2, "12:00:01.000250 192.168.1.10:47808 SNET 5 SADR 0a:00:12:34 > 192.168.1.20:47808: Original-Unicast-NPDU, "
          "Complex-ACK readProperty invoke 7 network-port,1; kept"},
      {7, "12:00:01.000250 192.168.1.10:47808 > 192.168.1.20:47808 DNET 9: Original-Unicast-NPDU, network message "
          "Who-Is-Router-To-Network; kept"},
      {10, "12:00:01.000250 192.168.1.10:40000 > 192.168.1.20:5000: Original-Unicast-NPDU, Simple-ACK writeProperty "
           "invoke 1; dropped: port filter"},
  };
  // This repeats the per-case step but compares the whole line, so the SNET/SADR and DNET
  // annotations and the non-default ports are checked too.
  for (const auto& [index, line] : whole) {
    CaptureSettings settings;
    cases[index].tweak(settings);
    Collected collected(settings);
    FrameStep step(settings, nullptr);
    step.AddObserver(&collected);
    step.Step(cases[index].frame, kTimeUs);
    EXPECT_EQ(collected.line, line) << cases[index].name;
  }
}

// The printer writes whole lines, in blocks, and everything by Flush().
TEST(FrameLine, PrinterWritesEveryLineByFlush) {
  setenv("TZ", "UTC", 1);
  tzset();
  test::TempDir dir;
  const std::string path = (dir.path() / "lines.txt").string();
  std::FILE* stream = std::fopen(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  CaptureSettings settings;
  // The count check below only passes if Flush also writes the last, partly filled block.
  constexpr int kFrames = 5000;  // more than one block
  {
    // The printer and the step live in an inner scope, so both are destroyed before the stream is
    // closed.
    FrameLinePrinter printer(settings, stream);
    FrameStep step(settings, nullptr);
    step.AddObserver(&printer);
    const Bytes frame = BipFrame(LocalNpdu({0x20, 0x01, 0x0F}));
    // Each frame is one microsecond later than the one before, so frame i is stamped kTimeUs + i.
    for (int i = 0; i < kFrames; ++i) step.Step(frame, kTimeUs + i);
    printer.Flush();
  }
  std::fclose(stream);
  const std::string text = test::ReadFileBytes(path);
  std::size_t lines = 0;
  // Counting newline characters checks that exactly one whole line was written per frame.
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, static_cast<std::size_t>(kFrames));
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "12:00:01.000250 192.168.1.10:47808 > 192.168.1.20:47808: Original-Unicast-NPDU, Simple-ACK "
            "writeProperty invoke 1; kept");
  // The last frame is at 250 + 4999 = 5249 µs past the second, so finding .005249 shows that the
  // final frame reached the file.
  EXPECT_NE(text.find("12:00:01.005249 "), std::string::npos);
}

}  // namespace
}  // namespace talvik
