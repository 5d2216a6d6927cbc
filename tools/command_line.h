// The command line of talvik-capture: what to do, and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvik::tool {

enum class Mode { kLive, kList, kRead, kHelp };

// Longest --duration: a year. Longer is a typing mistake, and would overflow
// the clock's arithmetic.
inline constexpr double kMaxDurationSeconds = 365.0 * 24 * 3600;
// Largest --count: the largest signed 64-bit number.
inline constexpr std::uint64_t kMaxCount = 9223372036854775807ULL;

struct CommandLine {
  Mode mode = Mode::kLive;
  std::optional<std::string> device;   // --device; DeviceName of settings.ini when absent
  std::string output = "log.pcap";     // --output
  bool output_given = false;
  std::optional<double> duration_seconds;   // --duration
  std::optional<std::uint64_t> count;       // --count
  std::string input;                        // --read
  bool quiet = false;                       // --quiet
  std::vector<std::string> settings_overrides;  // each --set FIELD=VALUE, in order

  // Unattended runs. The output "-" is standard output.
  std::optional<std::uint64_t> rotate_size_bytes;   // --rotate-size MB (decimal megabytes)
  std::optional<std::uint64_t> rotate_seconds;      // --rotate-seconds S
  std::optional<std::uint64_t> keep_files;          // --keep-files N (needs a rotation)
  std::uint64_t min_free_bytes = 100'000'000;       // --min-free MB
  std::optional<double> status_seconds;             // --status-seconds S
  std::optional<int> buffer_mib;                    // --buffer MiB (kernel capture buffer)
};

struct ParsedCommandLine {
  std::optional<CommandLine> command;  // empty on a usage error
  std::string error;                   // what was wrong, one line
};

// Options take their value as the next argument or after "=".
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text shown by --help and after a usage error.
const char* UsageText();

}  // namespace talvik::tool
