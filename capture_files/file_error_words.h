// Plain words for the file-system errors a capture file meets.
#pragma once

#include <string>

namespace talvik {

// e.g. "no space left on the file system"; the system's own words for the rest.
std::string FileErrorWords(int error_number);

}  // namespace talvik
