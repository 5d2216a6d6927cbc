// Web pages are shown by one replaceable opener: the window hands the
// address to the desktop's browser, tests record it.
#pragma once

#include <functional>
#include <string>

namespace talvik {

using UrlOpener = std::function<void(const std::string& address)>;

// An empty opener restores the default one, which writes the address to
// standard error for the user to open (there is no desktop to ask).
void SetUrlOpener(UrlOpener opener);

// Hands the address to the current opener; what the browser makes of it is
// not reported back.
void OpenInBrowser(const std::string& address);

}  // namespace talvik
