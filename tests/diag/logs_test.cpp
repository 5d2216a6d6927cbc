/*
 * Tests the debug log, the text log and the message boxes that are logged. Each entry is a CR LF,
 * a bracketed local date and time, a blank, then the text, with every line break in the text
 * written as CR LF. AlertAndLog and MessageAndLog format their text, show it through a replaceable
 * box presenter and log both the request and the answer in log.txt and Debuglog.txt. Block mode
 * holds debug entries in memory until a flush, the end of block mode, the end of the outermost
 * DebugLogBlocks scope, a full block or a message box writes them. Log paths are fixed on first
 * use, so every test resets them on entry and on exit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <regex>
#include <vector>

#include "diag/logs.h"
#include "diag/message_box.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

struct ShownBox {
  int type;
  std::string caption;
  std::string text;
};

// Each test logs into a fresh working directory and answers boxes by script.
class LogsTest : public ::testing::Test {
 protected:
  // The paths are reset so this test's first log call fixes them in the fresh directory. The
  // presenter records every box and returns answer_, so tests can script the user's answer.
  void SetUp() override {
    ResetLogPathsForTesting();
    SetMessageBoxPresenter([this](int type, const std::string& caption, const std::string& text) {
      shown_.push_back({type, caption, text});
      return answer_;
    });
  }
  // Runs before dir_ is destroyed, removing the scripted presenter and forgetting the paths fixed
  // inside that directory.
  void TearDown() override {
    SetMessageBoxPresenter(nullptr);
    ResetLogPathsForTesting();
  }
  std::string DebugLogBytes() const { return test::ReadFileBytes(dir_ / "Debuglog.txt"); }
  std::string TextLogBytes() const { return test::ReadFileBytes(dir_ / "log.txt"); }

  // Constructed with true, TempDir makes its directory the working directory, where the logs are
  // placed on first use.
  test::TempDir dir_{true};
  std::vector<ShownBox> shown_;
  int answer_ = kIdOk;
};

// "\r\n[dd-mm-yyyy hh:mm:ss] " before each text.
const std::string kHeader = R"(\r\n\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] )";

// The line break comes before each header, a LF inside the text becomes CR LF, and the file does
// not end with a line break.
TEST_F(LogsTest, EntryLayoutByteForByte) {
  const std::time_t before = std::time(nullptr);
  DebugLog("FYI. Searching for network devices ");
  DebugLog("line one\nline two %d", 7);
  const std::string bytes = DebugLogBytes();
  EXPECT_TRUE(std::regex_match(bytes, std::regex(kHeader + "FYI\\. Searching for network devices " + kHeader +
                                                 "line one\\r\\nline two 7")))
      << bytes;
  // The header carries today's local date and time with a four-digit year.
  std::tm local{};
  localtime_r(&before, &local);
  char date[16];
  std::strftime(date, sizeof date, "%d-%m-%Y", &local);
  // Offset 3 skips the CR LF and the opening bracket, leaving the ten characters dd-mm-yyyy.
  EXPECT_EQ(bytes.substr(3, 10), date);
}

TEST_F(LogsTest, PlainTextIsNotAFormat) {
  // DebugLogText writes its text as given, so its '%' signs are never read as a format.
  DebugLogText("100% %s %d");
  EXPECT_TRUE(std::regex_match(DebugLogBytes(), std::regex(kHeader + "100% %s %d")));
}

// The box type is logged as iType=[0] for kMbOk. The answer is logged padded to two characters, so
// kIdOk appears as "[ 1]", and the same entries go to both files.
TEST_F(LogsTest, AlertLogsRequestAndAnswerInBothFiles) {
  EXPECT_EQ(AlertAndLog("No updates available "), kIdOk);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].type, kMbOk);
  EXPECT_EQ(shown_[0].text, "No updates available ");
  const std::string entries = kHeader + R"(MessageAndLog iType=\[0\] msg=\[No updates available \])" + kHeader +
                              R"(MessageAndLog return = \[ 1\])";
  EXPECT_TRUE(std::regex_match(TextLogBytes(), std::regex(entries))) << TextLogBytes();
  EXPECT_TRUE(std::regex_match(DebugLogBytes(), std::regex(entries))) << DebugLogBytes();
}

TEST_F(LogsTest, YesNoQuestionAnsweredNo) {
  answer_ = kIdNo;
  // The format is applied before the text is shown and logged, so the box reads "Exit now?".
  EXPECT_EQ(MessageAndLog(kMbYesNo, "Exit %s?", "now"), kIdNo);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].type, kMbYesNo);
  // MessageBoxIcon picks the question icon for a yes/no box and the exclamation icon for a plain
  // OK box, and it keeps a stop icon that is already given.
  EXPECT_EQ(MessageBoxIcon(shown_[0].type), kMbIconQuestion);
  EXPECT_EQ(MessageBoxIcon(kMbOk), kMbIconExclamation);
  EXPECT_EQ(MessageBoxIcon(kMbOk | kMbIconStop), kMbIconStop);
  EXPECT_NE(TextLogBytes().find("MessageAndLog return = [ 7]"), std::string::npos);
  EXPECT_NE(TextLogBytes().find("MessageAndLog iType=[4] msg=[Exit now?]"), std::string::npos);
}

// Of 5000 characters, only the first 4095 reach the box.
TEST_F(LogsTest, BoxTextIsCutTo4095Characters) {
  const std::string long_text(5000, 'x');
  AlertAndLog("%s", long_text.c_str());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, std::string(4095, 'x'));
}

// The box is still shown and answered, yet Debuglog.txt is never created, so the alert's log
// entries are dropped from both files.
TEST_F(LogsTest, UnwritableTextLogStillShowsTheBoxAndLogsNothing) {
  std::filesystem::create_directory(dir_ / "log.txt");  // cannot be opened as a file, even by root
  EXPECT_EQ(AlertAndLog("Error. No network device selected"), kIdOk);
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Debuglog.txt"));
}

// After the move to another directory, entries still go to the first one. Once the file is
// removed, the wait of over a second lets the path check run again, so "third" starts a new file.
TEST_F(LogsTest, PathsAreFixedOnFirstUseAndARemovedFileIsCreatedAgain) {
  DebugLog("first");
  test::TempDir elsewhere(true);
  DebugLog("second");
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "Debuglog.txt"));
  EXPECT_TRUE(std::regex_match(DebugLogBytes(), std::regex(kHeader + "first" + kHeader + "second")));
  std::filesystem::remove(dir_ / "Debuglog.txt");
  // The path is looked at again once a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  DebugLog("third");
  EXPECT_TRUE(std::regex_match(DebugLogBytes(), std::regex(kHeader + "third")));
}

// ---- block mode ---------------------------------------------------------------

// The header's time replaced, so files written at different seconds compare.
std::string WithoutTimes(const std::string& bytes) {
  // Every bracketed date and time becomes "[time]", so files written at different seconds compare.
  return std::regex_replace(bytes, std::regex(R"(\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\])"), "[time]");
}

// Covers a formatted entry, text with '%', mixed LF and CR LF line ends, and a text ending in a
// LF.
void LogSampleEntries() {
  DebugLog("FYI. Capture filter=[%s]", "udp port 47808");
  DebugLogText("100% %s");
  DebugLogText("line one\nline two\r\nline three\n");
  DebugLog("%d Packets Saved", 12);
}

TEST_F(LogsTest, BlockModeHoldsEntriesUntilFlushed) {
  SetDebugLogBlockMode(true);
  EXPECT_TRUE(DebugLogBlockMode());
  LogSampleEntries();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Debuglog.txt")) << "written before the flush";
  FlushDebugLog();
  const std::string flushed = DebugLogBytes();
  EXPECT_TRUE(std::regex_match(flushed, std::regex(kHeader + R"(FYI\. Capture filter=\[udp port 47808\])" + kHeader +
                                                   "100% %s" + kHeader + "line one\\r\\nline two\\r\\nline three\\r\\n" +
                                                   kHeader + "12 Packets Saved")))
      << flushed;
  // A flush with nothing held writes nothing.
  FlushDebugLog();
  EXPECT_EQ(DebugLogBytes(), flushed);
  SetDebugLogBlockMode(false);
  EXPECT_FALSE(DebugLogBlockMode());
}

// The reset lets the block-mode run fix its path again in the same directory after the file is
// removed.
TEST_F(LogsTest, BlockModeWritesTheSameBytesAsEntryByEntry) {
  LogSampleEntries();
  const std::string one_by_one = DebugLogBytes();
  std::filesystem::remove(dir_ / "Debuglog.txt");
  ResetLogPathsForTesting();
  SetDebugLogBlockMode(true);
  LogSampleEntries();
  SetDebugLogBlockMode(false);  // ending block mode writes the rest
  EXPECT_EQ(WithoutTimes(DebugLogBytes()), WithoutTimes(one_by_one));
}

TEST_F(LogsTest, ABlockPastItsSizeIsWrittenWithoutAFlush) {
  SetDebugLogBlockMode(true);
  const std::string text(1000, 'x');
  std::size_t logged = 0;
  while (logged < kDebugLogBlockBytes) {
    DebugLogText(text);
    // Each entry costs its text plus 24 header bytes: a 2-byte CR LF, the 21-byte bracketed date
    // and time, and one blank.
    logged += text.size() + 24;  // text and header
  }
  const std::string bytes = DebugLogBytes();
  // The loop runs until a block's worth is logged, and the file holds at least that much with no
  // flush.
  EXPECT_GE(bytes.size(), kDebugLogBlockBytes);
  // Whole entries only.
  EXPECT_EQ(bytes.substr(bytes.size() - text.size()), text);
  SetDebugLogBlockMode(false);
}

// A drain inside the headless program's block scope leaves block mode on.
TEST_F(LogsTest, AnInnerBlockScopeKeepsTheOuterOne) {
  {
    // Only leaving the outermost scope ends block mode and writes what is held; the inner scope's
    // exit changes neither.
    DebugLogBlocks outer;
    {
      DebugLogBlocks inner;
      DebugLog("FYI. held");
    }
    EXPECT_TRUE(DebugLogBlockMode());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Debuglog.txt"));
  }
  EXPECT_FALSE(DebugLogBlockMode());
  EXPECT_TRUE(std::regex_match(DebugLogBytes(), std::regex(kHeader + "FYI\\. held")));
}

TEST_F(LogsTest, LeavingABlockScopeWritesWhatIsHeld) {
  {
    DebugLogBlocks blocks;
    DebugLog("FYI. held");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Debuglog.txt"));
  }
  EXPECT_FALSE(DebugLogBlockMode());
  EXPECT_TRUE(std::regex_match(DebugLogBytes(), std::regex(kHeader + "FYI\\. held")));
}

// Whoever looks at Debuglog.txt while a box waits sees every entry before it.
TEST_F(LogsTest, BlockModeWritesEverythingBeforeAMessageBox) {
  // The presenter is replaced so it can read Debuglog.txt at the moment the box is shown.
  SetDebugLogBlockMode(true);
  DebugLog("FYI. before the box");
  std::string seen_while_shown;
  SetMessageBoxPresenter([&](int, const std::string&, const std::string&) {
    seen_while_shown = DebugLogBytes();
    return kIdOk;
  });
  AlertAndLog("Error. Something the user must see");
  EXPECT_TRUE(std::regex_match(seen_while_shown,
                               std::regex(kHeader + "FYI\\. before the box" + kHeader +
                                          R"(MessageAndLog iType=\[0\] msg=\[Error\. Something the user must see\])")))
      << seen_while_shown;
  SetDebugLogBlockMode(false);
}

}  // namespace
}  // namespace talvik
