/*
 * Parses the talvik-capture command line into a CommandLine and renders the help text from the
 * same table. Each kOptions row carries the option's names, value name, help group and text, a
 * setter and rule bits. MakeGetoptTables derives getopt_long's tables from that table. ReadOptions
 * runs the scan, applies each row's setter, collects extra --read inputs and then runs
 * CheckCombination. --help, --version and --show-settings are held aside during the scan and put
 * in force only after the checks pass. Every error comes back as one line of text, and an empty
 * string means success.
 */
#include "tools/command_line.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "capture/serial_port.h"
#include "filtering/device_filter.h"

namespace talvik::tool {
namespace {

constexpr const char* kCapture = "Capture";
constexpr const char* kFile = "Filtering a capture file";
constexpr const char* kFilters = "Filters (this run only; settings.ini is read, never written)";
constexpr const char* kUnattended = "Unattended runs";
constexpr const char* kAnalysis = "Network health analysis (live and with --read)";
constexpr const char* kMetrics = "Live figures for Prometheus";
constexpr const char* kInformation = "Information";

// These are the upper bounds for the range checks below. 4194303 is 2^22 − 1, the highest object
// instance the help text names.
constexpr std::int32_t kHighestNetwork = 65535;
constexpr std::int32_t kHighestMac = 65535;
constexpr std::int32_t kHighestInstance = 4194303;
constexpr std::int32_t kHighestPort = 65535;
// Megabytes are decimal, as the --rotate-size help states: 1 MB is 1,000,000 bytes.
constexpr std::uint64_t kBytesPerMegabyte = 1000 * 1000;
constexpr int kHighestBufferMib = 4096;
constexpr std::uint64_t kHighestMetricsStations = 100'000;
constexpr std::uint64_t kHighestMetricsFindings = 100'000;

// The whole text must be digits of `base`. "12x" fails because `end` stops short, and an empty
// text or a value past uint64 also gives nullopt.
std::optional<std::uint64_t> WholeNumber(std::string_view text, int base = 10) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// from_chars accepts "inf" and "nan", so isfinite turns those away too. Trailing text and
// out-of-range values fail as in WholeNumber.
std::optional<double> Seconds(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Single quotes are added around the text with no escaping. It serves only for error messages.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text);
  quoted.push_back('\'');
  return quoted;
}

// A whole number from `lowest` to `highest`, or the error line.
std::string NumberIn(std::string_view option, std::string_view text, std::uint64_t lowest, std::uint64_t highest,
                     std::uint64_t& value, bool hex_allowed = false) {
  std::optional<std::uint64_t> number;
  // The 0x prefix is honoured only where the option allows hex. "0x" alone leaves an empty text,
  // which WholeNumber refuses. For example, "--mac 0x1A" gives 26.
  if (hex_allowed && (text.starts_with("0x") || text.starts_with("0X"))) {
    number = WholeNumber(text.substr(2), 16);
  } else {
    number = WholeNumber(text);
  }
  // For example, "--network 70000" gives "--network needs a whole number from 0 to 65535, not
  // '70000'".
  if (!number || *number < lowest || *number > highest) {
    return std::string(option) + " needs a whole number from " + std::to_string(lowest) + " to " +
           std::to_string(highest) + ", not " + Quoted(text);
  }
  // `value` is written only on success.
  value = *number;
  return {};
}

// The cast does not check its range, so callers must pass a `highest` that fits T.
template <typename T>
std::string SetNumber(std::string_view option, std::string_view text, std::uint64_t lowest, std::uint64_t highest,
                      T& field, bool hex_allowed = false) {
  std::uint64_t value = 0;
  std::string error = NumberIn(option, text, lowest, highest, value, hex_allowed);
  if (error.empty()) field = static_cast<T>(value);
  return error;
}

// A repeated list option replaces the earlier list; it does not merge with it.
std::string SetList(std::string_view option, const FilterSwitchGroup& group, std::string_view text,
                    std::optional<std::vector<const FilterSwitch*>>& field) {
  std::vector<const FilterSwitch*> chosen;
  std::string error = ParseSwitchList(option, group, text, chosen);
  if (error.empty()) field = std::move(chosen);
  return error;
}

// The setters store the value first and call this afterwards. Any error ends the parse, so the
// stored empty value is never used.
std::string NotEmpty(std::string_view option, std::string_view value, std::string_view what) {
  return value.empty() ? std::string(option) + " needs " + std::string(what) : std::string();
}

using Row = OptionRow;

// The options that only choose what the program does.
template <Mode kMode>
std::string Select(CommandLine& command, std::string_view) {
  // Mode-choosing rows only set the mode. ReadOptions then takes the information modes back out
  // until the scan ends.
  command.mode = kMode;
  return {};
}

// The table order is the help order. Rows of one group must stay together, because UsageText
// starts a new heading whenever the group text changes. A row's index also gives its getopt id,
// 256 + index, when it has no letter.
const Row kOptions[] = {
    {"device", 'i', "ADAPTER", ValueKind::kAdapter, kCapture,
     "adapter to capture on: its device name, or its ID in the -D list, or a serial port's path (/dev/ttyUSB0: "
     "BACnet MS/TP) (default: DeviceName of settings.ini)",
     [](CommandLine& c, std::string_view v) {
       c.device = std::string(v);
       return NotEmpty("--device", v, "an adapter name");
     }, kLiveOnly},
    {"baud", 0, "N", ValueKind::kNumber, kCapture,
     "baud rate of a serial port (MS/TP): 9600, 19200, 38400 (default), 57600, 76800 or 115200",
     [](CommandLine& c, std::string_view v) {
       const std::optional<std::uint64_t> baud = WholeNumber(v);
       // The value is clamped before the cast to int, so a number past int's range becomes
       // 1,000,000 instead of an overflowing conversion.
       if (!baud || !MstpBaudSupported(static_cast<int>(std::min<std::uint64_t>(*baud, 1'000'000)))) {
         return "--baud needs an MS/TP baud rate (9600, 19200, 38400, 57600, 76800 or 115200), not " + Quoted(v);
       }
       c.baud = static_cast<int>(*baud);
       return std::string();
     }, kLiveOnly},
    {"list", 'D', nullptr, ValueKind::kNone, kCapture, "list the adapters as the window shows them, with their IDs",
     Select<Mode::kList>, kAlone},
    {"output", 'w', "FILE", ValueKind::kFile, kCapture,
     "capture file to write (default: log.pcap); - writes it to standard output",
     [](CommandLine& c, std::string_view v) {
       c.output = std::string(v);
       // output_given tells an explicit --output from the default. The --report help relies on
       // this: with --read and no --output, no file is written.
       c.output_given = true;
       return NotEmpty("--output", v, "a file name");
     }},
    {"duration", 0, "SECONDS", ValueKind::kNumber, kCapture, "stop a live capture after this many seconds",
     [](CommandLine& c, std::string_view v) {
       const std::optional<double> seconds = Seconds(v);
       // Zero and negative durations are refused, as are durations past kMaxDurationSeconds.
       if (!seconds || *seconds <= 0 || *seconds > kMaxDurationSeconds) {
         return "--duration needs a positive number of seconds up to " +
                std::to_string(static_cast<long long>(kMaxDurationSeconds)) + " (a year), not " + Quoted(v);
       }
       c.duration_seconds = *seconds;
       return std::string();
     }, kLiveOnly},
    {"count", 'c', "N", ValueKind::kNumber, kCapture, "stop a live capture after exactly N frames have been saved",
     [](CommandLine& c, std::string_view v) { return SetNumber("--count", v, 1, kMaxCount, c.count.emplace()); },
     kLiveOnly},
    {"buffer", 'B', "MiB", ValueKind::kNumber, kCapture, "kernel capture buffer in MiB (default 64), as tcpdump -B",
     [](CommandLine& c, std::string_view v) {
       // emplace() engages the optional before parsing. On an error the parse fails and
       // ParseCommandLine discards the whole CommandLine.
       return SetNumber("--buffer", v, 1, kHighestBufferMib, c.buffer_mib.emplace());
     }, kLiveOnly},
    {"quiet", 'q', nullptr, ValueKind::kNone, kCapture, "no per-frame message lines (standard output, Debuglog.txt)",
     [](CommandLine& c, std::string_view) {
       c.quiet = true;
       return std::string();
     }},
    {"pcapng", 0, nullptr, ValueKind::kNone, kCapture,
     "write pcapng (also when the output's name ends in .pcapng): a comment names the filters, and frames of "
     "several link types share one file",
     [](CommandLine& c, std::string_view) {
       c.pcapng = true;
       return std::string();
     }},
    {"verbose", 'v', nullptr, ValueKind::kNone, kCapture,
     "one line per frame in BACnet words instead of the message lines: time, addresses, BVLC function, PDU "
     "and the decision with its reason",
     [](CommandLine& c, std::string_view) {
       c.verbose = true;
       return std::string();
     }},
    {"read", 'r', "FILE...", ValueKind::kFile, kFile,
     "filter the frames of FILE (pcap or pcapng; Ethernet, Linux cooked or raw IPv4) into the output file "
     "instead of capturing; several files (--read a.pcap b.pcap, or --read repeated) are read in the order "
     "given as one stream; - reads standard input",
     [](CommandLine& c, std::string_view v) {
       // Each --read adds an input and switches to read mode. Plain words after it are added by
       // ReadOptions (id 1).
       c.inputs.emplace_back(v);
       c.mode = Mode::kRead;
       return NotEmpty("--read", v, "a capture file name");
     }},
    {"ip", 0, "A.B.C.D", ValueKind::kText, kFilters, "keep only traffic from or to this IPv4 address",
     [](CommandLine& c, std::string_view v) {
       // inet_pton needs a NUL-terminated string, hence the copy. It writes network byte order, so
       // octets[0] is A of A.B.C.D.
       const std::string text(v);
       std::array<std::uint8_t, 4> octets{};
       if (inet_pton(AF_INET, text.c_str(), octets.data()) != 1) {
         return "--ip needs a dotted IPv4 address, not " + Quoted(v);
       }
       c.filters.ip = octets;
       return std::string();
     }},
    {"port", 0, "N|any", ValueKind::kText, kFilters, "keep only UDP port N (default 47808), or any port",
     [](CommandLine& c, std::string_view v) {
       // With "any", port stays empty while port_given is true. That tells "every port" apart from
       // "not given", which keeps the default 47808.
       c.filters.port_given = true;
       if (v == "any") {
         c.filters.port.reset();
         return std::string();
       }
       return SetNumber("--port", v, 1, kHighestPort, c.filters.port.emplace());
     }},
    {"network", 0, "N", ValueKind::kNumber, kFilters, "keep only NPDUs from source network N (0 to 65535)",
     [](CommandLine& c, std::string_view v) {
       return SetNumber("--network", v, 0, kHighestNetwork, c.filters.network.emplace());
     }},
    {"mac", 0, "N", ValueKind::kNumber, kFilters, "keep only NPDUs from or to a 4-octet MAC (SADR, DADR) ending in the two octets N, and on an "
     "MS/TP link the frames from or to MS/TP station N (0 to 65535, or 0x hex)",
     [](CommandLine& c, std::string_view v) {
       // Hex is allowed here, so "--mac 0x00FF" and "--mac 255" are the same.
       return SetNumber("--mac", v, 0, kHighestMac, c.filters.mac.emplace(), true);
     }},
    {"apdu-type", 0, "LIST", ValueKind::kApduTypes, kFilters,
     "keep only these APDU types (confirmed-request, complex-ack, error, ...)",
     [](CommandLine& c, std::string_view v) {
       return SetList("--apdu-type", kApduTypeSwitches, v, c.filters.apdu_types);
     }},
    {"service", 0, "LIST", ValueKind::kServices, kFilters,
     "keep only these confirmed services (readProperty, writeProperty, ...) and their Complex-ACKs",
     [](CommandLine& c, std::string_view v) {
       return SetList("--service", kConfirmedServiceSwitches, v, c.filters.services);
     }},
    {"unconfirmed-service", 0, "LIST", ValueKind::kUnconfirmedServices, kFilters,
     "keep only these unconfirmed services (who-Is, i-Am, ...)",
     [](CommandLine& c, std::string_view v) {
       return SetList("--unconfirmed-service", kUnconfirmedServiceSwitches, v, c.filters.unconfirmed_services);
     }},
    {"object-type", 0, "LIST", ValueKind::kObjectTypes, kFilters,
     "keep only Complex-ACKs about these object types (analog-input, device, ...)",
     [](CommandLine& c, std::string_view v) {
       return SetList("--object-type", kObjectTypeSwitches, v, c.filters.object_types);
     }},
    {"instance", 0, "N", ValueKind::kNumber, kFilters, "keep only Complex-ACKs about object instance N (0 to 4194303)",
     [](CommandLine& c, std::string_view v) {
       return SetNumber("--instance", v, 0, kHighestInstance, c.filters.instance.emplace());
     }},
    {"answers", 0, nullptr, ValueKind::kNone, kFilters,
     "keep the answers to kept requests (Simple-, Complex-, Segment-ACKs, Errors, Rejects, Aborts)",
     [](CommandLine& c, std::string_view) {
       c.filters.answers = true;
       return std::string();
     }},
    {"bacnet-device", 0, "LIST", ValueKind::kText, kFilters,
     "keep only the traffic from or to these BACnet devices: instances and ranges (1001,2000-2010); each "
     "device's address is learned from its I-Am",
     [](CommandLine& c, std::string_view v) {
       DeviceList list;
       std::string error;
       if (!ParseDeviceList(v, list, error)) return "--bacnet-device: " + error;
       // The parsed list is stored back as text through DeviceListText, not as the raw argument.
       c.filters.bacnet_devices = DeviceListText(list);
       return std::string();
     }},
    {"set", 0, "FIELD=VALUE", ValueKind::kText, kFilters,
     "change one setting by its settings.ini key or record field (repeatable)",
     [](CommandLine& c, std::string_view v) {
       // Repeated --set values are kept in the order given.
       c.settings_overrides.emplace_back(v);
       return std::string();
     }},
    {"settings", 0, "FILE", ValueKind::kFile, kFilters, "read the settings from FILE instead of ./settings.ini",
     [](CommandLine& c, std::string_view v) {
       c.settings_file = std::string(v);
       return NotEmpty("--settings", v, "a file name");
     }},
    {"rotate-size", 0, "MB", ValueKind::kNumber, kUnattended,
     "start a new file before the current one passes MB megabytes (1 MB = 1,000,000 bytes)",
     [](CommandLine& c, std::string_view v) {
       std::uint64_t megabytes = 0;
       std::string error = NumberIn("--rotate-size", v, 1, 1000 * 1000, megabytes);
       // For example, 250 becomes 250,000,000 bytes. The cap of 1,000,000 MB keeps the product far
       // inside uint64.
       if (error.empty()) c.rotate_size_bytes = megabytes * kBytesPerMegabyte;
       return error;
     }, kLiveOnly | kRotates},
    {"rotate-seconds", 0, "S", ValueKind::kNumber, kUnattended, "start a new file every S seconds",
     [](CommandLine& c, std::string_view v) {
       return SetNumber("--rotate-seconds", v, 1, static_cast<std::uint64_t>(kMaxDurationSeconds),
                        c.rotate_seconds.emplace());
     }, kLiveOnly | kRotates},
    {"keep-files", 0, "N", ValueKind::kNumber, kUnattended,
     "with a rotation, keep at most N files: the oldest file of this run is deleted",
     [](CommandLine& c, std::string_view v) { return SetNumber("--keep-files", v, 1, 1000000, c.keep_files.emplace()); },
     kLiveOnly | kNeedsRotation},
    {"min-free", 0, "MB", ValueKind::kNumber, kUnattended,
     "stop cleanly before the output's file system has less than MB megabytes free (default 100); also with --read",
     [](CommandLine& c, std::string_view v) {
       std::uint64_t megabytes = 0;
       // Zero is allowed here, unlike --rotate-size. The cap of 10^9 MB is 10^15 bytes.
       std::string error = NumberIn("--min-free", v, 0, 1000ULL * 1000 * 1000, megabytes);
       if (error.empty()) c.min_free_bytes = megabytes * kBytesPerMegabyte;
       return error;
     }},
    {"debuglog", 0, nullptr, ValueKind::kNone, kUnattended,
     "in a run with a rotation, write every message line to Debuglog.txt; without it a rotating run writes only "
     "its start, stop and error entries there",
     [](CommandLine& c, std::string_view) {
       c.debuglog = true;
       return std::string();
     }, kLiveOnly},
    {"status-seconds", 0, "S", ValueKind::kNumber, kUnattended,
     "print a status line every S seconds also when standard error is not a terminal",
     [](CommandLine& c, std::string_view v) {
       const std::optional<double> seconds = Seconds(v);
       // The same rule as --duration: it must be positive, finite and no more than
       // kMaxDurationSeconds.
       if (!seconds || *seconds <= 0 || *seconds > kMaxDurationSeconds) {
         return "--status-seconds needs a positive number of seconds, not " + Quoted(v);
       }
       c.status_seconds = *seconds;
       return std::string();
     }, kLiveOnly},
    {"report", 0, nullptr, ValueKind::kNone, kAnalysis,
     "at the end of the run print the findings (worst first) and a device table; a live run also prints "
     "each finding as it is first raised. With --read and no --output, no capture file is written and no "
     "per-frame message lines printed",
     [](CommandLine& c, std::string_view) {
       c.report = true;
       return std::string();
     }},
    {"report-json", 0, "FILE", ValueKind::kFile, kAnalysis,
     "write the same report as one JSON document to FILE at the end of the run; - writes it to standard "
     "output (the text report and the lines then go to standard error)",
     [](CommandLine& c, std::string_view v) {
       c.report_json = std::string(v);
       return NotEmpty("--report-json", v, "a file name");
     }},
    {"apdu-timeout", 0, "S", ValueKind::kNumber, kAnalysis,
     "a request without an answer after S seconds (default 10) of capture time is unanswered",
     [](CommandLine& c, std::string_view v) {
       const std::optional<double> seconds = Seconds(v);
       if (!seconds || *seconds <= 0 || *seconds > kMaxDurationSeconds) {
         return "--apdu-timeout needs a positive number of seconds, not " + Quoted(v);
       }
       c.apdu_timeout_seconds = *seconds;
       return std::string();
     }},
    {"slow-ms", 0, "MS", ValueKind::kNumber, kAnalysis,
     "a server whose 95th percentile response time exceeds MS milliseconds (default 1000) is slow",
     [](CommandLine& c, std::string_view v) { return SetNumber("--slow-ms", v, 1, 3'600'000, c.slow_ms); }},
    {"metrics", 0, "[ADDR:]PORT", ValueKind::kText, kMetrics,
     "serve live figures for Prometheus at http://ADDR:PORT/metrics (ADDR 127.0.0.1 unless given; "
     "0.0.0.0 for every address; Talvik's port is 10478)",
     [](CommandLine& c, std::string_view v) {
       std::string error;
       // The parser reports through `error`. c.metrics is assigned either way, and a non-empty
       // error ends the parse.
       c.metrics = ParseListenAddress(v, error);
       return error;
     }, kLiveOnly | kServesMetrics},
    {"metrics-stations", 0, "N", ValueKind::kNumber, kMetrics,
     "per-station series for at most N stations, the busiest first (default 1000; 21 series each)",
     [](CommandLine& c, std::string_view v) {
       return SetNumber("--metrics-stations", v, 1, kHighestMetricsStations, c.metrics_stations);
     }, kLiveOnly | kNeedsMetrics},
    {"metrics-findings", 0, "N", ValueKind::kNumber, kMetrics,
     "at most N talvik_finding_active series, the worst findings first (default 100)",
     [](CommandLine& c, std::string_view v) {
       // 0 is allowed, so the finding series can be turned off while the rest of the metrics stay.
       return SetNumber("--metrics-findings", v, 0, kHighestMetricsFindings, c.metrics_findings);
     }, kLiveOnly | kNeedsMetrics},
    {"metrics-web-config", 0, "FILE", ValueKind::kFile, kMetrics,
     "serve the metrics over HTTPS and with basic authentication as FILE says (tls_server_config, "
     "basic_auth_users: Prometheus exporters' web configuration)",
     [](CommandLine& c, std::string_view v) {
       c.metrics_web_config = std::string(v);
       return NotEmpty("--metrics-web-config", v, "a file name");
     }, kLiveOnly | kNeedsMetrics},
    {"show-settings", 0, nullptr, ValueKind::kNone, kInformation,
     "print the filters in force after settings.ini and the options, then exit",
     Select<Mode::kShowSettings>},
    {"version", 'V', nullptr, ValueKind::kNone, kInformation, "print the version and the capture library's",
     Select<Mode::kVersion>},
    {"help", 'h', nullptr, ValueKind::kNone, kInformation, "show this text",
     Select<Mode::kHelp>},
};

// This table feeds both the exit status section of UsageText and ExitStatusTable.
constexpr ExitStatusRow kExitStatuses[] = {
    {kExitSuccess, "the run ended as asked and every frame it kept is in the output; frames the kernel dropped "
                   "before Talvik saw them are counted in the summary, not in the status"},
    {kExitFailure, "the capture failed; what was saved is said on standard error"},
    {kExitUsage, "bad usage: an unknown option, or a value out of range"},
};

constexpr std::size_t kHelpColumn = 30;
constexpr std::size_t kTerminalWidth = 79;

// `text` broken into lines that end before the terminal's edge, each line
// after the first indented to `column`.
std::string Wrapped(std::string_view text, std::size_t column) {
  std::string out;
  std::size_t width = column;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // width > column means the line already holds a word, so a break or a separating space is due.
    if (width > column && width + 1 + word.size() > kTerminalWidth) {
      out += "\n" + std::string(column, ' ');
      width = column;
    } else if (width > column) {
      out += ' ';
      ++width;
    }
    out += word;
    width += word.size();
    // After the last word (no space found) the view becomes empty and the loop ends.
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  return out + "\n";
}

// This is an exact match on the long name; anything else gives nullptr.
const Row* FindLong(std::string_view name) {
  for (const Row& row : kOptions) {
    if (name == row.long_name) return &row;
  }
  return nullptr;
}

// Insertions and deletions cost 1, a changed letter 2: a dropped letter
// ("--sevice") is a likelier slip than another word ("--device").
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Only two rows of the table are kept. Example: "sevice" to "service" is one insertion, cost 1,
  // and "sevice" to "device" is one changed letter, cost 2, so --service is suggested.
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 2)});
    }
    // After the swap, `previous` holds the finished row. If `a` is empty, the loop never runs and
    // the result is b.size().
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// "unknown option '--sevice'; did you mean '--service'?"
std::string UnknownOption(std::string_view argument) {
  std::string text = "unknown option " + Quoted(argument);
  // Only long options get a suggestion. Any "=value" is cut first, so "--sevice=readProperty"
  // compares "sevice".
  if (!argument.starts_with("--")) return text;
  std::string_view name = argument.substr(2);
  name = name.substr(0, name.find('='));
  const Row* best = nullptr;
  // Only a distance of 3 or less is offered. The strict < keeps the earlier table row on a tie.
  std::size_t best_distance = 4;  // further than that is no guess
  for (const Row& row : kOptions) {
    const std::size_t distance = EditDistance(name, row.long_name);
    if (distance < best_distance) {
      best = &row;
      best_distance = distance;
    }
  }
  if (best != nullptr) text += std::string("; did you mean '--") + best->long_name + "'?";
  return text;
}

// The mode a mode-choosing option (Select) puts in force.
Mode ModeChosenBy(const Row& row) {
  // The row's setter runs on a fresh CommandLine. This gives the mode for Select rows, which
  // ignore their value; other rows leave the default mode.
  CommandLine probe;
  row.apply(probe, "");
  return probe.mode;
}

// An option that needs another: the rule, the rule of the options that
// satisfy it, and how the need is named before them.
struct Need {
  OptionRule needs;
  OptionRule satisfied_by;
  const char* what;
};
// For example, "--metrics-stations needs --metrics", or "--keep-files needs a rotation:
// --rotate-size or --rotate-seconds".
constexpr Need kNeeds[] = {
    {kNeedsMetrics, kServesMetrics, ""},
    {kNeedsRotation, kRotates, "a rotation: "},
};

// The cross-checks between options, once all are read: the rules on the
// rows of the options given (each once per time it was given).
std::string CheckCombination(const CommandLine& c, const std::vector<const Row*>& given) {
  // `rule` may hold several bits; a row counts if it has any of them.
  auto given_with = [&given](unsigned rule) {
    return std::any_of(given.begin(), given.end(), [rule](const Row* row) { return (row->rules & rule) != 0; });
  };
  auto is_given = [&given](const Row& row) { return std::find(given.begin(), given.end(), &row) != given.end(); };
  for (const Row& row : kOptions) {
    // `given` counts repeats, so "-D -D" is refused like "-D -q". The mode test ties the refusal
    // to the mode that --list chose still being in force.
    if ((row.rules & kAlone) != 0 && is_given(row) && given.size() > 1 && c.mode == ModeChosenBy(row)) {
      return "--" + std::string(row.long_name) + " takes no other option";
    }
  }
  // Only read mode refuses live-only options. The first such row in table order is the one
  // reported.
  if (c.mode == Mode::kRead) {
    for (const Row& row : kOptions) {
      if ((row.rules & kLiveOnly) != 0 && is_given(row)) {
        return "--" + std::string(row.long_name) + " is for live capture, not with --read";
      }
    }
  }
  // A need is met by any given satisfying option. Otherwise the first given row that needs it is
  // reported, followed by every satisfying option joined with " or ".
  for (const Need& need : kNeeds) {
    if (given_with(need.satisfied_by)) continue;
    for (const Row& row : kOptions) {
      if ((row.rules & need.needs) == 0 || !is_given(row)) continue;
      std::string text = "--" + std::string(row.long_name) + " needs " + need.what;
      const char* separator = "";
      for (const Row& other : kOptions) {
        if ((other.rules & need.satisfied_by) == 0) continue;
        text += std::string(separator) + "--" + other.long_name;
        separator = " or ";
      }
      return text;
    }
  }
  return {};
}

}  // namespace

std::span<const OptionRow> OptionTable() { return kOptions; }

// Only the list-valued kinds have a name table; every other kind gives nullptr.
const FilterSwitchGroup* ListNames(ValueKind kind) {
  switch (kind) {
    case ValueKind::kApduTypes: return &kApduTypeSwitches;
    case ValueKind::kServices: return &kConfirmedServiceSwitches;
    case ValueKind::kUnconfirmedServices: return &kUnconfirmedServiceSwitches;
    case ValueKind::kObjectTypes: return &kObjectTypeSwitches;
    default: return nullptr;
  }
}
std::span<const ExitStatusRow> ExitStatusTable() { return kExitStatuses; }

namespace {

// getopt_long's view of kOptions: the short option letters and one long
// option a row (long_options[i] is the row kOptions[i]), ended by a zero row.
struct GetoptTables {
  std::string short_options;
  std::vector<option> long_options;
};

GetoptTables MakeGetoptTables() {
  GetoptTables tables;
  // '-' first: words that are no option come back in their place, so
  // further --read inputs keep their order; ':' then: a missing value is
  // reported, not printed.
  tables.short_options = "-:";
  for (const Row& row : kOptions) {
    // Every row that has a value name takes a required value; no row takes an optional one.
    const int has_value = row.value_name != nullptr ? required_argument : no_argument;
    // Options without a letter are told apart by their index past 256.
    const int id = row.short_name != 0 ? row.short_name : 256 + static_cast<int>(&row - kOptions);
    tables.long_options.push_back({row.long_name, has_value, nullptr, id});
    if (row.short_name != 0) {
      tables.short_options += row.short_name;
      if (has_value == required_argument) tables.short_options += ':';
    }
  }
  // getopt_long needs this all-zero row to find the end of the table.
  tables.long_options.push_back({nullptr, 0, nullptr, 0});
  return tables;
}

// The row getopt_long answered with `id`; nullptr for none.
const Row* RowOf(int id, const std::vector<option>& long_options) {
  // The terminator row is left out of the search. There is one entry per row, in table order, so
  // the entry's index is the kOptions index.
  const auto match = std::find_if(long_options.begin(), long_options.end() - 1,
                                  [id](const option& candidate) { return candidate.val == id; });
  return match != long_options.end() - 1 ? &kOptions[match - long_options.begin()] : nullptr;
}

// getopt_long's '?' in words: an option it does not know, or a long option
// given a value it does not take.
std::string UnknownWords(std::string_view argument) {
  // For example, "--quiet=1" gives "option '--quiet' takes no value", not a guess at a different
  // option.
  if (argument.starts_with("--") && argument.find('=') != std::string_view::npos &&
      FindLong(argument.substr(2, argument.find('=') - 2)) != nullptr) {
    return "option " + Quoted(argument.substr(0, argument.find('='))) + " takes no value";
  }
  // For a short option getopt_long reports the letter in optopt, so "-x" and the x in "-qx" both
  // read "unknown option '-x'", with no suggestion.
  if (!argument.starts_with("--") && optopt != 0) return UnknownOption(std::string("-") + static_cast<char>(optopt));
  return UnknownOption(argument);
}

// The words of the command line as getopt_long takes them, the program's name first.
struct ArgumentVector {
  // `storage` already holds the program name from its member initializer when the body runs. argv
  // points into storage's strings, so storage must not change after this.
  explicit ArgumentVector(const std::vector<std::string>& arguments) {
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
  }
  // The count leaves out the trailing nullptr that getopt_long expects.
  int argc() const { return static_cast<int>(argv.size() - 1); }
  std::vector<std::string> storage{"talvik-capture"};
  std::vector<char*> argv;
};

// Reads the options into `command`; the words of the rows given go to
// `given`. The first error in words, or empty.
std::string ReadOptions(ArgumentVector& words, CommandLine& command, std::vector<const Row*>& given) {
  const GetoptTables tables = MakeGetoptTables();
  const Mode requested_first = command.mode;
  Mode information = requested_first;  // --help, --version, --show-settings win over the rest
  optind = 0;  // a fresh scan for every call
  // With opterr 0, getopt_long prints nothing itself; problems come back as '?' or ':' and are
  // worded here.
  opterr = 0;
  for (;;) {
    const int previous = optind;
    const int id = getopt_long(words.argc(), words.argv.data(), tables.short_options.c_str(),
                               tables.long_options.data(), nullptr);
    if (id == -1) break;
    // The word is used only in error messages. Inside a grouped word like "-qx", optind has not
    // yet moved, so optind - 1 would name the word before it; `previous` keeps the current word.
    const std::string_view argument = words.argv[std::max(previous, optind - 1)];
    if (id == '?') return UnknownWords(argument);
    if (id == ':') return "option " + Quoted(argument) + " needs a value";
    // The leading '-' in the short options makes non-option words arrive as id 1 with the word in
    // optarg. "-r a.pcap b.pcap" gives two inputs; a bare "b.pcap" with no --read before it is
    // refused.
    if (id == 1) {  // a word after --read's file: one more input
      if (command.mode != Mode::kRead || command.inputs.empty()) return "unexpected argument " + Quoted(optarg);
      command.inputs.emplace_back(optarg);
      continue;
    }
    const Row* row = RowOf(id, tables.long_options);
    if (row == nullptr) return UnknownOption(argument);
    const Mode before = command.mode;
    // Options without a value get an empty string, never a null optarg.
    if (std::string error = row->apply(command, optarg != nullptr ? optarg : ""); !error.empty()) return error;
    given.push_back(row);
    if (command.mode == Mode::kHelp || command.mode == Mode::kVersion || command.mode == Mode::kShowSettings) {
      // The first information option wins, except that --help always wins. "-V --show-settings"
      // shows the version, and "-V -h" shows the help. The mode goes back so that the other
      // options are still read and checked.
      if (information == requested_first || command.mode == Mode::kHelp) information = command.mode;
      command.mode = before;
    }
  }
  // After "--" every word is an input of --read.
  for (std::size_t i = static_cast<std::size_t>(optind); i + 1 < words.argv.size(); ++i) {
    if (command.mode != Mode::kRead) return "unexpected argument " + Quoted(words.argv[i]);
    command.inputs.emplace_back(words.argv[i]);
  }
  // The checks see the mode without the information choice. So "-r a.pcap -i eth0 -h" is still
  // refused with "--device is for live capture, not with --read".
  if (std::string error = CheckCombination(command, given); !error.empty()) return error;
  if (information != requested_first) command.mode = information;
  return {};
}

}  // namespace

// The command is moved into the result only when no error was found.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  CommandLine command;
  ArgumentVector words(arguments);
  std::vector<const Row*> given;
  parsed.error = ReadOptions(words, command, given);
  if (parsed.error.empty()) parsed.command = std::move(command);
  return parsed;
}

std::string UsageText() {
  std::string text =
      "Usage:\n"
      "  talvik-capture [-i ADAPTER] [-w FILE] [--duration S] [-c N] [filters] [-q]\n"
      "                 [--report]\n"
      "  talvik-capture -r FILE... [-w FILE] [filters] [-q] [--report]\n"
      "  talvik-capture -D | --show-settings [filters] | -V | -h\n"
      "\n"
      "Records BACnet/IP traffic from a network adapter, or filters a capture file,\n"
      "with the filters of settings.ini in the working directory (the file the Talvik\n"
      "window uses; read, never written) and the filter options below.\n";
  // Headings compare group text, not pointers, and a heading appears each time the group changes
  // between rows.
  const char* group = nullptr;
  for (const Row& row : kOptions) {
    if (group == nullptr || std::strcmp(group, row.group) != 0) {
      group = row.group;
      text += std::string("\n") + group + ":\n";
    }
    std::string left = "  ";
    left += row.short_name != 0 ? std::string("-") + row.short_name + ", " : std::string("    ");
    left += std::string("--") + row.long_name;
    if (row.value_name != nullptr) left += std::string(" ") + row.value_name;
    // The left part is padded to column 30. "  -i, --device ADAPTER" is 22 characters and gets 8
    // spaces. "      --unconfirmed-service LIST" is 32, so its help starts on the next line at
    // column 30.
    text += left.size() < kHelpColumn ? left + std::string(kHelpColumn - left.size(), ' ')
                                      : left + "\n" + std::string(kHelpColumn, ' ');
    text += Wrapped(row.help, kHelpColumn);
  }
  text +=
      "\nLIST is comma-separated BACnet names (any letter case; hyphens and underscores\n"
      "do not count) or numbers. Ctrl-C, SIGTERM or SIGHUP stops a live capture like\n"
      "Stop.\n"
      "\nExit status:\n";
  for (const ExitStatusRow& row : kExitStatuses) {
    // For a one-digit status, "  N  " is five characters wide, the same as the wrap column 5.
    text += "  " + std::to_string(row.status) + "  " + Wrapped(row.meaning, 5);
  }
  return text;
}

}  // namespace talvik::tool
