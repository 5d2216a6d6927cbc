// --help, the manual pages and the bash completion come from the option
// tables: every option shows in all of them, the page renders, and the
// completion completes BACnet names.
#include "tools/manual.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "app/window_options.h"
#include "tests/support/test_support.h"
#include "tests/tools/tool_test_helpers.h"
#include "tools/command_line.h"

namespace talvik::tool {
namespace {

using test::Contains;

std::string Escaped(const std::string& option) {
  std::string roff;
  for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
  return roff;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(ManualTest, EveryOptionIsInTheHelpTheManualPageAndTheCompletion) {
  const std::string help = UsageText();
  const std::string page = CaptureManualPage();
  const std::string completion = BashCompletion();
  for (const OptionRow& row : OptionTable()) {
    const std::string option = std::string("--") + row.long_name;
    EXPECT_TRUE(Contains(help, option + (row.value_name ? " " : ""))) << option;
    EXPECT_TRUE(Contains(page, "\\fB" + Escaped(option) + "\\fR")) << option;
    EXPECT_TRUE(Contains(completion, option)) << option;
    if (row.short_name != 0) {
      const std::string letter = std::string("-") + row.short_name;
      EXPECT_TRUE(Contains(help, letter + ", " + option)) << letter;
      EXPECT_TRUE(Contains(page, "\\fB" + Escaped(letter) + "\\fR")) << letter;
      EXPECT_TRUE(Contains(completion, " " + letter)) << letter;
    }
  }
  for (const ExitStatusRow& row : ExitStatusTable()) EXPECT_TRUE(Contains(page, row.meaning)) << row.meaning;
  const std::string window_page = WindowManualPage();
  for (const WindowOption& option : kWindowOptions) {
    EXPECT_TRUE(Contains(window_page, "\\fB\\-\\-" + Escaped(option.long_name) + "\\fR")) << option.long_name;
  }
}

// --help fits an 80-column terminal and names each group of options once,
// as does the manual page.
TEST(ManualTest, TheHelpFitsEightyColumnsAndNamesEachGroupOnce) {
  const std::string help = UsageText();
  std::set<std::string> headings;
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    const std::string line = help.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    if (!line.empty() && line[0] != ' ' && line.back() == ':') {
      EXPECT_TRUE(headings.insert(line).second) << "repeated heading: " << line;
    }
    start = end + 1;
  }
  EXPECT_TRUE(headings.count("Unattended runs:")) << help;
  EXPECT_TRUE(headings.count("Live figures for Prometheus:")) << help;

  const std::string page = CaptureManualPage();
  std::set<std::string> sections;
  for (std::size_t at = page.find(".SH "); at != std::string::npos; at = page.find(".SH ", at + 1)) {
    const std::string section = page.substr(at, page.find('\n', at) - at);
    EXPECT_TRUE(sections.insert(section).second) << "repeated section: " << section;
  }
}

TEST(ManualTest, ThePagesOpenWithMan) {
  if (!std::filesystem::exists("/usr/bin/man")) GTEST_SKIP() << "man (man-db) is not installed";
  test::TempDir dir;
  test::WriteFileBytes(dir / "talvik-capture.1", CaptureManualPage());
  test::WriteFileBytes(dir / "talvik.1", WindowManualPage());
  const std::string shown = Output("MANWIDTH=80 man -l " + (dir / "talvik-capture.1").string() + " 2>&1");
  EXPECT_TRUE(Contains(shown, "talvik-capture - record and filter BACnet/IP traffic")) << shown;
  EXPECT_TRUE(Contains(shown, "--unconfirmed-service LIST")) << shown;
  EXPECT_TRUE(Contains(shown, "writeProperty")) << shown;
  EXPECT_FALSE(Contains(shown, "warning")) << shown;
  const std::string window = Output("MANWIDTH=80 man -l " + (dir / "talvik.1").string() + " 2>&1");
  EXPECT_TRUE(Contains(window, "--version")) << window;
}

TEST(ManualTest, TheCompletionCompletesBacnetNames) {
  if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  test::TempDir dir;
  test::WriteFileBytes(dir / "completion", BashCompletion());
  auto complete = [&](const std::string& words) {
    const std::string script = "source " + (dir / "completion").string() + "; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _talvik_capture; echo \"${COMPREPLY[*]}\"";
    return Output("bash -c '" + script + "' 2>&1");
  };
  EXPECT_EQ(complete("talvik-capture --service w"), "writeProperty writePropertyMultiple\n");
  EXPECT_EQ(complete("talvik-capture --object-type analog-input,b"),
            "analog-input,binary-input analog-input,binary-output analog-input,binary-value "
            "analog-input,bitstring-value analog-input,binary-lighting-output\n");
  EXPECT_EQ(complete("talvik-capture --service reini"), "reinitializeDevice\n");
  EXPECT_EQ(complete("talvik-capture --unconf"), "--unconfirmed-service\n");
}

}  // namespace
}  // namespace talvik::tool
