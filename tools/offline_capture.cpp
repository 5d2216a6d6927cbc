#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filtering/answer_pairing.h"
#include "analysis/network_analysis.h"
#include "capture_files/capture_file_reader.h"
#include "capture_files/capture_record_writer.h"
#include "capture_files/capture_sink.h"
#include "filtering/frame_line.h"
#include "bacnet/link_layer.h"
#include "capture/offline_filter.h"
#include "analysis/analysis_report.h"
#include "diag/logs.h"
#include "diag/message_list.h"
#include "tools/commands.h"
#include "tools/filter_options.h"
#include "tools/health_report.h"
#include "tools/run_report.h"
#include "tools/terminal_output.h"

namespace talvik::tool {
namespace {

constexpr std::size_t kMessageBufferBytes = 1 << 16;

void Fail(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgramName, text.c_str()); }

// "-" is standard input, as for other capture tools.
int OpenInput(const std::string& path) {
  if (path == "-") return dup(STDIN_FILENO);
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void PrintSummary(const std::string& input, const std::string& output,
                  const OfflineFilterCounts& counts, bool output_written) {
  std::fprintf(stderr, "%s: %s: %s read, %llu kept, %llu dropped", kProgramName, input.c_str(),
               Plural(counts.frames_seen, "frame", "frames").c_str(),
               static_cast<unsigned long long>(counts.frames_kept),
               static_cast<unsigned long long>(counts.frames_dropped()));
  if (output_written) std::fprintf(stderr, "; kept frames written to %s", output.c_str());
  std::fprintf(stderr, "\n");
  std::fputs(VerdictLines(counts.verdicts, /*with_zero=*/true).c_str(), stderr);
  if (counts.transactions_evicted != 0) {
    std::fprintf(stderr, "  %10llu  open requests forgotten to stay within %zu; later answers to them were dropped\n",
                 static_cast<unsigned long long>(counts.transactions_evicted), AnswerPairing::kDefaultCapacity);
  }
  if (counts.device_addresses_forgotten != 0) {
    std::fprintf(stderr, "%s\n", DeviceForgottenLine(counts.device_addresses_forgotten).c_str());
  }
}

std::string LinkTypeListWords(const std::vector<int>& link_types) {
  std::string words;
  for (const int link_type : link_types) words += (words.empty() ? "" : ", ") + LinkTypeWords(link_type);
  return words;
}

// One input opened and checked; false when it cannot be read, said on
// standard error.
bool OpenInputFile(const std::string& input_path, CaptureFileReader& reader, std::uint64_t& size) {
  // Opened here rather than by the library, to tell a missing file from one
  // that is not a capture, and to read pipes and FIFOs alike.
  const int fd = OpenInput(input_path);
  if (fd < 0) {
    Fail(input_path + ": cannot open: " + (errno == ENOENT ? "no such file" : FileErrorWords(errno)));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const bool folder = S_ISDIR(info.st_mode);
    Fail(input_path + (folder ? ": is a folder, not a capture file" : ": cannot open: " + FileErrorWords(errno)));
    close(fd);
    return false;
  }
  size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  // A stop ends a wait on a stalled pipe at once, the header's included.
  reader.set_stop_flag(StopFlag());
  if (!reader.Open(fd)) {
    if (StopRequested()) {
      Fail("stopped before the first frame of " + input_path + " was read");
      return false;
    }
    switch (reader.error()) {
      case CaptureOpenError::kEmpty: Fail(input_path + ": the file is empty, not a capture file"); break;
      case CaptureOpenError::kHeaderCut:
        Fail(input_path + ": cut off inside its file header (" + reader.error_text() + ")");
        break;
      case CaptureOpenError::kNotCapture:
        Fail(input_path + ": not a pcap or pcapng capture file (" + reader.error_text() + ")");
        break;
      default: Fail(input_path + ": cannot be read: " + reader.error_text()); break;
    }
    return false;
  }
  for (const int link_type : reader.link_types()) {
    if (!LinkLayerOf(link_type)) {
      Fail(input_path + ": link type " + LinkTypeWords(link_type) +
           " cannot be classified; Talvik reads Ethernet, Linux cooked (SLL, SLL2), raw IPv4 and BACnet MS/TP captures");
      return false;
    }
  }
  return true;
}

// True when every input is a regular file, which can be read twice.
bool AllRegularFiles(const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    struct stat info {};
    if (input == "-" || stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  }
  return true;
}

// "a.pcap", or "a.pcap, b.pcap and c.pcap".
std::string InputNames(const std::vector<std::string>& inputs) {
  std::string names;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i != 0) names += i + 1 == inputs.size() ? " and " : ", ";
    names += inputs[i];
  }
  return names;
}

// Inputs are read in the order given: one whose first frame is older than a
// frame read before it sends the stream back in time (a ring listed newest
// first, a file named twice), which puts the output's frames and the
// analysis' timing out of order. Told once, after the read, naming the first.
class InputTimeOrder {
 public:
  void Read(std::size_t input, const OfflineFilterResult& result) {
    if (!result.first_time_us || !result.last_time_us) return;
    if (latest_ && *result.first_time_us < latest_->time_us && late_inputs_++ == 0) {
      first_late_ = {input, *result.first_time_us};
      overtaken_ = *latest_;
    }
    if (!latest_ || *result.last_time_us > latest_->time_us) latest_ = {input, *result.last_time_us};
  }

  // Empty when every input starts after the ones before it end.
  std::string Warning(const std::vector<std::string>& inputs) const {
    if (late_inputs_ == 0) return {};
    std::string text = "the inputs are not in time order: " + inputs[first_late_.input] + " starts at " +
                       ReportTimeText(first_late_.time_us) + ", before " + inputs[overtaken_.input] + " ends at " +
                       ReportTimeText(overtaken_.time_us);
    if (late_inputs_ > 1) text += " (and " + Plural(late_inputs_ - 1, "more input starts", "more inputs start") + " early)";
    return text + "; they are read in the order given, so time goes back in the output and the analysis: give "
                  "them oldest first";
  }

 private:
  struct InputTime {
    std::size_t input = 0;
    std::int64_t time_us = 0;
  };
  std::optional<InputTime> latest_;  // the latest frame read so far
  InputTime first_late_;
  InputTime overtaken_;
  std::size_t late_inputs_ = 0;
};

}  // namespace

int FilterRecordedCapture(const CommandLine& command, const CaptureSettings& settings) {
  const std::vector<std::string>& inputs = command.inputs;
  // The sizes of regular files, for the progress line's share of octets.
  std::vector<std::uint64_t> sizes(inputs.size(), 0);
  // A stop ends a wait on a stalled pipe at once, a file header's included.
  InstallStopSignals();
  auto reader = std::make_unique<CaptureFileReader>();
  if (!OpenInputFile(inputs[0], *reader, sizes[0])) return kExitFailure;
  const CaptureOutputFormat format = command.WantsPcapng() ? CaptureOutputFormat::kPcapng : CaptureOutputFormat::kPcap;
  if (format == CaptureOutputFormat::kPcap && reader->link_types().size() > 1) {
    Fail(inputs[0] + ": its interfaces have " + std::to_string(reader->link_types().size()) + " link types (" +
         LinkTypeListWords(reader->link_types()) + "), and a classic pcap file holds one; write pcapng with --pcapng "
         "or an output name ending in .pcapng");
    return kExitFailure;
  }

  // The output keeps the first input's link type and time-stamp precision:
  // its file header is made from that reader's description. An analysis
  // without a named output writes no capture file.
  const bool streaming = command.output == "-";
  const bool no_capture_file = command.analysing() && !command.output_given;
  if (streaming && RefuseCaptureOnTerminal("talvik-capture -r IN -w - | tcpdump -r -")) return kExitUsage;
  const std::string source = "from " + (inputs[0] == "-" ? std::string("standard input") : InputNames(inputs));
  SinkOptions sink_options;
  sink_options.path = no_capture_file ? std::string("/dev/null") : command.output;
  sink_options.standard_output = streaming;
  sink_options.commit_by_rename = !streaming;
  sink_options.writing = BlockWriting::kWorker;
  sink_options.min_free_bytes = command.min_free_bytes;
  sink_options.format = format;
  sink_options.notes = OutputNotes(source, settings);
  sink_options.snapshot_length =
      MergedSnapshotLength(reader->handle(), std::vector<std::string>(inputs.begin() + 1, inputs.end()));
  CaptureSink output;
  const bool opened = output.Open(reader->handle(), sink_options);
  for (const std::string& stale : output.stale_removed()) {
    Fail("removed " + stale + ", the temporary file of an earlier run that was killed before it ended");
  }
  if (!opened) {
    if (output.failure() == SinkFailure::kReserveTooLarge) {
      Fail(ReserveTooLargeWords(command.min_free_bytes, command.output, output.file_system_bytes()));
      return kExitUsage;
    }
    Fail(output.error_text());
    return kExitFailure;
  }
  CaptureRecordWriter& writer = output.records();
  std::string error;
  const int output_precision = reader->precision();

  MessageList messages;
  TerminalMessageLines lines(command.standard_output_taken() ? stderr : stdout);
  MessageSink* sink = nullptr;
  // An analysis without a capture file has its report as the output: a
  // message line for every frame would bury it (and fill Debuglog.txt).
  if (!command.quiet && !no_capture_file) {
    if (!command.standard_output_taken() && isatty(STDOUT_FILENO) != 1) setvbuf(stdout, nullptr, _IOFBF, kMessageBufferBytes);
    if (!command.verbose) messages.SetObserver(&lines);
    sink = &messages;
  }
  // One step for every input: pairing, analysis and counts go on across files.
  FrameStep step(settings, sink);
  // --verbose: its own line per frame in place of the message lines.
  FrameLinePrinter frame_lines(settings, command.standard_output_taken() ? stderr : stdout);
  if (command.verbose) step.AddObserver(&frame_lines);
  std::optional<NetworkAnalysis> analysis;
  if (command.analysing()) step.AddObserver(&analysis.emplace(AnalysisOptionsFor(command, settings)));
  // Regular files are read twice with the device filter: the first pass
  // learns every listed device's address over all inputs in order, so none
  // of its frames is dropped for coming before its I-Am. A pipe or standard
  // input is read once, as a live capture is.
  if (step.device_filter().active() && AllRegularFiles(inputs)) {
    for (const std::string& input : inputs) {
      if (!LearnDeviceAddresses(input, step.device_filter())) break;
    }
  }

  ReadProgress progress(inputs.size());
  OfflineFilterOptions options;
  options.stop_requested = StopFlag();
  options.output_precision = output_precision;

  OfflineFilterResult result;
  std::size_t failed_input = 0;  // the input the run ended in
  InputTimeOrder time_order;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i != 0) {
      reader = std::make_unique<CaptureFileReader>();
      if (!OpenInputFile(inputs[i], *reader, sizes[i])) {
        result.end = OfflineFilterEnd::kReadError;
        result.error.clear();
        failed_input = i;
        break;
      }
    }
    progress.StartFile(i, sizes[i]);
    options.progress = [&progress](const OfflineFilterCounts& counts, std::uint64_t position) {
      progress.Update(position, counts.frames_seen);
    };
    result = FilterCaptureFile(*reader, writer, step, options);
    failed_input = i;
    time_order.Read(i, result);
    if (result.end != OfflineFilterEnd::kComplete) break;
  }
  frame_lines.Flush();
  progress.Finish();
  if (const std::string warning = time_order.Warning(inputs); !warning.empty()) {
    const std::string line = std::string(kProgramName) + ": warning: " + warning;
    std::fprintf(stderr, "%s\n", line.c_str());
    DebugLogText(line);
  }
  if (!output.Close() && result.end != OfflineFilterEnd::kWriteError) {
    result.end = OfflineFilterEnd::kWriteError;
    result.error = FileErrorWords(writer.error_number());
  }
  result.counts = step.counts();
  std::fflush(stdout);

  const std::string input_names = InputNames(inputs);
  const std::string written_to = output.current_path();
  // The report describes what was read, whatever became of the output.
  std::FILE* const report_stream = command.standard_output_taken() ? stderr : stdout;
  auto tell_report = [&]() { return !analysis || TellReport(command, *analysis, report_stream); };
  const std::string& failed_path = inputs[failed_input];

  switch (result.end) {
    case OfflineFilterEnd::kComplete: {
      if (!output.Commit(error)) {
        Fail(error);
        return kExitFailure;
      }
      PrintSummary(input_names, written_to, result.counts, !no_capture_file);
      return tell_report() ? kExitSuccess : kExitFailure;
    }

    case OfflineFilterEnd::kTruncated:
    case OfflineFilterEnd::kReadError:
    case OfflineFilterEnd::kOversizedRecord: {
      // The frames before the damage are kept; the run still fails. With no
      // frame before it, the output is left exactly as it was.
      const bool any_frame = result.counts.frames_seen != 0;
      bool written = false;
      if (any_frame) {
        written = output.Commit(error);
        if (!written) Fail(error);
      } else {
        output.Discard();
      }
      PrintSummary(input_names, written_to, result.counts, written && !no_capture_file);
      tell_report();
      if (result.error.empty()) return kExitFailure;  // an input that would not open: already said
      std::string where = "after frame " + std::to_string(result.counts.frames_seen) + " (byte " +
                          std::to_string(result.input_position);
      if (result.input_size != 0) where += " of " + std::to_string(result.input_size);
      where += ")";
      const std::string kept = any_frame ? "only the frames before it were filtered"
                                         : "no frame could be read; " + command.output + " was left as it was";
      if (result.end == OfflineFilterEnd::kTruncated) {
        Fail(failed_path + ": the capture is cut off in the middle of a record " + where + "; " + kept + " (" +
             result.error + ")");
      } else if (result.end == OfflineFilterEnd::kOversizedRecord) {
        Fail(failed_path + ": " + result.error + " " + where + "; " + kept);
      } else {
        Fail(failed_path + ": cannot be read " + where + ": " + result.error + "; " + kept);
      }
      return kExitFailure;
    }

    case OfflineFilterEnd::kWriteError:
      if (writer.reserve_reached()) {
        // Stopped whole above the reserve, as a live run stops: the records
        // written so far are kept.
        const bool written = writer.records_written() != 0 && output.Commit(error);
        if (writer.records_written() == 0) output.Discard();
        Fail(ReserveStopWords(command.min_free_bytes, writer.free_bytes_seen(), command.output) + "; " +
             (written ? command.output + " holds the " + Plural(writer.records_written(), "frame", "frames") +
                            " kept before it"
                      : command.output + " was not written"));
        return kExitFailure;
      }
      output.Discard();
      Fail("cannot write " + command.output + ": " + result.error + "; no output file was left");
      return kExitFailure;

    case OfflineFilterEnd::kStopped: {
      // What was kept before the stop is kept, as a stopped live run keeps its file.
      const bool written = result.counts.frames_seen != 0 && output.Commit(error);
      if (!written) output.Discard();
      Fail("stopped after " + Plural(result.counts.frames_seen, "frame", "frames") + "; " +
           (written ? written_to + " holds the " +
                          Plural(result.counts.frames_kept, "frame", "frames") + " kept before the stop"
                    : command.output + " was not written"));
      return kExitFailure;
    }
  }
  return kExitFailure;
}

}  // namespace talvik::tool
