// Runs the monitoring engine on a live adapter with every BACnet filter and
// every message on, draining every 500 ms as the window's timer does, until a
// stop file appears (or a time limit passes). Prints what it saved, what the
// kernel dropped, the longest tick and the memory used.
//
//   bench_engine_run --output FILE --stop-file PATH [--ready-file PATH]
//                    [--device lo] [--source 127.x.y.z] [--port P]
//                    [--flush N] [--max-seconds S] [--debug-log 0]
// (--debug-log 0 keeps the message list but skips its Debuglog.txt copies,
// to show what the log costs.)
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "filtering/capture_settings.h"
#include "capture/monitoring_run.h"
#include "diag/message_box.h"
#include "diag/message_list.h"

namespace {

std::atomic<bool> g_stop_requested{false};
void RequestStop(int) { g_stop_requested = true; }  // the loop does the closing

long CurrentRssKib() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0;
  long pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Every filter on, set so that bench_sender's traffic passes all of them.
void SwitchEveryFilterOn(talvik::CaptureSettings& settings, const in_addr& source, int port) {
  settings.enable_filter_bacnetip = 1;
  settings.enable_filter_bacnetip_ip_address = 1;
  std::memcpy(settings.filter_bacnetip_ip_address.data(), &source.s_addr, 4);
  settings.enable_filter_bacnetip_port = 1;
  settings.filter_bacnetip_port = port;
  settings.enable_filter_npdu_network = 1;
  settings.filter_npdu_network = 5;
  settings.enable_filter_npdu_mac = 1;
  settings.filter_npdu_mac = 0x1234;
  settings.enable_filter_apdu_type = 1;
  settings.enable_filter_apdu_service_choice = 1;
  settings.enable_filter_apdu_service_choice_unconfirmed = 1;
  settings.enable_filter_apdu_object_type = 1;
  settings.enable_filter_apdu_object_instance = 1;
  settings.filter_apdu_object_instance = 77;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device = "lo";
  std::string output;
  std::string stop_file;
  std::string ready_file;
  std::string source_text = "127.0.0.1";
  int port = 47808;
  int flush = 10;
  double max_seconds = 120;
  bool debug_log = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--device") device = value;
    else if (option == "--output") output = value;
    else if (option == "--stop-file") stop_file = value;
    else if (option == "--ready-file") ready_file = value;
    else if (option == "--source") source_text = value;
    else if (option == "--port") port = std::atoi(value.c_str());
    else if (option == "--flush") flush = std::atoi(value.c_str());
    else if (option == "--max-seconds") max_seconds = std::atof(value.c_str());
    else if (option == "--debug-log") debug_log = value != "0";
    else {
      std::fprintf(stderr, "bench_engine_run: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  in_addr source{};
  if (output.empty() || stop_file.empty() || inet_pton(AF_INET, source_text.c_str(), &source) != 1 ||
      max_seconds <= 0 || max_seconds > 600) {
    std::fprintf(stderr, "usage: bench_engine_run --output FILE --stop-file PATH [--ready-file PATH] "
                         "[--device lo] [--source A.B.C.D] [--port P] [--flush N] [--max-seconds S<=600]\n");
    return 2;
  }
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);

  std::string last_box;
  talvik::SetMessageBoxPresenter([&last_box](int, const std::string&, const std::string& text) {
    last_box = text;
    return talvik::kIdOk;
  });
  talvik::CaptureSettings settings;
  settings.DeviceName = device;
  settings.setting_packets_before_flush = flush;
  SwitchEveryFilterOn(settings, source, port);
  talvik::MessageList messages;  // copies every line to Debuglog.txt
  messages.SetDebugLogCopy(debug_log);
  talvik::MonitoringRun run(settings, messages, nullptr);
  run.set_output_path(output);
  run.OnStartStop();
  if (!run.monitoring()) {
    std::fprintf(stderr, "bench_engine_run: %s\n", last_box.c_str());
    return 1;
  }
  if (!ready_file.empty()) std::ofstream(ready_file) << "ready\n";

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto next_tick = start + std::chrono::milliseconds(talvik::kDrainPeriodMs);
  double longest_tick_ms = 0;
  long rss_after_first_tick = 0;
  long rss_highest = 0;
  int ticks = 0;
  while (!g_stop_requested && run.monitoring()) {
    std::this_thread::sleep_until(next_tick);
    next_tick += std::chrono::milliseconds(talvik::kDrainPeriodMs);
    const auto tick_start = Clock::now();
    run.DrainCapture();
    longest_tick_ms = std::max(longest_tick_ms, std::chrono::duration<double, std::milli>(Clock::now() - tick_start).count());
    const long rss = CurrentRssKib();
    if (++ticks == 1) rss_after_first_tick = rss;
    rss_highest = std::max(rss_highest, rss);
    if (std::filesystem::exists(stop_file)) break;
    if (std::chrono::duration<double>(Clock::now() - start).count() > max_seconds) break;
    if (next_tick < Clock::now()) next_tick = Clock::now();  // a long tick: no catch-up burst
  }
  const bool was_monitoring = run.monitoring();
  if (was_monitoring) run.OnStartStop();  // Stop: takes the rest, closes, reports
  const talvik::RunStatistics counts = run.statistics();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("saved=%d received=%llu kernel_drops=%llu interface_drops=%llu ticks=%d longest_tick_ms=%.1f "
              "rss_first_tick_kib=%ld rss_highest_kib=%ld peak_rss_kib=%ld cpu_user_s=%.2f cpu_sys_s=%.2f\n",
              run.saved_packets(), static_cast<unsigned long long>(counts.frames_seen),
              static_cast<unsigned long long>(counts.kernel_drops),
              static_cast<unsigned long long>(counts.interface_drops), ticks, longest_tick_ms, rss_after_first_tick,
              rss_highest, usage.ru_maxrss, static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
              static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6);
  std::printf("report=[%s]\n", last_box.c_str());
  return was_monitoring ? 0 : 1;
}
