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
// |                     |                          |                      | tracked because a table was full    |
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
