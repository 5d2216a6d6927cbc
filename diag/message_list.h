// The numbered message list: newest line on top, at most eleven lines, each
// text also copied to the debug log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "diag/message_sink.h"

namespace talvik {

// Whoever shows the list mirrors it: a window list widget, the terminal.
class MessageListObserver {
 public:
  virtual ~MessageListObserver() = default;
  // `line` was inserted at the top; when the list was full the oldest line
  // (index 10) was removed first.
  virtual void OnMessageAdded(const std::string& line, bool oldest_removed) = 0;
  virtual void OnMessagesCleared() = 0;
};

// The number in front of a line as "% 3d. " writes it (a blank in the sign's
// place, at least three characters, then ". "), without printf's cost on
// every message. `out` needs 14 characters; returns how many were written.
std::size_t FormatMessageNumber(char* out, std::int32_t number);

class MessageList final : public MessageSink {
 public:
  static constexpr std::size_t kMaxLines = 11;

  void AddMessage(std::string_view text) override;
  void ClearMessages();

  std::size_t size() const { return count_; }
  // Index 0 is the newest line.
  const std::string& line(std::size_t index) const;
  std::int32_t message_counter() const { return message_counter_; }

  void SetObserver(MessageListObserver* observer) { observer_ = observer; }
  // Lines still go to the list when off; only the debug-log copy is skipped.
  void SetDebugLogCopy(bool on) { copy_to_debug_log_ = on; }

 private:
  std::array<std::string, kMaxLines> ring_;
  std::size_t newest_ = 0;  // slot of line 0
  std::size_t count_ = 0;
  std::int32_t message_counter_ = 0;
  MessageListObserver* observer_ = nullptr;
  bool copy_to_debug_log_ = true;
};

}  // namespace talvik
