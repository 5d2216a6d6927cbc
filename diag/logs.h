// The two time-stamped trails, Debuglog.txt and log.txt, and the message
// boxes that log their question and answer.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvik {

// printf-style; one entry "\r\n[dd-mm-yyyy hh:mm:ss] text" per call.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the text taken as it is ("%" is not a directive).
void DebugLogText(std::string_view text);
void TextLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows a box of the given type word, logs request and answer in log.txt
// (and copies in Debuglog.txt); returns the button code.
int MessageAndLog(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An OK box through MessageAndLog.
int AlertAndLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Block mode for Debuglog.txt, for the headless program: entries collect in
// memory and reach the file with one write() per block instead of one per
// entry. A block is written by FlushDebugLog(), when it passes
// kDebugLogBlockBytes, before a message box, when block mode ends and when
// the process exits normally. Entries, their order and their bytes are the
// same as without it; only the moment they reach the file differs.
inline constexpr std::size_t kDebugLogBlockBytes = 64 * 1024;
void SetDebugLogBlockMode(bool on);
bool DebugLogBlockMode();
void FlushDebugLog();

// Block mode for the lifetime of a scope; leaving it by any path puts back
// the mode it found, which writes what is still held unless an outer scope
// (the headless program's) keeps block mode on.
class DebugLogBlocks {
 public:
  DebugLogBlocks() : was_on_(DebugLogBlockMode()) { SetDebugLogBlockMode(true); }
  ~DebugLogBlocks() { SetDebugLogBlockMode(was_on_); }
  DebugLogBlocks(const DebugLogBlocks&) = delete;
  DebugLogBlocks& operator=(const DebugLogBlocks&) = delete;

 private:
  bool was_on_;
};

// The log paths are fixed on first use; tests that change directory reset them.
void ResetLogPathsForTesting();

}  // namespace talvik
