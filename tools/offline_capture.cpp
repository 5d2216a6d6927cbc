#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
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
#include "tools/run_description.h"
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

// The inputs of a read, opened one after the other as the reading reaches
// them; the sizes of regular files give the progress line its share.
struct Inputs {
  const std::vector<std::string>& paths;
  std::vector<std::uint64_t> sizes;
  std::unique_ptr<CaptureFileReader> reader;

  explicit Inputs(const std::vector<std::string>& inputs) : paths(inputs), sizes(inputs.size(), 0) {}
  bool Open(std::size_t index) {
    reader = std::make_unique<CaptureFileReader>();
    return OpenInputFile(paths[index], *reader, sizes[index]);
  }
};

// A classic pcap output holds one link type: a first input with several is
// refused before anything is written.
bool OutputHoldsLinkTypes(const RunDescription& run, const std::string& path, const CaptureFileReader& reader) {
  if (run.sink.format != CaptureOutputFormat::kPcap || reader.link_types().size() <= 1) return true;
  Fail(path + ": its interfaces have " + std::to_string(reader.link_types().size()) + " link types (" +
       LinkTypeListWords(reader.link_types()) + "), and a classic pcap file holds one; write pcapng with --pcapng "
       "or an output name ending in .pcapng");
  return false;
}

// The output keeps the first input's link type and time-stamp precision:
// its file header is made from that reader's description. The exit status
// when it cannot be opened.
std::optional<int> OpenOutput(CaptureSink& output, const CaptureFileReader& first, const RunDescription& run,
                              const CommandLine& command) {
  // Several inputs: the output's snapshot length is the largest of theirs.
  SinkOptions sink = run.sink;
  sink.snapshot_length =
      MergedSnapshotLength(first.handle(), std::vector<std::string>(command.inputs.begin() + 1, command.inputs.end()));
  const bool opened = output.Open(first.handle(), sink);
  for (const std::string& stale : output.stale_removed()) {
    Fail("removed " + stale + ", the temporary file of an earlier run that was killed before it ended");
  }
  if (opened) return std::nullopt;
  if (output.failure() == SinkFailure::kReserveTooLarge) {
    Fail(ReserveTooLargeWords(command.min_free_bytes, command.output, output.file_system_bytes()));
    return kExitUsage;
  }
  Fail(output.error_text());
  return kExitFailure;
}

// The message sink of the step: none with --quiet; the message lines
// unless --verbose prints its own.
MessageSink* MessagesFor(const CommandLine& command, const RunDescription& run, MessageList& messages,
                         TerminalMessageLines& lines) {
  // An analysis without a capture file has its report as the output: a
  // message line for every frame would bury it (and fill Debuglog.txt).
  if (command.quiet || run.no_capture_file) return nullptr;
  if (!command.standard_output_taken() && isatty(STDOUT_FILENO) != 1) setvbuf(stdout, nullptr, _IOFBF, kMessageBufferBytes);
  if (!command.verbose) messages.SetObserver(&lines);
  return &messages;
}

// Regular files are read twice with the device filter: the first pass
// learns every listed device's address over all inputs in order, so none
// of its frames is dropped for coming before its I-Am. A pipe or standard
// input is read once, as a live capture is.
void LearnDevices(const std::vector<std::string>& inputs, FrameStep& step) {
  if (!step.device_filter().active() || !AllRegularFiles(inputs)) return;
  for (const std::string& input : inputs) {
    if (!LearnDeviceAddresses(input, step.device_filter())) break;
  }
}

struct ReadOutcome {
  OfflineFilterResult result;
  std::size_t failed_input = 0;  // the input the run ended in
};

// Every input in turn through one step into the output; the first that
// does not end cleanly ends the reading. The -v lines are written out
// before the progress line goes.
ReadOutcome ReadInputs(Inputs& inputs, CaptureRecordWriter& writer, FrameStep& step, FrameLinePrinter& frame_lines) {
  ReadProgress progress(inputs.paths.size());
  OfflineFilterOptions options;
  options.stop_requested = StopFlag();
  options.output_precision = inputs.reader->precision();
  ReadOutcome outcome;
  InputTimeOrder time_order;
  for (std::size_t i = 0; i < inputs.paths.size(); ++i) {
    outcome.failed_input = i;
    if (i != 0 && !inputs.Open(i)) {
      outcome.result.end = OfflineFilterEnd::kReadError;
      outcome.result.error.clear();
      break;
    }
    progress.StartFile(i, inputs.sizes[i]);
    options.progress = [&progress](const OfflineFilterCounts& counts, std::uint64_t position) {
      progress.Update(position, counts.frames_seen);
    };
    outcome.result = FilterCaptureFile(*inputs.reader, writer, step, options);
    time_order.Read(i, outcome.result);
    if (outcome.result.end != OfflineFilterEnd::kComplete) break;
  }
  frame_lines.Flush();
  progress.Finish();
  if (const std::string warning = time_order.Warning(inputs.paths); !warning.empty()) {
    const std::string line = std::string(kProgramName) + ": warning: " + warning;
    std::fprintf(stderr, "%s\n", line.c_str());
    DebugLogText(line);
  }
  return outcome;
}

// How a read that was cut off, damaged or unreadable ends: the frames
// before the damage are kept; the run still fails. With no frame before it,
// the output is left exactly as it was.
int EndDamaged(const CommandLine& command, const RunDescription& run, CaptureSink& output,
               const OfflineFilterResult& result, const std::string& failed_path, const std::function<bool()>& tell_report) {
  const bool any_frame = result.counts.frames_seen != 0;
  bool written = false;
  if (any_frame) {
    std::string error;
    written = output.Commit(error);
    if (!written) Fail(error);
  } else {
    output.Discard();
  }
  PrintSummary(InputNames(command.inputs), output.current_path(), result.counts, written && !run.no_capture_file);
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

int EndWriteError(const CommandLine& command, CaptureSink& output, const OfflineFilterResult& result) {
  CaptureRecordWriter& writer = output.records();
  if (writer.reserve_reached()) {
    // Stopped whole above the reserve, as a live run stops: the records
    // written so far are kept.
    std::string error;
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
}

// What was kept before the stop is kept, as a stopped live run keeps its file.
int EndStopped(const CommandLine& command, CaptureSink& output, const OfflineFilterResult& result) {
  std::string error;
  const bool written = result.counts.frames_seen != 0 && output.Commit(error);
  if (!written) output.Discard();
  Fail("stopped after " + Plural(result.counts.frames_seen, "frame", "frames") + "; " +
       (written ? output.current_path() + " holds the " + Plural(result.counts.frames_kept, "frame", "frames") +
                      " kept before the stop"
                : command.output + " was not written"));
  return kExitFailure;
}

// The output committed or discarded by how the reading ended, the summary
// and the report told; the exit status.
int EndOfRead(const CommandLine& command, const RunDescription& run, CaptureSink& output, const ReadOutcome& outcome,
              NetworkAnalysis* analysis) {
  const OfflineFilterResult& result = outcome.result;
  // The report describes what was read, whatever became of the output.
  const std::function<bool()> tell_report = [&]() {
    return analysis == nullptr || TellReport(command, *analysis, run.line_stream);
  };
  switch (result.end) {
    case OfflineFilterEnd::kComplete: {
      std::string error;
      if (!output.Commit(error)) {
        Fail(error);
        return kExitFailure;
      }
      PrintSummary(InputNames(command.inputs), output.current_path(), result.counts, !run.no_capture_file);
      return tell_report() ? kExitSuccess : kExitFailure;
    }
    case OfflineFilterEnd::kTruncated:
    case OfflineFilterEnd::kReadError:
    case OfflineFilterEnd::kOversizedRecord:
      return EndDamaged(command, run, output, result, command.inputs[outcome.failed_input], tell_report);
    case OfflineFilterEnd::kWriteError: return EndWriteError(command, output, result);
    case OfflineFilterEnd::kStopped: return EndStopped(command, output, result);
  }
  return kExitFailure;
}

}  // namespace

int FilterRecordedCapture(const CommandLine& command, const CaptureSettings& settings) {
  // A stop ends a wait on a stalled pipe at once, a file header's included.
  InstallStopSignals();
  Inputs inputs(command.inputs);
  if (!inputs.Open(0)) return kExitFailure;
  const std::string& first = command.inputs[0];
  const RunDescription run = DescribeRun(command, settings, RunSource::kRecorded,
                                         "from " + (first == "-" ? std::string("standard input") : InputNames(command.inputs)));
  if (!OutputHoldsLinkTypes(run, first, *inputs.reader)) return kExitFailure;
  if (run.streaming && RefuseCaptureOnTerminal("talvik-capture -r IN -w - | tcpdump -r -")) return kExitUsage;
  CaptureSink output;
  if (const std::optional<int> failed = OpenOutput(output, *inputs.reader, run, command)) return *failed;

  MessageList messages;
  TerminalMessageLines lines(run.line_stream);
  // One step for every input: pairing, analysis and counts go on across files.
  FrameStep step(settings, MessagesFor(command, run, messages, lines));
  RunObservers observers(command, settings, run);
  for (FrameObserver* observer : observers.attached()) step.AddObserver(observer);
  LearnDevices(command.inputs, step);

  ReadOutcome outcome = ReadInputs(inputs, output.records(), step, observers.frame_lines());
  if (!output.Close() && outcome.result.end != OfflineFilterEnd::kWriteError) {
    outcome.result.end = OfflineFilterEnd::kWriteError;
    outcome.result.error = FileErrorWords(output.records().error_number());
  }
  outcome.result.counts = step.counts();
  std::fflush(stdout);
  return EndOfRead(command, run, output, outcome, observers.analysis());
}

}  // namespace talvik::tool
