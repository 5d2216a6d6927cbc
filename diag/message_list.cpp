#include "diag/message_list.h"

#include <cstdio>

#include "diag/logs.h"

namespace talvik {

void MessageList::AddMessage(std::string_view text) {
  // Wraps like the 32-bit counter it is instead of overflowing.
  message_counter_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(message_counter_) + 1u);
  const bool oldest_removed = count_ == kMaxLines;
  // The new line takes the slot before the newest; when full that is the oldest.
  newest_ = (newest_ + kMaxLines - 1) % kMaxLines;
  if (!oldest_removed) ++count_;

  char number[24];
  const int length = std::snprintf(number, sizeof number, "% 3d. ", message_counter_);
  std::string& line = ring_[newest_];
  line.assign(number, static_cast<std::size_t>(length));
  line.append(text);

  if (copy_to_debug_log_) DebugLogText(text);
  if (observer_ != nullptr) observer_->OnMessageAdded(line, oldest_removed);
}

void MessageList::ClearMessages() {
  count_ = 0;
  newest_ = 0;
  message_counter_ = 0;
  if (observer_ != nullptr) observer_->OnMessagesCleared();
}

const std::string& MessageList::line(std::size_t index) const {
  return ring_[(newest_ + index) % kMaxLines];
}

}  // namespace talvik
