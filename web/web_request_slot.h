// The one process-wide record through which the user-interface thread and a
// web worker thread exchange a request and its answer.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "web/web_result.h"

namespace talvik {

// Protocol: the caller stores the request and sets `status` to Pending before
// it starts the worker; the worker claims `busy`, sends, stores the answer,
// releases `busy` and only then publishes `status`; the caller reads the
// answer only after it has seen a non-Pending status. `status` is published
// with release order and read with acquire order, so the answer is complete
// when the caller sees it. The texts are guarded by `text_mutex` as well,
// which is never held across network work: a worker that outlived its wait
// and a new caller then cannot write them at the same moment.
struct WebRequestSlot {
  std::mutex text_mutex;
  std::string request_url;
  std::string request_body;
  std::string response_text;
  std::atomic<WebResult> status{WebResult::Pending};
  std::atomic<bool> busy{false};
};

// The process-wide slot. It is never destroyed, so a worker that is still
// running when the program ends does not touch a dead object.
WebRequestSlot& TheWebRequestSlot();

}  // namespace talvik
