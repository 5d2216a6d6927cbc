// The command line of talvik-capture: one table of options drives the
// parsing (getopt_long), --help, the manual page and the shell completion.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/filter_options.h"
#include "web/metrics_server.h"

namespace talvik::tool {

enum class Mode { kLive, kList, kRead, kHelp, kVersion, kShowSettings };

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
  // --read FILE..., repeatable: read in the order given as one stream; "-"
  // is standard input.
  std::vector<std::string> inputs;
  bool quiet = false;                       // --quiet
  bool debuglog = false;                    // --debuglog: every line into Debuglog.txt also in a ring
  bool pcapng = false;                      // --pcapng

  // --read writes pcapng when asked, or when the output's name says so.
  bool WantsPcapng() const {
    return pcapng || (output.size() > 7 && output.compare(output.size() - 7, 7, ".pcapng") == 0);
  }
  bool verbose = false;                     // --verbose
  std::vector<std::string> settings_overrides;  // each --set FIELD=VALUE, in order
  std::optional<std::string> settings_file;     // --settings; ./settings.ini when absent
  FilterChoices filters;                        // --ip, --service, ...

  // Unattended runs. The output "-" is standard output.
  std::optional<std::uint64_t> rotate_size_bytes;   // --rotate-size MB (decimal megabytes)
  std::optional<std::uint64_t> rotate_seconds;      // --rotate-seconds S
  std::optional<std::uint64_t> keep_files;          // --keep-files N (needs a rotation)
  std::uint64_t min_free_bytes = 100'000'000;       // --min-free MB
  std::optional<double> status_seconds;             // --status-seconds S
  std::optional<int> buffer_mib;                    // --buffer MiB (kernel capture buffer)
  std::optional<int> baud;                          // --baud N, for a serial port (MS/TP)

  // The network health analysis.
  bool report = false;                          // --report: findings and device table at the end
  std::optional<std::string> report_json;       // --report-json FILE
  double apdu_timeout_seconds = 10;             // --apdu-timeout S
  std::uint64_t slow_ms = 1000;                 // --slow-ms MS
  bool analysing() const { return report || report_json.has_value() || metrics.has_value(); }
  // Standard output carries a document (-w -, --report-json -): the message
  // and frame lines and the text report go to standard error.
  bool standard_output_taken() const { return output == "-" || report_json == "-"; }

  // Live figures for Prometheus.
  std::optional<ListenAddress> metrics;                    // --metrics [ADDR:]PORT
  std::size_t metrics_stations = kDefaultMetricsStations;  // --metrics-stations N
  std::size_t metrics_findings = kDefaultMetricsFindings;  // --metrics-findings N
  std::optional<std::string> metrics_web_config;           // --metrics-web-config FILE
};

struct ParsedCommandLine {
  std::optional<CommandLine> command;  // empty on a usage error
  std::string error;                   // what was wrong, one line
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// What completes an option's value in the shell.
enum class ValueKind { kNone, kText, kNumber, kFile, kAdapter, kApduTypes, kServices, kUnconfirmedServices, kObjectTypes };

// What an option asks of the rest of the command line, checked once all
// options are read; flags of OptionRow::rules.
enum OptionRule : unsigned {
  kNoRule = 0,
  kAlone = 1u << 0,           // takes no other option while the mode it chose is in force
  kLiveOnly = 1u << 1,        // not with --read
  kRotates = 1u << 2,         // starts new files: a rotation
  kNeedsRotation = 1u << 3,   // only with a kRotates option
  kServesMetrics = 1u << 4,   // serves the live figures
  kNeedsMetrics = 1u << 5,    // only with a kServesMetrics option
};

// One row of the option table.
struct OptionRow {
  const char* long_name;
  char short_name;         // 0: none
  const char* value_name;  // nullptr: the option takes no value
  ValueKind value_kind;
  const char* group;       // heading in --help and the manual page
  const char* help;
  // Sets what the option asks for; one line saying what is wrong otherwise.
  std::string (*apply)(CommandLine& command, std::string_view value);
  unsigned rules = kNoRule;  // OptionRule flags
};

std::span<const OptionRow> OptionTable();
// The BACnet names a LIST option of this kind takes; nullptr for the other kinds.
const FilterSwitchGroup* ListNames(ValueKind kind);

// The text shown by --help: usage, the options by group, the exit status.
std::string UsageText();

// The exit status of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "0  capture complete and whole", ...: for --help and the manual page.
struct ExitStatusRow {
  int status;
  const char* meaning;
};
std::span<const ExitStatusRow> ExitStatusTable();

}  // namespace talvik::tool
