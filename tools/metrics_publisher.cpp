/*
 * Feeds a metrics server with the capture run's figures and the analysis report. Start must come
 * before Publish: it records the start time, loads any web configuration, starts the server and
 * builds the URL that Publish announces once. Each Publish sets the next due time, gathers the
 * run's counters and free disk space into a new shared snapshot, and hands it to the server.
 */
#include "tools/metrics_publisher.h"

#include <cstdio>
#include <filesystem>

#include "tools/commands.h"

namespace talvik::tool {
namespace {

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RunFigures Figures(const MonitoringRun& run) {
  RunFigures figures;
  figures.version = TALVIK_VERSION;
  const RunStatistics statistics = run.statistics();
  figures.frames_kept = statistics.frames_kept;
  figures.frames_dropped = statistics.frames_dropped();
  figures.kernel_drops = statistics.kernel_drops;
  figures.interface_drops = statistics.interface_drops;
  figures.device_addresses_forgotten = statistics.device_addresses_forgotten;
  const CaptureSink& output = run.output();
  figures.bytes_written = output.bytes_written_total();
  // Files still listed are counted together with those already deleted, so a ring that has removed
  // old files still counts every file it wrote.
  figures.files_written = output.files().size() + output.files_deleted();
  figures.reserve_bytes = output.reserve_bytes();
  // Free space is looked up only for a named output file; when streaming, or when the lookup
  // fails, free_bytes keeps its default.
  if (!output.streaming() && !output.current_path().empty()) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(output.current_path(), error).parent_path();
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (!error) figures.free_bytes = space.available;
  }
  return figures;
}

}  // namespace

bool MetricsPublisher::Start(const ListenAddress& address, std::string& error) {
  start_time_us_ = NowUs();
  MetricsServerOptions options;
  options.limits = limits_;
  if (web_config_) {
    std::optional<MetricsWebConfig> web = LoadMetricsWebConfig(*web_config_, error);
    if (!web) {
      error = "--metrics-web-config " + error;
      return false;
    }
    options.web = std::move(*web);
  }
  // This is read before the options are moved into the server.
  const bool tls = options.web.tls();
  server_.emplace(std::move(options));
  if (!server_->Start(address, error)) return false;
  const bool v6 = address.host.find(':') != std::string::npos;
  url_ = (tls ? "https://" : "http://") + (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(server_->port()) +
         "/metrics";
  return true;
}

void MetricsPublisher::Publish(const MonitoringRun& run, AnalysisReport analysis) {
  // Every Publish, whatever its cause, moves next_ a full kPeriod past this call.
  next_ = std::chrono::steady_clock::now() + kPeriod;
  auto snapshot = std::make_shared<MetricsSnapshot>();
  snapshot->run = Figures(run);
  snapshot->run.start_time_us = start_time_us_;
  snapshot->analysis = std::move(analysis);
  if (!url_told_) {
    url_told_ = true;
    std::fprintf(stderr, "%s: metrics for Prometheus at %s\n", kProgramName, url_.c_str());
  }
  const std::size_t stations = snapshot->analysis.stations.size();
  // This is told once, the first time the station count exceeds the limit: 501 stations against
  // 500 trigger it, but 500 do not.
  if (!cap_told_ && stations > limits_.stations) {
    cap_told_ = true;
    std::fprintf(stderr,
                 "%s: more than %zu stations: the metrics give per-station figures for the %zu busiest "
                 "(--metrics-stations); talvik_metrics_stations_omitted counts the others\n",
                 kProgramName, limits_.stations, limits_.stations);
  }
  server_->Publish(std::move(snapshot));
}

}  // namespace talvik::tool
