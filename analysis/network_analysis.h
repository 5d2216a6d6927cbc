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
// Findings: analysis/checks.h, one row a check.
//
// Memory: about 1 KB a station, 100 octets an open transaction, and the
// exact response times (4 octets each, at most 10,000 a station, then a
// 4.4 KB histogram instead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/analysis_snapshot.h"
#include "bacnet/frame_facts.h"
#include "filtering/frame_observer.h"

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

// An observer of the per-frame step (filtering/frame_step.h): fed every frame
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
