// Where the running program's file is, for advice that names it (the
// capability to capture is granted to that file).
#pragma once

#include <string>

namespace talvik {

// The path of the running program's file; `fallback` when the system does
// not tell it.
std::string ProgramPath(const char* fallback);

}  // namespace talvik
