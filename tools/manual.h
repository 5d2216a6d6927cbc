// The manual pages and the bash completion, written from the option tables
// so that they cannot drift from what the programs accept.
#pragma once

#include <string>

namespace talvik::tool {

std::string CaptureManualPage();  // talvik-capture.1
std::string WindowManualPage();   // talvik.1
std::string BashCompletion();     // completions/talvik-capture

}  // namespace talvik::tool
