#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "capture/monitoring_run.h"
#include "diag/message_list.h"
#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/terminal_output.h"

namespace talvik::tool {
namespace {

volatile std::sig_atomic_t g_stop_requested = 0;

extern "C" void OnStopSignal(int) { g_stop_requested = 1; }

// The window's controls do not exist here; the drain timer is this
// program's own loop, which asks only whether it should be running.
class HeadlessRunView final : public RunView {
 public:
  void SetRunControlsEnabled(bool) override {}
  void SetStartStopCaption(const std::string&) override {}
  void StartDrainTimer(int period_ms) override { period_ms_ = period_ms; }
  void StopDrainTimer() override { period_ms_ = 0; }
  int period_ms() const { return period_ms_; }

 private:
  int period_ms_ = 0;
};

// Sleeps until `deadline`; a stop signal cuts the sleep short.
void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  while (!StopRequested()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec pause{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&pause, nullptr);  // EINTR on a signal: the loop looks at the flag
  }
}

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal ends the sleep at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stop_requested != 0; }
const volatile std::sig_atomic_t* StopFlag() { return &g_stop_requested; }

int CaptureLive(const CommandLine& command, CaptureSettings& settings) {
  if (command.device) settings.DeviceName = *command.device;

  OutputFile output;
  std::string error;
  if (!output.Create(command.output, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, error.c_str());
    return kExitFailure;
  }

  MessageList messages;
  TerminalMessageLines lines(stdout, /*flush_each_line=*/true);
  if (command.quiet) {
    messages.SetDebugLogCopy(false);
  } else {
    messages.SetObserver(&lines);
  }
  HeadlessRunView view;
  MonitoringRun run(settings, messages, &view);
  run.set_output_path(output.write_path());

  InstallStopSignals();
  run.OnStartStop();
  if (!run.monitoring()) {
    // The engine's box has told why; nothing was recorded.
    output.Discard();
    return kExitFailure;
  }

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto next_tick = started;
  while (!StopRequested()) {
    next_tick += std::chrono::milliseconds(view.period_ms() > 0 ? view.period_ms() : kDrainPeriodMs);
    auto wake = next_tick;
    if (command.duration_seconds) {
      const auto end = started + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(*command.duration_seconds));
      if (end < wake) wake = end;
    }
    SleepUntil(wake);
    if (StopRequested()) break;
    run.DrainCapture();
    if (!run.monitoring()) break;  // a write error stopped the run
    if (command.count && static_cast<std::uint64_t>(run.saved_packets()) >= *command.count) break;
    if (command.duration_seconds &&
        std::chrono::duration<double>(Clock::now() - started).count() >= *command.duration_seconds) {
      break;
    }
  }

  // Stop: takes what is still queued, closes adapter and file, reports the count.
  if (run.monitoring()) run.OnStartStop();
  std::fflush(stdout);

  const RunStatistics statistics = run.statistics();
  if (statistics.kernel_drops != 0 || statistics.interface_drops != 0) {
    std::fprintf(stderr, "%s: %llu frames were dropped by the kernel before Talvik saw them\n",
                 kProgramName,
                 static_cast<unsigned long long>(statistics.kernel_drops + statistics.interface_drops));
  }
  if (!run.failure_reason().empty()) {
    // Keep what was written under its temporary name: it is not complete,
    // but it is all there is.
    std::fprintf(stderr, "%s: the capture failed; the frames written before the error are in %s\n",
                 kProgramName, output.write_path().c_str());
    output.KeepPartial();
    return kExitFailure;
  }
  if (!output.Commit(error)) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, error.c_str());
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace talvik::tool
