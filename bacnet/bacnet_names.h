// The protocol's names for the reasons and codes that answers and network
// messages carry, as the reports print them. A number without a name comes
// back as its decimal text.
#pragma once

#include <cstdint>
#include <string>

namespace talvik {

std::string RejectReasonName(std::uint32_t reason);
std::string AbortReasonName(std::uint32_t reason);
std::string ErrorClassName(std::uint32_t error_class);
std::string ErrorCodeName(std::uint32_t error_code);
// Reject-Message-To-Network's reject reason.
std::string NetworkRejectReasonName(std::uint32_t reason);
// A BVLC-Result's result code ("register-foreign-device-nak", ...).
std::string BvlcResultName(std::uint32_t code);

}  // namespace talvik
