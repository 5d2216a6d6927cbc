/*
 * Builds the product's version text and the maker site's addresses from header constants and the
 * build's site root.
 */
#include "web/maker_site.h"

#include <cstdio>

#ifndef TALVIK_MAKER_SITE_ROOT
#error "TALVIK_MAKER_SITE_ROOT is set by web/CMakeLists.txt"
#endif

namespace talvik {

std::string ProductVersion() {
  char text[16];
  std::snprintf(text, sizeof text, "%s%c%c", std::string(kProductVersionBase).c_str(), 'a', 'C');
  return text;
}

std::string_view MakerSiteRoot() { return TALVIK_MAKER_SITE_ROOT; }

std::string WebServiceUrl(std::string_view site_root) {
  // Plain concatenation adds no slash, so the root must already end in one.
  return std::string(site_root) + "script/mcp/";
}

}  // namespace talvik
