#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "capture/adapter_open_advice.h"
#include "capture_files/capture_sink.h"
#include "filtering/frame_line.h"
#include "capture/monitoring_run.h"
#include "capture/serial_capture.h"
#include "analysis/network_analysis.h"
#include "diag/logs.h"
#include "diag/message_list.h"
#include "tools/commands.h"
#include "tools/health_report.h"
#include "tools/metrics_publisher.h"
#include "tools/run_description.h"
#include "tools/run_report.h"
#include "tools/terminal_output.h"

namespace talvik::tool {
namespace {

volatile std::sig_atomic_t g_stop_requested = 0;

extern "C" void OnStopSignal(int) { g_stop_requested = 1; }

// The longest the loop sleeps without looking at the clock and the flags;
// frames wake it at once.
constexpr int kWaitSliceMs = 200;

// Standard output's buffer when it is a file or pipe: a drain's lines
// leave in a few writes.
constexpr std::size_t kMessageBlockBytes = 1 << 16;

// The window's controls do not exist here, and the loop below drains as the
// kernel delivers rather than on the window's timer.
class HeadlessRunView final : public RunView {
 public:
  void SetRunControlsEnabled(bool) override {}
  void SetStartStopCaption(const std::string&) override {}
  void StartDrainTimer(int) override {}
  void StopDrainTimer() override {}
};

// What to do about an adapter that would not open, by the library's status.
std::string OpenAdvice(const RunFailure& failure) {
  return FilledAdvice(OpenAdviceFor(failure.open_status).terminal, failure.device, kProgramName);
}

// A failed or broken run in terminal words: what, which adapter or file,
// the system's reason, and what to do.
// `started`: the run got as far as writing.
std::string FailureLine(const RunFailure& f, bool started = true) {
  const std::string frames = Plural(f.frames_in_file, "frame", "frames");
  const std::string on_device = "cannot capture on " + f.device + ": ";
  const std::string stopped = "the capture stopped: ";
  switch (f.kind) {
    case RunFailureKind::kNoDevice:
      return "no network adapter chosen: give one with --device NAME (talvik-capture --list shows them) "
             "or set DeviceName in settings.ini";
    case RunFailureKind::kDeviceOpen:
      return on_device + f.reason + "; " + OpenAdvice(f);
    case RunFailureKind::kLinkType:
      return on_device + "it delivers " + f.reason +
             " frames, which Talvik cannot read; choose another adapter (talvik-capture --list)";
    case RunFailureKind::kFilter:
      return on_device + "the capture filter was refused (" + f.reason +
             "); check the port setting filter_bacnetip_port";
    case RunFailureKind::kOutputInUse:
      return InUseWords(f.path) + "; stop that capture or choose another file with --output";
    case RunFailureKind::kOutputOpen:
      return "cannot create " + f.path + ": " + f.reason + "; choose another file or folder with --output";
    case RunFailureKind::kOutputWrite:
      if (f.file_deleted) {
        return stopped + f.path + " was deleted while it was being written; the frames "
               "written to it are lost";
      }
      return stopped + "cannot write " + f.path + ": " + f.reason + "; the file holds the " + frames +
             " written before the error";
    case RunFailureKind::kCaptureRead:
      if (f.frames_in_file == 0) return stopped + "cannot read from " + f.device + ": " + f.reason + "; no frame was saved to " + f.path;
      return stopped + "cannot read from " + f.device + ": " + f.reason + "; " + f.path +
             " holds the " + frames + " saved before it";
    case RunFailureKind::kOutputReserve:
      if (!started) {
        return "not starting: only " + SizeWords(f.free_bytes) + " free on the file system of " + f.path +
               ", below the reserve of " + SizeWords(f.reserve_bytes) + " (--min-free)";
      }
      return ReserveStopWords(f.reserve_bytes, f.free_bytes, f.path) + "; the file is closed whole with the " +
             frames + " written to it";
    case RunFailureKind::kReserveTooLarge:
      return ReserveTooLargeWords(f.reserve_bytes, f.path, f.file_system_bytes);
    case RunFailureKind::kOutputClosed:
      return "the reader of standard output closed the pipe; the capture ended";
    case RunFailureKind::kNextFileOpen:
      return stopped + "cannot create the next file " + f.path + ": " + f.reason +
             "; the files written before it are kept";
    case RunFailureKind::kPortOpen:
      return on_device + f.reason;
    case RunFailureKind::kNone: break;
  }
  return "the capture failed";
}

// "  devices 12  findings 3", for the status line.
std::string AnalysisStatus(const AnalysisCounts& counts) {
  return "  devices " + std::to_string(counts.devices) + "  findings " + std::to_string(counts.findings);
}

// Waits until frames are ready, a stop signal arrives or `timeout_ms` passes.
void WaitForFrames(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  poll(&ready, 1, timeout_ms);  // EINTR on a signal: the loop looks at the flag
}

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal ends the wait at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal ends the run like Ctrl-C: flushed, closed, reported.
  sigaction(SIGHUP, &action, nullptr);
}

bool StopRequested() { return g_stop_requested != 0; }
const volatile std::sig_atomic_t* StopFlag() { return &g_stop_requested; }

namespace {

using Clock = std::chrono::steady_clock;

// --device: a number is an ID of the --list output, unless an adapter has that name.
void ChooseAdapter(const CommandLine& command, CaptureSettings& settings) {
  if (command.device) settings.DeviceName = *command.device;
  const bool number = !settings.DeviceName.empty() &&
                      settings.DeviceName.find_first_not_of("0123456789") == std::string::npos;
  if (number && command.device) {
    if (const std::optional<std::string> name = AdapterWithId(settings, settings.DeviceName)) {
      settings.DeviceName = *name;
    }
  }
}

// A capture file on standard output: not onto a terminal, and not rotated.
std::optional<int> RefuseStreaming(const CommandLine& command, const RunDescription& description) {
  if (!description.streaming) return std::nullopt;
  if (RefuseCaptureOnTerminal("talvik-capture -w - | wireshark -k -i -")) return kExitUsage;
  if (command.rotate_size_bytes || command.rotate_seconds) {
    std::fprintf(stderr, "%s: --rotate-size and --rotate-seconds need an output file, not standard output\n",
                 kProgramName);
    return kExitUsage;
  }
  return std::nullopt;
}

// The terminal side of a live run: the message lines around the status
// line, and which of them Debuglog.txt gets.
struct LiveLines {
  LiveLines(const CommandLine& command, const RunDescription& description);
  LiveLines(const LiveLines&) = delete;
  LiveLines& operator=(const LiveLines&) = delete;

  MessageList messages;
  std::FILE* stream;
  bool terminal;
  StatusDisplay status;
  TerminalMessageLines plain_lines;
  // Lines on the terminal that shows the status line clear it first.
  MessageLinesAround lines;
  // An unattended ring would grow Debuglog.txt without bound beside it (a
  // line a frame): there it gets the start, stop and error entries only,
  // unless --debuglog asks for every line.
  bool ring;
  bool frame_entries;
};

LiveLines::LiveLines(const CommandLine& command, const RunDescription& description)
    : stream(description.line_stream),
      terminal(isatty(fileno(stream)) == 1),
      status(isatty(STDERR_FILENO) == 1, command.status_seconds),
      plain_lines(stream),
      lines(plain_lines, terminal && status.in_place() ? &status : nullptr),
      ring(command.rotate_size_bytes || command.rotate_seconds || command.keep_files),
      frame_entries(!command.quiet && (!ring || command.debuglog)) {
  // On a terminal each line shows at once; into a file or pipe the lines go
  // in blocks, flushed after every drain.
  if (!terminal && stream == stdout) setvbuf(stdout, nullptr, _IOFBF, kMessageBlockBytes);
  if (command.quiet) {
    messages.SetDebugLogCopy(false);
  } else if (!command.verbose) {
    messages.SetObserver(&lines);
  }
  if (ring) messages.SetDebugLogCopy(true);
}

void ConfigureRun(MonitoringRun& run, const CommandLine& command, const RunDescription& description,
                  const RunObservers& observers) {
  for (FrameObserver* observer : observers.attached()) run.add_observer(observer);
  run.set_show_boxes(false);  // failures are told below, in terminal words
  run.set_output_path(command.output);
  run.set_sink_options(description.sink);
  if (command.baud) run.set_serial_baud(*command.baud);
  if (command.buffer_mib) run.set_capture_buffer_bytes(std::int64_t{*command.buffer_mib} * 1024 * 1024);
  if (command.count) run.set_keep_limit(*command.count);
}

// --metrics: the analysis' figures are served from the start; a port that
// cannot be had stops the run before it captures.
bool StartMetrics(const CommandLine& command, std::optional<MetricsPublisher>& metrics) {
  if (!command.metrics) return true;
  metrics.emplace(MetricsLimits{command.metrics_stations, command.metrics_findings}, command.metrics_web_config);
  std::string error;
  if (metrics->Start(*command.metrics, error)) return true;
  std::fprintf(stderr, "%s: %s\n", kProgramName, error.c_str());
  return false;
}

// Lets the analysis' time pass with the clock; with --report each finding
// is told the moment it is first raised.
void TellNewFindings(NetworkAnalysis* analysis, const CommandLine& command, StatusDisplay& status) {
  if (analysis == nullptr) return;
  // Frames are stamped by the system clock: a quiet network still lets
  // requests time out. Less what may still wait in the kernel's buffer,
  // so that a late-drained answer is not taken for a timeout.
  constexpr std::int64_t kQueueAllowanceUs = 1'000'000;
  analysis->AdvanceTo(std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() -
                      kQueueAllowanceUs);
  if (!command.report) return;
  for (const Finding& finding : analysis->TakeNewFindings()) {
    status.Clear();
    std::fprintf(stderr, "%s\n", FindingLine(finding).c_str());
  }
}

void Publish(std::optional<MetricsPublisher>& metrics, MonitoringRun& run, NetworkAnalysis* analysis) {
  if (metrics) metrics->Publish(run, analysis->Report());
}

// Starts the capture and says so; the exit status when it would not start.
std::optional<int> StartCapture(MonitoringRun& run, const CommandLine& command, const CaptureSettings& settings,
                                LiveLines& out) {
  InstallStopSignals();
  run.OnStartStop();
  if (!run.monitoring()) {
    std::fflush(out.stream);
    std::fprintf(stderr, "%s: %s\n", kProgramName, FailureLine(run.failure(), /*started=*/false).c_str());
    return run.failure().kind == RunFailureKind::kReserveTooLarge ? kExitUsage : kExitFailure;
  }
  std::fflush(out.stream);
  const std::string start_line = StartLine(command, settings, run.output().files_adopted());
  std::fprintf(stderr, "%s\n", start_line.c_str());
  std::fflush(stderr);
  if (out.ring) DebugLogText(start_line);
  out.messages.SetDebugLogCopy(out.frame_entries);
  return std::nullopt;
}

// Drains the adapter as the kernel delivers until a stop signal, the
// duration, the count or a failure ends the run.
void CaptureUntilStopped(MonitoringRun& run, const CommandLine& command, LiveLines& out, RunObservers& observers,
                         std::optional<MetricsPublisher>& metrics, Clock::time_point started) {
  // At most a year (the command line's limit), so this cannot overflow.
  const auto end = command.duration_seconds
                       ? started + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(*command.duration_seconds))
                       : Clock::time_point::max();
  bool device_table_full_told = false;
  while (!StopRequested()) {
    const auto now = Clock::now();
    if (now >= end) break;
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    WaitForFrames(run.selectable_fd(), static_cast<int>(std::min<long long>(kWaitSliceMs, left_ms)));
    if (StopRequested()) break;
    run.DrainCapture();
    if (!device_table_full_told && run.statistics().device_addresses_forgotten != 0) {
      device_table_full_told = true;
      out.status.Clear();
      std::fprintf(stderr, "%s\n", DeviceTableFullLine().c_str());
    }
    if (command.verbose) {
      if (out.terminal && out.status.in_place()) out.status.Clear();
      observers.frame_lines().Flush();
    }
    if (!out.terminal) std::fflush(out.stream);
    FlushDebugLog();
    TellNewFindings(observers.analysis(), command, out.status);
    if (metrics && metrics->due()) metrics->Publish(run, observers.analysis()->Report());
    if (!run.monitoring()) break;  // a write or adapter error ended the run
    if (out.status.due()) {
      std::string line = StatusLine(Clock::now() - started, run.statistics(), run.output());
      if (observers.analysis() != nullptr) line += AnalysisStatus(observers.analysis()->Counts());
      out.status.Update(line);
    }
    if (run.keep_limit_reached()) break;
  }
}

// Stops the run (takes what is still queued, closes adapter and file),
// tells the report, the summary and any failure; the exit status.
int EndCapture(MonitoringRun& run, const CommandLine& command, const RunDescription& description, LiveLines& out,
               RunObservers& observers, std::optional<MetricsPublisher>& metrics, Clock::time_point started) {
  if (out.ring) out.messages.SetDebugLogCopy(true);
  if (run.monitoring()) run.OnStartStop();
  observers.frame_lines().Flush();
  TellNewFindings(observers.analysis(), command, out.status);
  Publish(metrics, run, observers.analysis());
  std::fflush(out.stream);
  out.status.Clear();
  // The report describes the traffic seen, whatever became of the output.
  const bool report_written = observers.analysis() == nullptr ||
                              TellReport(command, *observers.analysis(), description.line_stream);

  std::fputs(Summary(Clock::now() - started, run.statistics(), run.output()).c_str(), stderr);
  if (run.statistics().serial) std::fprintf(stderr, "%s\n", MstpCountsLine(run.statistics().mstp).c_str());
  const RunFailureKind failure = run.failure().kind;
  if (failure != RunFailureKind::kNone) {
    const std::string line = FailureLine(run.failure());
    std::fprintf(stderr, "%s: %s\n", kProgramName, line.c_str());
    if (out.ring) DebugLogText(std::string(kProgramName) + ": " + line);
    // A reader that closed the stream has had what it wanted: an ordinary end.
    if (failure != RunFailureKind::kOutputClosed) return kExitFailure;
  }
  // What reached the file or the pipe, not what was handed to it.
  const std::uint64_t kept = run.statistics().frames_kept;
  const std::uint64_t lost = run.output().frames_lost();
  const std::string saved = std::to_string(kept > lost ? kept - lost : 0) + " Packets Saved";
  std::fprintf(stderr, "%s: %s\n", kProgramName, saved.c_str());
  if (out.ring) DebugLogText(std::string(kProgramName) + ": " + saved);
  return report_written ? kExitSuccess : kExitFailure;
}

}  // namespace

int CaptureLive(const CommandLine& command, CaptureSettings& settings) {
  ChooseAdapter(command, settings);
  const RunDescription description =
      DescribeRun(command, settings, RunSource::kAdapter, "on adapter " + settings.DeviceName);
  if (const std::optional<int> refused = RefuseStreaming(command, description)) return *refused;

  LiveLines out(command, description);
  RunObservers observers(command, settings, description);
  HeadlessRunView view;
  MonitoringRun run(settings, out.messages, &view);
  ConfigureRun(run, command, description, observers);
  std::optional<MetricsPublisher> metrics;
  if (!StartMetrics(command, metrics)) return kExitFailure;

  if (const std::optional<int> failed = StartCapture(run, command, settings, out)) return *failed;
  Publish(metrics, run, observers.analysis());
  const auto started = Clock::now();
  CaptureUntilStopped(run, command, out, observers, metrics, started);
  return EndCapture(run, command, description, out, observers, metrics, started);
}

}  // namespace talvik::tool
