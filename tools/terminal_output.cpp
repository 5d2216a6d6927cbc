#include "tools/terminal_output.h"

#include <unistd.h>

#include <algorithm>

#include "diag/message_box.h"
#include "tools/commands.h"

namespace talvik::tool {

void TerminalMessageLines::OnMessageAdded(const std::string& line, bool /*oldest_removed*/) {
  // One call per line into stdio's buffer; only this thread writes the stream.
  text_.assign(line);
  text_.push_back('\n');
  fwrite_unlocked(text_.data(), 1, text_.size(), stream_);
}

bool RefuseCaptureOnTerminal(const char* pipe_example) {
  if (isatty(STDOUT_FILENO) != 1) return false;
  std::fprintf(stderr, "%s: not writing a capture file to a terminal; pipe it into a reader (%s) or name a file "
               "with --output\n", kProgramName, pipe_example);
  return true;
}

void InstallTerminalMessageBoxes() {
  SetMessageBoxPresenter([](int type, const std::string& caption, const std::string& text) {
    // Box texts break lines with CR LF; the terminal wants plain LF.
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      shown.push_back(text[i]);
    }
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), shown.c_str());
    std::fflush(stderr);
    const int buttons = type & kMbButtonMask;
    return buttons == kMbYesNo || buttons == kMbYesNoCancel ? kIdNo : kIdOk;
  });
}

ReadProgress::ReadProgress(std::size_t files)
    : enabled_(isatty(STDERR_FILENO) == 1), files_(files), started_(std::chrono::steady_clock::now()) {}

void ReadProgress::StartFile(std::size_t index, std::uint64_t total_bytes) {
  file_ = index;
  total_ = total_bytes;
}

void ReadProgress::Update(std::uint64_t done_bytes, std::uint64_t frames) {
  if (!enabled_) return;
  using namespace std::chrono;
  const auto now = steady_clock::now();
  if (now - started_ < seconds(1)) return;
  if (drawn_ && now - last_draw_ < milliseconds(200)) return;
  last_draw_ = now;
  drawn_ = true;
  std::string line = "\r";
  if (files_ > 1) line += "file " + std::to_string(file_ + 1) + " of " + std::to_string(files_) + "  ";
  if (total_ != 0) {
    constexpr int kWidth = 30;
    const double fraction = std::min(1.0, static_cast<double>(done_bytes) / static_cast<double>(total_));
    const int filled = static_cast<int>(fraction * kWidth);
    line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    line += percent;
    line += "  ";
  }
  const double elapsed = duration<double>(now - started_).count();
  line += std::to_string(frames) + " frames  " +
          std::to_string(static_cast<unsigned long long>(static_cast<double>(frames) / elapsed)) + " frames/s\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void ReadProgress::Finish() {
  if (!enabled_ || !drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace talvik::tool
