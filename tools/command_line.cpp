#include "tools/command_line.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace talvik::tool {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  talvik-capture --list\n"
    "  talvik-capture [--device NAME] [--output FILE] [--duration SECONDS] [--count N]\n"
    "                 [--quiet] [--set FIELD=VALUE]...\n"
    "  talvik-capture --read IN [--output FILE] [--quiet] [--set FIELD=VALUE]...\n"
    "\n"
    "Records BACnet/IP traffic from a network adapter, or filters an existing capture\n"
    "file, with the filters of settings.ini in the working directory (the file the\n"
    "Talvik window uses; it is read, never written).\n"
    "\n"
    "  --list               list the network adapters as the window shows them\n"
    "  --device NAME        adapter to capture on (default: DeviceName of settings.ini)\n"
    "  --output FILE        capture file to write (default: log.pcap)\n"
    "  --duration SECONDS   stop a live capture after this many seconds\n"
    "  --count N            stop a live capture once N frames have been saved\n"
    "                       (checked after each 500 ms drain)\n"
    "  --read IN            filter the frames of IN (pcap or pcapng, Ethernet) into\n"
    "                       the output file instead of capturing\n"
    "  --quiet              no per-frame message lines (standard output, Debuglog.txt)\n"
    "  --set FIELD=VALUE    change one setting for this run only; FIELD is a key of\n"
    "                       settings.ini or a field of the settings record, including\n"
    "                       filter_bacnetip_ip_address (dotted IPv4 address),\n"
    "                       enable_filter_npdu_mac and filter_npdu_mac\n"
    "  --help               show this text\n"
    "\n"
    "Ctrl-C or SIGTERM stops a live capture like Stop: the file is flushed and closed.\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

bool ParseDuration(std::string_view text, double& seconds) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  return ec == std::errc() && ptr == end && std::isfinite(seconds) && seconds > 0 &&
         seconds <= kMaxDurationSeconds;
}

bool ParseCount(std::string_view text, std::uint64_t& count) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, count);
  return ec == std::errc() && ptr == end && count > 0 && count <= kMaxCount;
}

}  // namespace

const char* UsageText() { return kUsage; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  CommandLine command;
  bool list = false;
  bool help = false;
  bool read = false;
  auto fail = [&parsed](std::string error) {
    parsed.error = std::move(error);
    return parsed;
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string option = arguments[i];
    std::optional<std::string> inline_value;
    if (option.rfind("--", 0) == 0) {
      if (const auto equals = option.find('='); equals != std::string::npos) {
        inline_value = option.substr(equals + 1);
        option.resize(equals);
      }
    }
    auto takes_value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < arguments.size()) return arguments[++i];
      return std::nullopt;
    };
    auto is_flag = [&]() { return !inline_value.has_value(); };

    if (option == "--list" && is_flag()) {
      list = true;
    } else if ((option == "--help" || option == "-h") && is_flag()) {
      help = true;
    } else if (option == "--quiet" && is_flag()) {
      command.quiet = true;
    } else if (option == "--device" || option == "--output" || option == "--duration" ||
               option == "--count" || option == "--read" || option == "--set") {
      const std::optional<std::string> value = takes_value();
      if (!value) return fail(option + " needs a value");
      if (option == "--device") {
        if (value->empty()) return fail("--device needs an adapter name");
        command.device = *value;
      } else if (option == "--output") {
        if (value->empty()) return fail("--output needs a file name");
        command.output = *value;
        command.output_given = true;
      } else if (option == "--duration") {
        double seconds = 0;
        if (!ParseDuration(*value, seconds)) {
          return fail("--duration needs a positive number of seconds up to " +
                      std::to_string(static_cast<long long>(kMaxDurationSeconds)) + " (a year), not \"" +
                      *value + "\"");
        }
        command.duration_seconds = seconds;
      } else if (option == "--count") {
        std::uint64_t count = 0;
        if (!ParseCount(*value, count)) {
          return fail("--count needs a positive whole number up to " + std::to_string(kMaxCount) +
                      ", not \"" + *value + "\"");
        }
        command.count = count;
      } else if (option == "--read") {
        if (value->empty()) return fail("--read needs a capture file name");
        read = true;
        command.input = *value;
      } else {
        command.settings_overrides.push_back(*value);
      }
    } else if (option.rfind("-", 0) == 0) {
      return fail("unknown option " + arguments[i]);
    } else {
      return fail("unexpected argument \"" + arguments[i] + "\"");
    }
  }

  if (help) {
    command.mode = Mode::kHelp;
  } else if (list) {
    if (read || command.device || command.output_given || command.duration_seconds ||
        command.count || command.quiet || !command.settings_overrides.empty()) {
      return fail("--list takes no other option");
    }
    command.mode = Mode::kList;
  } else if (read) {
    if (command.device) return fail("--device is for live capture, not with --read");
    if (command.duration_seconds) return fail("--duration is for live capture, not with --read");
    if (command.count) return fail("--count is for live capture, not with --read");
    command.mode = Mode::kRead;
  }
  parsed.command = std::move(command);
  return parsed;
}

}  // namespace talvik::tool
