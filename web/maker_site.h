// Where the maker's site lives and how the product introduces itself to it.
#pragma once

#include <string>
#include <string_view>

namespace talvik {

inline constexpr std::string_view kProductName = "Talvik";
inline constexpr std::string_view kProductVersionBase = "1.02";
inline constexpr std::string_view kLastUpdateDate = "July 21 2011";

// "1.02aC": the base followed by the revision letters.
std::string ProductVersion();

// The build's site root, "https://host/" (the TALVIK_MAKER_SITE_ROOT setting).
// Tests hand their own root to the client and the window instead.
std::string_view MakerSiteRoot();

// The web-service script under a site root: root + "script/mcp/".
std::string WebServiceUrl(std::string_view site_root);

// Pages under the site root.
inline constexpr std::string_view kInstallerPath = "files/resources/Installer_Talvik.exe";
inline constexpr std::string_view kBannerPagePaths[4] = {
    "a/orvane_utility_zarvel_banner0",
    "a/orvane_utility_zarvel_banner1",
    "a/orvane_utility_zarvel_banner2",
    "a/orvane_utility_zarvel_banner3",
};

// Where a feedback that could not be sent should go instead.
inline constexpr std::string_view kSupportEmail = "support@talvik.example";
// Caption of the About box's web-address button.
inline constexpr std::string_view kMakerWebAddressCaption = "www.talvik.example";

}  // namespace talvik
