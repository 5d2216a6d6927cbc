#include "tools/terminal_output.h"

#include <unistd.h>

#include <algorithm>

#include "diag/message_box.h"

namespace talvik::tool {

void TerminalMessageLines::OnMessageAdded(const std::string& line, bool /*oldest_removed*/) {
  // One call per line into stdio's buffer; only this thread writes the stream.
  text_.assign(line);
  text_.push_back('\n');
  fwrite_unlocked(text_.data(), 1, text_.size(), stream_);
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

ProgressBar::ProgressBar(std::uint64_t total_bytes)
    : enabled_(isatty(STDERR_FILENO) == 1), total_(total_bytes) {}

void ProgressBar::Update(std::uint64_t done_bytes, std::uint64_t frames) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_draw_ < std::chrono::milliseconds(200)) return;
  last_draw_ = now;
  drawn_ = true;
  constexpr int kWidth = 30;
  if (total_ == 0) {
    std::fprintf(stderr, "\r%llu frames read", static_cast<unsigned long long>(frames));
  } else {
    const double fraction = std::min(1.0, static_cast<double>(done_bytes) / static_cast<double>(total_));
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
    std::fprintf(stderr, "\r[%s] %3d%%  %llu frames", bar.c_str(), static_cast<int>(fraction * 100),
                 static_cast<unsigned long long>(frames));
  }
  std::fflush(stderr);
}

void ProgressBar::Finish() {
  if (!enabled_ || !drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace talvik::tool
