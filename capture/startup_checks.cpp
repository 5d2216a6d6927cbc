#include "capture/startup_checks.h"

#include <pcap/pcap.h>

#include <cinttypes>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "diag/logs.h"

namespace talvik {

StartupSources SystemStartupSources() {
  StartupSources sources;
  sources.current_directory = []() -> std::optional<std::string> {
    std::error_code error;
    auto directory = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return directory.string();
  };
  sources.free_space = [](const std::string& directory) -> std::optional<std::uint64_t> {
    std::error_code error;
    // All free bytes of the file system, not just what this user may fill.
    const auto space = std::filesystem::space(directory, error);
    if (error) return std::nullopt;
    return static_cast<std::uint64_t>(space.free);
  };
  sources.library_version = [] { return std::string(pcap_lib_version()); };
  return sources;
}

void RunStartupChecks(const StartupSources& sources) {
  CheckFreeSpace(sources);
  CheckLibraryVersion(sources);
}

void CheckFreeSpace(const StartupSources& sources) {
  const std::optional<std::string> directory =
      sources.current_directory ? sources.current_directory() : std::nullopt;
  if (!directory) {
    DebugLog("FYI. Could not detect install directory");
    return;
  }
  DebugLog("FYI. Install directory=[%s]", directory->c_str());
  const std::optional<std::uint64_t> free_bytes =
      sources.free_space ? sources.free_space(*directory) : std::nullopt;
  if (!free_bytes) {
    DebugLog("FYI. Could not detect current free space ");
    return;
  }
  DebugLog("FYI. Free space on write drive [%" PRIu64 "]k", *free_bytes / 1024);
  if (*free_bytes < kMinimumFreeBytes) {
    AlertAndLog("Not enugh free hard drive space\nFree space: %" PRIu64 " MB\nMinimum required free space: %d MB",
                *free_bytes / 1048576, 10);
  }
}

void CheckLibraryVersion(const StartupSources& sources) {
  const std::string version = sources.library_version ? sources.library_version() : std::string();
  DebugLog("FYI. pcap_lib_version = [%s]", version.c_str());
  const auto parsed = ParseLibpcapVersion(version);
  if (!parsed) {
    DebugLog("FYI. Could not judge pcap_lib version = [%s]", version.c_str());
  } else if (*parsed < std::to_array(kMinimumLibpcapVersion)) {
    DebugLog("Err. Older version of pcap_lib version = [%s]", version.c_str());
  }
}

std::optional<std::array<int, 3>> ParseLibpcapVersion(const std::string& version_text) {
  static constexpr std::string_view kPrefix = "libpcap version ";
  if (version_text.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::array<int, 3> version{0, 0, 0};
  std::size_t position = kPrefix.size();
  for (std::size_t part = 0; part < version.size(); ++part) {
    if (position >= version_text.size() || version_text[position] < '0' || version_text[position] > '9') {
      if (part < 2) return std::nullopt;  // at least X.Y
      break;
    }
    int value = 0;
    while (position < version_text.size() && version_text[position] >= '0' && version_text[position] <= '9') {
      value = value * 10 + (version_text[position] - '0');
      if (value > 100000) return std::nullopt;
      ++position;
    }
    version[part] = value;
    if (position < version_text.size() && version_text[position] == '.') {
      ++position;
    } else {
      if (part < 1) return std::nullopt;
      break;
    }
  }
  return version;
}

}  // namespace talvik
