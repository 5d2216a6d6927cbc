/*
 * Maps each WebResult to its enumerator's name for logs and test output.
 */
#include "web/web_result.h"

namespace talvik {

const char* WebResultName(WebResult result) {
  switch (result) {
    case WebResult::Pending: return "Pending";
    case WebResult::Success: return "Success";
    case WebResult::NoUpdate: return "NoUpdate";
    case WebResult::UpdateAvailable: return "UpdateAvailable";
    case WebResult::NotAWebAddress: return "NotAWebAddress";
    case WebResult::NoAnswer: return "NoAnswer";
    case WebResult::EmptyResponse: return "EmptyResponse";
    case WebResult::UnexpectedResponse: return "UnexpectedResponse";
    case WebResult::NoRetriever: return "NoRetriever";
    case WebResult::NothingToSend: return "NothingToSend";
    case WebResult::ProductNotSet: return "ProductNotSet";
  }
  // Reached only for values no case names, such as a WebResult cast from -1 or -8.
  return "unknown";
}

}  // namespace talvik
