// The window program's few options: one table for main(), its --help and
// its manual page. No Qt in here, so the manual's generator can use it.
#pragma once

#include <span>

namespace talvik {

struct WindowOption {
  const char* long_name;
  char short_name;
  const char* help;
};

inline constexpr WindowOption kWindowOptions[] = {
    {"help", 'h', "show the options and exit"},
    {"version", 'V', "print the version and exit"},
};

inline constexpr const char* kWindowUsage = "Usage: talvik [-h | -V]";

inline constexpr const char* kWindowSummary =
    "Records the BACnet/IP traffic that a network adapter sees into a capture file,\n"
    "with BACnet-aware filters; settings.ini, Debuglog.txt and log.txt live in the\n"
    "working directory.";

}  // namespace talvik
