// The metrics page: a published snapshot of a live run (its counts and the
// network analysis' report) in the Prometheus text exposition format.
// Counters end in _total, times are seconds, sizes bytes. Per-station series
// carry the labels `bacnet_instance` (the instance number an I-Am gave,
// empty without one) and `address` (MetricsAddress); never `instance` or
// `job`, which Prometheus gives every scrape target itself, nor `device`,
// which node_exporter gives disks and adapters on the same host.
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

inline constexpr std::size_t kDefaultMetricsStations = 1000;
inline constexpr std::size_t kDefaultMetricsFindings = 100;

// What bounds the number of series.
struct MetricsLimits {
  // Stations with per-station series, the busiest (requests received and
  // frames sent) first; talvik_metrics_stations_omitted counts the others.
  std::size_t stations = kDefaultMetricsStations;
  // talvik_finding_active series, the worst findings first (one series per
  // station a finding names); talvik_metrics_findings_omitted counts the rest.
  std::size_t findings = kDefaultMetricsFindings;
};

// A station as a label value, without spaces: "192.168.1.20:47808" for a
// B/IP station, "7002:0a0001" (network, then the MAC in hex) behind a
// router, "mstp:5" for a station on the MS/TP trunk captured.
std::string MetricsAddress(const StationAddress& station);

// The page, "\n"-terminated lines with HELP and TYPE before each family.
std::string MetricsText(const MetricsSnapshot& snapshot, const MetricsLimits& limits = {});

}  // namespace talvik
