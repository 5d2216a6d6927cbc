// Where the classifier and the monitoring run report their per-frame lines.
#pragma once

#include <string_view>

namespace talvik {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void AddMessage(std::string_view text) = 0;
};

}  // namespace talvik
