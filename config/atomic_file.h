// Replacing a file so that anyone reading it sees either the old contents or
// the new ones whole, never a half-written file.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace talvik {

// Writes the contents to a fresh file beside `path`, syncs and closes it,
// then renames it over `path`. On any failure the temporary file is removed,
// `path` is left as it was, and the system error is returned; an empty error
// means success. A symbolic link at `path` is kept: the file it points to is
// replaced. The new file keeps the old one's permission bits.
std::error_code ReplaceFileAtomically(const std::string& path, std::string_view contents);

}  // namespace talvik
