// The network health analysis: a pure, bounded observer of every BACnet/IP
// frame a run reads, kept or dropped by the filters (the filters choose what
// goes into the file; the analysis describes the network). It is timed only
// by the frames' own capture times, so a replayed file gives the answer the
// live capture gave.
//
// What it tracks:
// - Stations: who sent or receives an NPDU. With SNET/SADR (sender) or
//   DNET/DADR (receiver) present, that network and MAC; otherwise the B/IP
//   address (the UDP source, a Forwarded-NPDU's originator; the UDP
//   destination for the receiver). A broadcast receiver is no station.
// - Devices: a station that sent an I-Am gives its instance, vendor ID, max
//   APDU and segmentation.
// - Transactions, keyed by client station, server station and invoke ID: a
//   Confirmed-Request opens one (the same key while open is a retry); a
//   Simple-ACK, a Complex-ACK's first segment, an Error, a Reject or a server
//   Abort from server to client answers it; a client Abort closes it as
//   neither answered nor unanswered. No answer within the APDU timeout of the
//   latest sending (by capture time) makes it unanswered; at the end of the
//   input, transactions whose timeout has not run out stay open.
// - Response times: latest sending before the answer to the answer. Median
//   and 95th percentile by nearest rank (the value at position ceil(p n) in
//   ascending order): exact up to 10,000 answers per station, from a
//   log-scale histogram within 1% beyond.
//
// Bounded: at most `max_stations` stations and `max_open_transactions` open
// transactions (AnalysisOptions). What a full table could not track is
// counted and reported as the finding "analysis-capacity"; memory stays flat
// whatever the input's size.
//
// Findings and their severities (worst first in every report):
//
// | check               | severity                 | stations             | count                               |
// |---------------------|--------------------------|----------------------|-------------------------------------|
// | unanswered-requests | error at 20% or more of  | the server           | requests left unanswered            |
// |                     | its decided requests,    |                      |                                     |
// |                     | else warning             |                      |                                     |
// | duplicate-instance  | error                    | the announcing ones  | stations announcing the instance    |
// | duplicate-network   | error                    | the announcing ones  | stations announcing the network     |
// | low-hop-count       | error                    | the NPDU's sender    | routed NPDUs with hop count < 10    |
// | duplicate-bbmd      | warning                  | the forwarding BBMDs | broadcasts that arrived doubled     |
// |                     |                          | (one finding a pair) | (same NPDU, originator and          |
// |                     |                          |                      | destination within 1 s)             |
// | bvlc-nak            | warning                  | the sender           | BVLC-Results with a NAK code        |
// | analysis-capacity   | warning                  | none                 | frames, requests, broadcasts not    |
// |                     |                          |                      | tracked because a table was full;   |
// |                     |                          |                      | device addresses the device filter  |
// |                     |                          |                      | forgot                              |
// | slow-responses      | warning                  | the server           | answers slower than slow_ms         |
// | request-retries     | warning                  | the server           | retries sent to it                  |
// | rejects             | warning                  | the sender           | Reject PDUs sent                    |
// | aborts              | warning                  | the sender           | Abort PDUs sent                     |
// | router-busy         | warning                  | the sender           | Router-Busy-To-Network sent         |
// | network-rejects     | warning                  | the sender           | Reject-Message-To-Network sent      |
// | global-who-is       | warning                  | the sender           | Who-Is without a range it sent in   |
// |                     |                          |                      | bursts of more than 10 within 60 s  |
// | errors              | info                     | the sender           | Error PDUs sent                     |
//
// A finding's instances are the device instances of its stations (the
// instance itself for duplicate-instance). Its first and last times are
// those of the frames it counts (for unanswered-requests, the latest sending
// of each unanswered request; for the duplicates, the first announcement by
// a second station and the latest announcement). Findings of one check and
// one subject (a station, an instance, a network, a pair of BBMDs) are one
// finding. Worst first: severity, then the larger count, then the order of
// Check. A server's "decided" requests are its answered plus unanswered ones.
//
// Memory: about 1 KB a station, 100 octets an open transaction, and the
// exact response times (4 octets each, at most 10,000 a station, then a
// 4.4 KB histogram instead).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bacnet/frame_facts.h"
#include "filtering/frame_observer.h"
#include "bacnet/station_address.h"

namespace talvik {

struct AnalysisOptions {
  static constexpr std::uint16_t kDefaultPort = 47808;
  // The BACnet/IP UDP port: a frame from or to it is BACnet/IP. nullopt: any port.
  std::optional<std::uint16_t> bip_port = kDefaultPort;
  std::int64_t apdu_timeout_us = 10'000'000;
  std::int64_t slow_ms = 1000;
  std::size_t max_stations = 65'536;
  std::size_t max_open_transactions = 262'144;
};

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

enum class Severity : std::uint8_t { kError, kWarning, kInfo };  // worst first
std::string_view SeverityName(Severity severity);  // "error", "warning", "info"

enum class Check : std::uint8_t {
  kUnansweredRequests,
  kRequestRetries,
  kSlowResponses,
  kRejects,
  kAborts,
  kErrors,
  kGlobalWhoIs,
  kDuplicateInstance,
  kDuplicateNetwork,
  kRouterBusy,
  kNetworkRejects,
  kLowHopCount,
  kBvlcNak,
  kDuplicateBbmd,
  kAnalysisCapacity,
};
// The fixed identifier: "unanswered-requests", "request-retries", ...
std::string_view CheckIdentifier(Check check);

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
    std::array<std::uint64_t, 3> findings{};  // by Severity
  } omitted;
};

// How many devices announced themselves and how many findings there are,
// for a view that shows only that; far cheaper than a report.
struct AnalysisCounts {
  std::uint64_t devices = 0;
  std::uint64_t findings = 0;
};

// An observer of the per-frame step (capture/frame_step.h): fed every frame
// the run reads, whatever the filters decide.
class NetworkAnalysis final : public FrameObserver {
 public:
  explicit NetworkAnalysis(const AnalysisOptions& options = {});
  ~NetworkAnalysis() override;
  NetworkAnalysis(NetworkAnalysis&&) noexcept;
  NetworkAnalysis& operator=(NetworkAnalysis&&) noexcept;
  NetworkAnalysis(const NetworkAnalysis&) = delete;
  NetworkAnalysis& operator=(const NetworkAnalysis&) = delete;

  // Every frame the run reads, in order, with its capture time.
  void Observe(const FrameFacts& facts, std::int64_t capture_time_us);
  void OnFrame(const FrameFacts& facts, std::int64_t capture_time_us, Verdict) override {
    Observe(facts, capture_time_us);
  }
  // Counted in the finding analysis-capacity.
  void OnDeviceAddressForgotten(std::int64_t capture_time_us) override;
  // Lets capture time pass without a frame (an idle live capture), so that
  // transactions time out.
  void AdvanceTo(std::int64_t capture_time_us);

  // The snapshot, computed from the state on demand.
  AnalysisReport Report(const ReportLimits& limits = {}) const;
  AnalysisCounts Counts() const;
  // The findings raised since the previous call (each check and subject
  // once per run), worst first.
  std::vector<Finding> TakeNewFindings();

  const AnalysisOptions& options() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvik
