// The snapshot of a network health analysis: what every view reads (the
// text and JSON reports, the window's device and finding tables, the
// metrics page). It holds figures and words only; the engine that makes it
// is analysis/network_analysis.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/checks.h"
#include "bacnet/station_address.h"

namespace talvik {

struct DeviceInfo {
  std::uint32_t instance = 0;
  std::uint16_t vendor_id = 0;
  std::uint32_t max_apdu = 0;
  std::uint8_t segmentation = 0;
};

struct ErrorCount {
  std::uint32_t error_class = 0;
  std::uint32_t error_code = 0;
  std::uint64_t count = 0;
};
struct ReasonCount {
  std::uint8_t reason = 0;
  std::uint64_t count = 0;
};

// The upper bounds of the fixed response-time buckets, in microseconds
// (5 ms to 10 s): the metrics' histogram.
inline constexpr std::array<std::int64_t, 11> kResponseBucketBoundsUs{
    5'000, 10'000, 25'000, 50'000, 100'000, 250'000, 500'000, 1'000'000, 2'500'000, 5'000'000, 10'000'000};

// Response times of the answers a station sent, in milliseconds; the
// figures are absent without any answer.
struct ResponseTimes {
  std::uint64_t count = 0;
  std::optional<double> median_ms;
  std::optional<double> p95_ms;
  std::optional<double> max_ms;
  // Answers no slower than each bound of kResponseBucketBoundsUs
  // (cumulative), and the sum of all response times.
  std::array<std::uint64_t, kResponseBucketBoundsUs.size()> at_most{};
  std::uint64_t sum_us = 0;
};

struct StationReport {
  StationAddress address;
  // The B/IP address it was seen at: its own for a local station, the
  // router's it was last seen through for a routed one.
  BipAddress bip;
  std::optional<DeviceInfo> device;
  std::uint64_t frames_sent = 0;
  // Capture time of the last frame it sent; absent when it sent none.
  std::optional<std::int64_t> last_seen_us;
  std::uint64_t requests_sent = 0;  // retries not counted
  std::uint64_t retries_sent = 0;
  std::uint64_t requests_received = 0;  // retries not counted
  std::uint64_t retries_received = 0;
  std::uint64_t answered = 0;    // requests received and answered
  std::uint64_t unanswered = 0;  // requests received, timed out
  std::uint64_t simple_acks_sent = 0;
  std::uint64_t complex_acks_sent = 0;  // first segments only
  std::uint64_t errors_sent = 0;
  std::uint64_t rejects_sent = 0;
  std::uint64_t aborts_sent = 0;
  std::vector<ErrorCount> errors;    // by class and code, most first
  std::vector<ReasonCount> rejects;  // by reason, most first
  std::vector<ReasonCount> aborts;   // by reason, most first
  ResponseTimes response;
};

struct Finding {
  Check check = Check::kUnansweredRequests;
  Severity severity = Severity::kInfo;
  std::vector<StationAddress> stations;
  std::vector<std::uint32_t> instances;
  std::uint64_t count = 0;
  std::int64_t first_time_us = 0;
  std::int64_t last_time_us = 0;
  std::string text;    // one sentence: what happened
  std::string advice;  // one sentence: what to do
};

// Whether a station is a row of the device table: a device that announced
// itself, or a station that took part in a confirmed exchange.
bool InDeviceTable(const StationReport& station);
// The device table's rows for a view that shows only some: the most trouble
// (unanswered, retries received, errors, rejects and aborts sent) first,
// then the busiest, then by address.
bool MoreTroubleFirst(const StationReport& a, const StationReport& b);

// How much of the analysis a report holds: by default all of it. A view
// that shows only the worst findings and the device-table rows with the
// most trouble asks for those, and the rest is only counted.
struct ReportLimits {
  std::size_t findings = std::numeric_limits<std::size_t>::max();  // the worst
  // Stations: unlimited, every station; else at most this many device-table
  // rows, those MoreTroubleFirst puts first.
  std::size_t stations = std::numeric_limits<std::size_t>::max();
};

// A snapshot of the analysis: the one source of every view (text report,
// JSON report, the window's device view, metrics).
struct AnalysisReport {
  std::optional<std::int64_t> first_time_us;  // of all frames observed
  std::optional<std::int64_t> last_time_us;
  std::uint64_t frames = 0;         // every frame observed
  std::uint64_t bacnet_frames = 0;  // BACnet/IP frames among them
  std::uint64_t open_transactions = 0;
  std::vector<StationReport> stations;  // by address: local ones first
  std::vector<Finding> findings;        // worst first
  // What a limited report left out of `stations` and `findings`; all zero
  // in a full one.
  struct Omitted {
    std::uint64_t device_rows = 0;     // stations that are device-table rows
    std::uint64_t other_stations = 0;  // stations that are not
    std::array<std::uint64_t, kSeverityCount> findings{};  // by Severity
  } omitted;
};

// How many devices announced themselves and how many findings there are,
// for a view that shows only that; far cheaper than a report.
struct AnalysisCounts {
  std::uint64_t devices = 0;
  std::uint64_t findings = 0;
};

}  // namespace talvik
