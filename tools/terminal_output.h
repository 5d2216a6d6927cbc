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

// Message boxes become "caption: text" on standard error; a box that asks
// Yes or No is answered No, as nobody is there to ask.
void InstallTerminalMessageBoxes();

// A one-line bar on standard error, redrawn at most a few times a second;
// silent when standard error is not a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::uint64_t total_bytes);
  void Update(std::uint64_t done_bytes, std::uint64_t frames);
  // Removes the bar so the next line starts clean.
  void Finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace talvik::tool
