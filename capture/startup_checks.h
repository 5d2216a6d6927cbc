// The checks made once at start-up, after the adapter list is filled: the
// free space where the capture file is written and the capture library's
// version. Each result is logged; too little space is also told in a box.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace talvik {

// Where the checks get their facts; tests replace any of them.
struct StartupSources {
  std::function<std::optional<std::string>()> current_directory;
  // All free bytes of the file system that holds the directory.
  std::function<std::optional<std::uint64_t>(const std::string& directory)> free_space;
  std::function<std::string()> library_version;
};
// std::filesystem and pcap_lib_version.
StartupSources SystemStartupSources();

inline constexpr std::uint64_t kMinimumFreeBytes = 10ull * 1048576;
// The oldest libpcap Talvik is built for: 1.9 brought PCAP_IF_WIRELESS.
inline constexpr int kMinimumLibpcapVersion[3] = {1, 9, 0};

// The free-space check, then the library-version check.
void RunStartupChecks(const StartupSources& sources);
void CheckFreeSpace(const StartupSources& sources);
void CheckLibraryVersion(const StartupSources& sources);

// {major, minor, micro} from "libpcap version X.Y.Z ..."; nullopt when the
// text is laid out otherwise.
std::optional<std::array<int, 3>> ParseLibpcapVersion(const std::string& version_text);

}  // namespace talvik
