// Wireshark's external-capture interface (extcap): Wireshark and tshark
// start talvik-capture from their extcap folder to list its interface, its
// link type and its arguments, and to capture BACnet MS/TP from a serial
// port into the fifo they name, through the same run and sink as -i.
#pragma once

#include <string>
#include <vector>

#include "filtering/capture_settings.h"

namespace talvik::tool {

inline constexpr const char* kExtcapInterface = "talvik-mstp";

// Whether the arguments are Wireshark's extcap calls (--extcap-interfaces,
// --extcap-dlts, --extcap-config, --capture) rather than a user's.
bool IsExtcapCall(const std::vector<std::string>& arguments);
// Answers the call; the exit status.
int RunExtcap(const std::vector<std::string>& arguments, CaptureSettings& settings);

}  // namespace talvik::tool
