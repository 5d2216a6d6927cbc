// What talvik-capture shows in the terminal: the message list as lines on
// standard output, message boxes on standard error, and a progress bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "diag/message_list.h"

namespace talvik::tool {

// Prints every line the message list gains, as the window's list shows it.
// Each line reaches a terminal at once (stdio buffers a terminal by line);
// a file or pipe gets them as the stream's buffer fills or the caller flushes.
class TerminalMessageLines final : public MessageListObserver {
 public:
  explicit TerminalMessageLines(std::FILE* stream) : stream_(stream) {}
  void OnMessageAdded(const std::string& line, bool oldest_removed) override;
  void OnMessagesCleared() override {}

 private:
  std::FILE* stream_;
  std::string text_;  // the line and its line break, reused for every line
};

// A capture file is not written onto a terminal, where it would only garble
// the screen: true when standard output is one, after saying so on standard
// error with `pipe_example`, a pipe into a reader that suits the command.
bool RefuseCaptureOnTerminal(const char* pipe_example);

// Message boxes become "caption: text" on standard error; a box that asks
// Yes or No is answered No, as nobody is there to ask.
void InstallTerminalMessageBoxes();

// The progress of a --read on one line of standard error: file n of m, the
// share of the current file's octets read (when its size is known), frames
// and frames per second. It shows only once the read has taken a second,
// is redrawn a few times a second, and is cleared at the end; silent when
// standard error is not a terminal.
class ReadProgress {
 public:
  explicit ReadProgress(std::size_t files);
  // The next input, numbered from 0; `total_bytes` 0 for a pipe.
  void StartFile(std::size_t index, std::uint64_t total_bytes);
  // `frames`: all frames read so far, of every file.
  void Update(std::uint64_t done_bytes, std::uint64_t frames);
  // Removes the line so the next one starts clean.
  void Finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::size_t files_;
  std::size_t file_ = 0;
  std::uint64_t total_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace talvik::tool
