#include "web/web_request_slot.h"

namespace talvik {

WebRequestSlot& TheWebRequestSlot() {
  static WebRequestSlot* const slot = new WebRequestSlot;  // outlives detached workers
  return *slot;
}

}  // namespace talvik
