#include "tools/run_report.h"

#include <unistd.h>

#include <cinttypes>

#include "bacnet/ip_text.h"
#include "filtering/device_filter.h"
#include "filtering/filter_switches.h"
#include "tools/filter_options.h"
#include "tools/commands.h"

namespace talvik::tool {
namespace {

std::string ClockWords(std::chrono::steady_clock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

std::string Join(const std::string& list, const std::string& item) { return list.empty() ? item : list + ", " + item; }

}  // namespace

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string SizeWords(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
  } else if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else if (bytes < 1000ULL * 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
  }
  return text;
}

std::string ReserveTooLargeWords(std::uint64_t reserve_bytes, const std::string& path, std::uint64_t file_system_bytes) {
  return "the free-space reserve of " + SizeWords(reserve_bytes) + " (--min-free) is larger than the whole file " +
         "system of " + path + " (" + SizeWords(file_system_bytes) + "); give a smaller --min-free";
}

std::string ReserveStopWords(std::uint64_t reserve_bytes, std::uint64_t free_bytes, const std::string& path) {
  return "the capture stopped: the free space on the file system of " + path + " would fall below the reserve of " +
         SizeWords(reserve_bytes) + " (" + SizeWords(free_bytes) + " free)";
}

std::string FiltersInShort(const CaptureSettings& s) {
  if (s.enable_filter_bacnetip == 0) return "BACnet/IP off (no frame is kept)";
  std::string on;
  if (s.enable_filter_bacnetip_port != 0) on = Join(on, "port " + std::to_string(s.filter_bacnetip_port));
  if (s.enable_filter_bacnetip_ip_address != 0) {
    on = Join(on, "IP address " + IpText(s.filter_bacnetip_ip_address));
  }
  if (s.enable_filter_npdu_network != 0) on = Join(on, "network " + std::to_string(s.filter_npdu_network));
  if (s.enable_filter_npdu_mac != 0) on = Join(on, "MAC " + std::to_string(s.filter_npdu_mac));
  struct Group {
    const FilterSwitchGroup& group;
    const char* words;
  };
  for (const Group& g : {Group{kApduTypeSwitches, "APDU types"}, Group{kConfirmedServiceSwitches, "confirmed services"},
                         Group{kUnconfirmedServiceSwitches, "unconfirmed services"},
                         Group{kObjectTypeSwitches, "object types"}}) {
    if (s.*(g.group.enable) == 0) continue;
    const std::string words = SwitchesInWords(g.group, s);
    if (words == "all" || words == "none") {
      on = Join(on, (words == "all" ? "all " : "no ") + std::string(g.words));
    } else {
      on = Join(on, std::string(g.words) + " " + words);
    }
  }
  if (s.enable_filter_apdu_object_instance != 0) {
    on = Join(on, "object instance " + std::to_string(s.filter_apdu_object_instance));
  }
  if (s.enable_filter_bacnet_device != 0) on = Join(on, "devices " + s.filter_bacnet_device_list);
  return "BACnet/IP" + (on.empty() ? std::string() : ": " + on);
}

std::string StartLine(const CommandLine& command, const CaptureSettings& settings, std::uint64_t files_adopted) {
  const bool streaming = command.output == "-";
  std::string line = std::string(kProgramName) + ": capturing on " + settings.DeviceName + " into " +
                     (streaming ? std::string("standard output") : command.output) +
                     "; filters: " + FiltersInShort(settings) + "; flush every " +
                     Plural(static_cast<std::uint64_t>(settings.setting_packets_before_flush), "frame", "frames");
  if (streaming) return line + " and after every drain";
  std::string rotation;
  if (command.rotate_size_bytes) rotation = SizeWords(*command.rotate_size_bytes);
  if (command.rotate_seconds) {
    rotation = Join(rotation, std::to_string(*command.rotate_seconds) + " s");
  }
  line += "; rotation: " + (rotation.empty() ? std::string("none") : "every " + rotation);
  if (command.keep_files) line += ", keeping " + Plural(*command.keep_files, "file", "files");
  if (!rotation.empty()) {
    line += ", " + Plural(files_adopted, "file", "files") + " of the run before adopted";
  }
  return line + "; free-space reserve " + SizeWords(command.min_free_bytes);
}

std::string StatusLine(std::chrono::steady_clock::duration elapsed, const RunStatistics& statistics,
                       const CaptureSink& output) {
  return ClockWords(elapsed) + "  seen " + std::to_string(statistics.frames_seen) + "  kept " +
         std::to_string(statistics.frames_kept) + "  dropped by kernel " +
         std::to_string(statistics.drops()) + "  " + output.current_path() +
         " " + SizeWords(output.current_bytes());
}

std::string VerdictLines(const std::array<std::uint64_t, kVerdictCount>& verdicts, bool with_zero) {
  std::string lines;
  for (std::size_t i = 0; i < kVerdictCount; ++i) {
    if (verdicts[i] == 0 && !with_zero) continue;
    const auto verdict = static_cast<Verdict>(i);
    const char* message = VerdictMessage(verdict);
    char line[256];
    std::snprintf(line, sizeof line, "  %10llu  %s %s\n", static_cast<unsigned long long>(verdicts[i]),
                  VerdictKeeps(verdict) ? "kept   " : "dropped",
                  message != nullptr ? message
                                     : "(silently: not BACnet/IP, or outside the IP-address, port or network filter)");
    lines += line;
  }
  return lines;
}

std::string DeviceTableFullLine() {
  return std::string(kProgramName) + ": " + DeviceTableFullWords(DeviceFilter::kMaxStations);
}

std::string DeviceForgottenLine(std::uint64_t forgotten) {
  return std::string(kProgramName) + ": the device filter forgot " +
         Plural(forgotten, "learned address", "learned addresses") + " to stay within " +
         std::to_string(DeviceFilter::kMaxStations) +
         " stations; their devices' frames were dropped until they announced themselves again";
}

std::string Summary(std::chrono::steady_clock::duration elapsed, const RunStatistics& statistics,
                    const CaptureSink& output) {
  const std::string name = kProgramName;
  std::uint64_t dropped = 0;
  std::uint64_t passed = 0;  // kept by the filters, written or not
  for (std::size_t i = 0; i < kVerdictCount; ++i) {
    (VerdictKeeps(static_cast<Verdict>(i)) ? passed : dropped) += statistics.verdicts[i];
  }
  // A frame the filters kept may find the output failed, or be lost in its
  // buffer or with its file: it is not counted as kept.
  const std::uint64_t kept =
      statistics.frames_kept > output.frames_lost() ? statistics.frames_kept - output.frames_lost() : 0;
  const std::uint64_t unwritten = passed > kept ? passed - kept : 0;
  std::string text = name + ": " + Plural(statistics.frames_seen, "frame", "frames") + " seen, " +
                     std::to_string(kept) + " kept, " + std::to_string(dropped) + " dropped" +
                     (unwritten != 0 ? ", " + std::to_string(unwritten) + " not written" : std::string()) + "; " +
                     std::to_string(statistics.drops()) +
                     " dropped by the kernel before Talvik saw them; wall time " + ClockWords(elapsed) + "\n";
  text += VerdictLines(statistics.verdicts, /*with_zero=*/false);
  if (statistics.device_addresses_forgotten != 0) text += DeviceForgottenLine(statistics.device_addresses_forgotten) + "\n";
  for (const SinkFile& file : output.files()) {
    text += name + ": wrote " + file.path + ": " + SizeWords(file.bytes) + ", " +
            Plural(file.frames, "frame", "frames") + "\n";
  }
  if (output.files_deleted() != 0) {
    text += name + ": " + Plural(output.files_deleted(), "older file", "older files") +
            " of the ring deleted, as --keep-files asks\n";
  }
  if (output.files_deleted_for_reserve() != 0) {
    text += name + ": " + Plural(output.files_deleted_for_reserve(), "older file", "older files") +
            " of the ring deleted to keep the free-space reserve\n";
  }
  return text;
}

StatusDisplay::StatusDisplay(bool terminal, std::optional<double> every_seconds) : terminal_(terminal) {
  if (terminal_) {
    period_ = std::chrono::milliseconds(500);
  } else if (every_seconds) {
    period_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(*every_seconds));
  }
  if (period_) next_ = std::chrono::steady_clock::now() + *period_;
}

void StatusDisplay::Update(const std::string& line) {
  if (!period_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + *period_;
  if (terminal_) {
    // Carriage return and erase to the end of the line: the line is rewritten in place.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    drawn_ = true;
  } else {
    std::fprintf(stderr, "%s: %s\n", kProgramName, line.c_str());
  }
  std::fflush(stderr);
}

void StatusDisplay::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace talvik::tool
