// CIniFile::Load on arbitrary bytes, then Save and a second Load. Besides
// memory safety it checks the round trip: reading back what Save wrote gives
// the same store, except that a value or comment ending in CR loses that one
// CR (Save adds CR LF and reading strips one CR more).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "config/ini_file.h"

namespace {

std::string g_input_path;
std::string g_saved_path;

std::string WithoutOneTrailingCr(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_ini_load: %s\n", what);
    std::abort();
  }
}

void CheckShape(const talvik::CIniFile& store) {
  Check(store.sections().size() == store.section_names().size(), "section lists differ in length");
  for (const talvik::IniSection& section : store.sections()) {
    Check(section.key_names.size() == section.values.size(), "key lists differ in length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // tmpfs where there is one: every Save syncs its file.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = std::string(base) + "/fuzz-ini-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  g_input_path = dir + "/input.ini";
  g_saved_path = dir + "/saved.ini";
  // Load reports a bad line on standard output; keep the fuzzer's log readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

namespace {

// Most inputs are read and written in memory, which is what lets the fuzzer
// reach millions of inputs; every kThroughFilesEvery-th also goes through
// real files (Load, and Save's atomic replace) and must read the same.
constexpr std::uint64_t kThroughFilesEvery = 4096;

void WriteInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(g_input_path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::uint64_t executions = 0;
  const bool through_files = ++executions % kThroughFilesEvery == 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  talvik::CIniFile first(g_input_path);
  const bool loaded = first.LoadText(bytes);
  CheckShape(first);
  Check(!loaded || !first.sections().empty(), "Load gave true without a section");
  if (through_files) {
    WriteInput(data, size);
    talvik::CIniFile from_file(g_input_path);
    Check(from_file.Load() == loaded, "a file reads otherwise than the same bytes in memory");
    Check(from_file.sections() == first.sections(), "a file gives other sections than its bytes");
  }

  // The same contents in a store that saves elsewhere.
  talvik::CIniFile copy(g_saved_path);
  for (const std::string& comment : first.header_comments()) copy.AddHeaderComment(comment);
  for (std::size_t i = 0; i < first.sections().size(); ++i) {
    const talvik::IniSection& section = first.sections()[i];
    const int index = copy.AddSection(first.section_names()[i]);
    for (const std::string& comment : section.comments) copy.AddSectionComment(index, comment);
    for (std::size_t k = 0; k < section.key_names.size(); ++k) {
      // Loaded keys are unique per section, so this appends in order.
      Check(copy.SetText(first.section_names()[i], section.key_names[k], section.values[k], true),
            "SetText failed");
    }
  }
  Check(copy.sections() == first.sections(), "copy differs");

  talvik::CIniFile second(g_saved_path);
  bool reloaded = false;
  if (through_files) {
    Check(copy.Save(), "Save failed");
    reloaded = second.Load();
  } else {
    reloaded = second.LoadText(copy.Serialize());
  }
  CheckShape(second);
  Check(reloaded == !first.sections().empty(), "reload result differs");
  Check(second.section_names() == first.section_names(), "section names changed");
  Check(second.header_comments().size() == first.header_comments().size(),
        "header comments changed");
  for (std::size_t i = 0; i < first.header_comments().size(); ++i) {
    Check(second.header_comments()[i] == WithoutOneTrailingCr(first.header_comments()[i]),
          "header comment changed");
  }
  for (std::size_t i = 0; i < first.sections().size(); ++i) {
    const talvik::IniSection& before = first.sections()[i];
    const talvik::IniSection& after = second.sections()[i];
    Check(after.key_names == before.key_names, "key names changed");
    Check(after.comments.size() == before.comments.size(), "comment count changed");
    for (std::size_t c = 0; c < before.comments.size(); ++c) {
      Check(after.comments[c] == WithoutOneTrailingCr(before.comments[c]), "comment changed");
    }
    Check(after.values.size() == before.values.size(), "value count changed");
    for (std::size_t k = 0; k < before.values.size(); ++k) {
      Check(after.values[k] == WithoutOneTrailingCr(before.values[k]), "value changed");
    }
  }
  return 0;
}
