// --metrics: the live run's figures for Prometheus. The capture loop hands
// over a snapshot at most once a second, after a drain; the server's thread
// answers the scrapes from the latest one, so scraping never reaches into
// the running capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "capture/monitoring_run.h"
#include "analysis/network_analysis.h"
#include "web/metrics_server.h"

namespace talvik::tool {

class MetricsPublisher {
 public:
  static constexpr auto kPeriod = std::chrono::seconds(1);

  // `web_config`: --metrics-web-config, read at the start.
  MetricsPublisher(const MetricsLimits& limits, std::optional<std::string> web_config)
      : limits_(limits), web_config_(std::move(web_config)) {}

  // Reads the web configuration and listens, before the capture starts;
  // false with one line to show.
  bool Start(const ListenAddress& address, std::string& error);
  // After a drain: whether a second has passed since the last snapshot.
  bool due() const { return std::chrono::steady_clock::now() >= next_; }
  // A new snapshot now: when due, at the start, and once the run has stopped.
  void Publish(const MonitoringRun& run, AnalysisReport analysis);

 private:
  MetricsLimits limits_;
  std::optional<std::string> web_config_;
  std::optional<MetricsServer> server_;
  std::int64_t start_time_us_ = 0;
  std::chrono::steady_clock::time_point next_{};
  std::string url_;
  bool url_told_ = false;
  bool cap_told_ = false;
};

}  // namespace talvik::tool
