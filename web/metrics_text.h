// The metrics page: a published snapshot of a live run (its counts and the
// network analysis' report) in the Prometheus text exposition format.
// Counters end in _total, times are seconds, sizes bytes. Per-device series
// carry the labels `device` (the instance number an I-Am gave, empty
// without one) and `address`; never `instance` or `job`, which Prometheus
// gives every scrape target itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/analysis_snapshot.h"

namespace talvik {

// What a run counts besides the analysis.
struct RunFigures {
  std::string version;             // talvik_build_info{version=...}
  std::int64_t start_time_us = 0;  // since the epoch
  std::uint64_t frames_kept = 0;
  std::uint64_t frames_dropped = 0;
  std::uint64_t kernel_drops = 0;
  std::uint64_t interface_drops = 0;
  std::uint64_t bytes_written = 0;  // every file of the run, deleted ones too
  std::uint64_t files_written = 0;
  std::optional<std::uint64_t> free_bytes;  // on the output's file system
  std::uint64_t reserve_bytes = 0;          // --min-free
  // Learned addresses the device filter forgot because its table was full.
  std::uint64_t device_addresses_forgotten = 0;
};

// One moment of a run, as the capture loop publishes it.
struct MetricsSnapshot {
  RunFigures run;
  AnalysisReport analysis;
};

inline constexpr std::size_t kDefaultMetricsDevices = 1000;

// The page, "\n"-terminated lines with HELP and TYPE before each family. At
// most `max_devices` stations have series, the busiest (requests received
// and frames sent) first; talvik_metrics_devices_omitted says how many
// were left out.
std::string MetricsText(const MetricsSnapshot& snapshot, std::size_t max_devices = kDefaultMetricsDevices);

}  // namespace talvik
