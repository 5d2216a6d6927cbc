#include "diag/message_list.h"


#include "diag/logs.h"

namespace talvik {

std::size_t FormatMessageNumber(char* out, std::int32_t number) {
  char digits[10];
  std::size_t count = 0;
  // Unsigned, so that the lowest value has a magnitude too.
  std::uint32_t magnitude = number < 0 ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t length = 0;
  for (std::size_t width = count + 1; width < 3; ++width) out[length++] = ' ';
  out[length++] = number < 0 ? '-' : ' ';
  while (count > 0) out[length++] = digits[--count];
  out[length++] = '.';
  out[length++] = ' ';
  return length;
}

void MessageList::AddMessage(std::string_view text) {
  // Wraps like the 32-bit counter it is instead of overflowing.
  message_counter_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(message_counter_) + 1u);
  const bool oldest_removed = count_ == kMaxLines;
  // The new line takes the slot before the newest; when full that is the oldest.
  newest_ = (newest_ + kMaxLines - 1) % kMaxLines;
  if (!oldest_removed) ++count_;

  char number[16];
  const std::size_t length = FormatMessageNumber(number, message_counter_);
  std::string& line = ring_[newest_];
  line.assign(number, length);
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
