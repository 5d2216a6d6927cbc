/*
 * Tests the message list, which keeps eleven numbered lines with the newest first, tells an
 * observer of each change, copies each text to the debug log, and numbers lines with a hand-made
 * formatter that must match printf. Mirror holds the rows the observer has been told about, so
 * comparing them with list.line() shows that the notifications match the list. The fixture resets
 * the log paths before and after each test, and the tests read the debug log from the temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <vector>

#include "diag/logs.h"
#include "diag/message_list.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

struct Mirror : MessageListObserver {
  void OnMessageAdded(const std::string& line, bool oldest_removed) override {
    // When the list reports that its oldest line was dropped, the last row is removed first, so
    // the mirror stays at the list's size rather than growing past eleven rows.
    if (oldest_removed) rows.pop_back();
    // New lines arrive newest first, so each one goes in at the front, matching list.line(0).
    rows.insert(rows.begin(), line);
  }
  void OnMessagesCleared() override { rows.clear(); }
  std::vector<std::string> rows;
};

class MessageListTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLogPathsForTesting(); }
  void TearDown() override { ResetLogPathsForTesting(); }
  test::TempDir dir_{true};
};

TEST_F(MessageListTest, NumbersNewestFirstAndKeepsElevenLines) {
  MessageList list;
  Mirror mirror;
  list.SetObserver(&mirror);
  for (int i = 1; i <= 12; ++i) list.AddMessage("message " + std::to_string(i));
  ASSERT_EQ(list.size(), 11u);
  // "% 3d" pads to width three, with a space where the sign would go, so 12 becomes " 12" and 2
  // becomes "  2".
  EXPECT_EQ(list.line(0), " 12. message 12");
  EXPECT_EQ(list.line(10), "  2. message 2");
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < list.size(); ++i) lines.push_back(list.line(i));
  EXPECT_EQ(mirror.rows, lines);

  for (int i = 13; i <= 1000; ++i) list.AddMessage("m");
  // Past three digits the width no longer pads, but the sign space stays: 1000 becomes " 1000".
  EXPECT_EQ(list.line(0), " 1000. m");
  EXPECT_EQ(list.line(10), " 990. m");

  // Clearing empties the list, tells the observer, and starts the numbering again at 1.
  list.ClearMessages();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(mirror.rows.empty());
  // Text holding printf directives is stored as given and is not treated as a format.
  list.AddMessage("%s %d");
  EXPECT_EQ(list.line(0), "  1. %s %d");
  for (int i = 2; i <= 100; ++i) list.AddMessage("x");
  EXPECT_EQ(list.line(0), " 100. x");
  // Going from 100 down to 99 shows both widths: " 100." and " 99.".
  EXPECT_EQ(list.line(1), " 99. x");
  EXPECT_EQ(list.line(10), " 90. x");
}

TEST_F(MessageListTest, CopiesEachTextToTheDebugLog) {
  MessageList list;
  list.AddMessage("FYI. Packet saved");
  list.AddMessage("%s %d");
  // Each debug-log entry starts with CRLF and a bracketed date and time. regex_match must cover
  // the whole file, so the log holds nothing but these two entries.
  const std::string header = R"(\r\n\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] )";
  EXPECT_TRUE(std::regex_match(test::ReadFileBytes(dir_ / "Debuglog.txt"),
                               std::regex(header + "FYI\\. Packet saved" + header + "%s %d")));
  list.SetDebugLogCopy(false);
  list.AddMessage("not copied");
  EXPECT_EQ(test::ReadFileBytes(dir_ / "Debuglog.txt").find("not copied"), std::string::npos);
  EXPECT_EQ(list.line(0), "  3. not copied");
}

// The hand-made number must be what printf's "% 3d. " makes, over the
// whole range the wrapping counter can take.
TEST(MessageNumberTest, IsWhatPrintfMakes) {
  // The edge values include INT32_MIN, whose negation overflows, the points where a negative
  // number gains a digit, and the ten-digit limits at both ends.
  std::vector<std::int32_t> numbers = {INT32_MIN, INT32_MIN + 1, -1000000000, -100, -99, -10, -9, -1,
                                       INT32_MAX, INT32_MAX - 1, 999999999, 1000000000};
  // Every value from 0 to 100000 is tried, which covers each change in digit count up to six
  // digits.
  for (std::int32_t n = 0; n <= 100000; ++n) numbers.push_back(n);
  for (const std::int32_t n : numbers) {
    char expected[32];
    const int expected_length = std::snprintf(expected, sizeof expected, "% 3d. ", n);
    // The widest output, "-2147483648. ", is 13 characters, so 16 bytes is enough.
    char made[16];
    const std::size_t length = FormatMessageNumber(made, n);
    // Streaming n names the first number whose text differs.
    ASSERT_EQ(std::string(made, length), std::string(expected, static_cast<std::size_t>(expected_length))) << n;
  }
}

}  // namespace
}  // namespace talvik
