// What the user is told when an adapter will not open, by the capture
// library's status code rather than its wording: the window's message box
// and the terminal program's advice side by side, one row per status.
#pragma once

#include <string>
#include <string_view>

namespace talvik {

// The command that grants the capability to capture; the program's file
// follows it.
inline constexpr const char* kGrantCaptureCommand = "setcap cap_net_raw,cap_net_admin+eip";

// The texts name the adapter as {device} and the grant command for the
// running program as {setcap}.
struct AdapterOpenAdvice {
  int status;            // pcap_activate's status; 0 in the last row: every other status
  const char* window;    // the message box, before the library's text
  const char* terminal;  // what to do, after "cannot capture on DEVICE: REASON; "
};

// The row for `status`; the last row for a status without its own.
const AdapterOpenAdvice& OpenAdviceFor(int status);

// One of a row's texts with {device} and {setcap} filled in; the program's
// file is `program_fallback` when the system does not tell it.
std::string FilledAdvice(std::string_view text, std::string_view device, const char* program_fallback);

}  // namespace talvik
