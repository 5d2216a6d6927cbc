// The outcome of every web-service operation: positive for success,
// negative for failure, 0 while a request is in flight.
#pragma once

#include <cstdint>

namespace talvik {

enum class WebResult : std::int32_t {
  Pending = 0,
  Success = 1,
  NoUpdate = 2,
  UpdateAvailable = 3,
  NotAWebAddress = -2,
  NoAnswer = -3,
  EmptyResponse = -4,
  UnexpectedResponse = -5,
  NoRetriever = -6,
  NothingToSend = -7,
  ProductNotSet = -9,
};

// "Success", "NoAnswer", ...; for logs and test output.
const char* WebResultName(WebResult result);

}  // namespace talvik
