// What a live run of talvik-capture tells on standard error besides its
// failures: the start line, the status line while it runs and the summary.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "filtering/capture_settings.h"
#include "capture/monitoring_run.h"
#include "diag/message_list.h"
#include "tools/command_line.h"

namespace talvik::tool {

// "1 frame", "3 frames".
std::string Plural(std::uint64_t count, const char* one, const char* many);
// Decimal units, as --rotate-size and --min-free take them: "812 B", "1.25 MB".
std::string SizeWords(std::uint64_t bytes);
// The free-space reserve in words: larger than the whole file system of
// `path`; and reached, with the free space seen.
std::string ReserveTooLargeWords(std::uint64_t reserve_bytes, const std::string& path, std::uint64_t file_system_bytes);
std::string ReserveStopWords(std::uint64_t reserve_bytes, std::uint64_t free_bytes, const std::string& path);
// Which filters are on, in one line: "BACnet/IP port 47808, APDU type".
std::string FiltersInShort(const CaptureSettings& settings);
// Adapter, output, filters, flush count, rotation (with the files taken
// over from the ring's run before) and reserve.
std::string StartLine(const CommandLine& command, const CaptureSettings& settings, std::uint64_t files_adopted = 0);
// One line per decision of the classifier with its count, as --read shows
// them; `with_zero` false leaves out the decisions no frame met.
std::string VerdictLines(const std::array<std::uint64_t, kVerdictCount>& verdicts, bool with_zero);
// The device filter's table was full: said once on standard error when it
// first happens, and its count in the summary.
std::string DeviceTableFullLine();
std::string DeviceForgottenLine(std::uint64_t forgotten);
// Elapsed time, frames seen, kept, dropped by the kernel, current file and size.
std::string StatusLine(std::chrono::steady_clock::duration elapsed, const RunStatistics& statistics,
                       const CaptureSink& output);
// Counts, decisions, kernel drops, files with sizes and wall time; one
// item a line, each line starting with the program's name or indented.
// Every figure is what reached the files or the pipe.
std::string Summary(std::chrono::steady_clock::duration elapsed, const RunStatistics& statistics,
                    const CaptureSink& output);

// The status line on standard error: rewritten in place at most twice a
// second on a terminal; elsewhere a plain line every `every_seconds` when
// asked, else nothing. Message lines printed to the same terminal clear it
// first (MessageLinesAround).
class StatusDisplay {
 public:
  StatusDisplay(bool terminal, std::optional<double> every_seconds);
  // Whether Update() would show a line now: the line is built only then.
  bool due() const { return period_ && std::chrono::steady_clock::now() >= next_; }
  void Update(const std::string& line);
  // Removes an in-place line so the next output starts on a clean line.
  void Clear();
  bool in_place() const { return terminal_; }

 private:
  bool terminal_;
  std::optional<std::chrono::steady_clock::duration> period_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point next_{};
};

// Forwards message lines, clearing the status line before each one when
// both share a terminal.
class MessageLinesAround final : public MessageListObserver {
 public:
  MessageLinesAround(MessageListObserver& lines, StatusDisplay* status) : lines_(lines), status_(status) {}
  void OnMessageAdded(const std::string& line, bool oldest_removed) override {
    if (status_ != nullptr) status_->Clear();
    lines_.OnMessageAdded(line, oldest_removed);
  }
  void OnMessagesCleared() override { lines_.OnMessagesCleared(); }

 private:
  MessageListObserver& lines_;
  StatusDisplay* status_;
};

}  // namespace talvik::tool
