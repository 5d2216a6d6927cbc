// The checks of the network health analysis, one row each: its fixed
// identifier (the reports, the JSON and the metrics' label), its title in
// the window, its severity and the advice every finding of it gives. A new
// check is a value of Check and its row here, then the events that raise it
// and the words of its findings.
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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvik {

enum class Severity : std::uint8_t { kError, kWarning, kInfo };  // worst first
std::string_view SeverityName(Severity severity);  // "error", "warning", "info"
inline constexpr std::size_t kSeverityCount = 3;

// In the order that breaks ties between findings of one severity and count.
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

struct CheckRow {
  Check check;
  std::string_view identifier;
  std::string_view title;
  Severity severity;  // unanswered-requests: a warning below 20% of the decided requests
  std::string_view advice;
};

// One row a Check, in its order.
inline constexpr std::array<CheckRow, 15> kChecks{{
    {Check::kUnansweredRequests, "unanswered-requests", "Unanswered requests", Severity::kError,
     "Check that the device is powered, reachable and not overloaded, and that its clients' APDU timeout suits it."},
    {Check::kRequestRetries, "request-retries", "Request retries", Severity::kWarning,
     "Look for lost frames or slow answers on the way to this device; raise the clients' APDU timeout if it is only "
     "slow."},
    {Check::kSlowResponses, "slow-responses", "Slow responses", Severity::kWarning,
     "Lower the polling load on this device and its routers, or check its processor and network link."},
    {Check::kRejects, "rejects", "Rejects", Severity::kWarning,
     "Compare the rejected requests with the services and data the device supports, and correct the client sending "
     "them."},
    {Check::kAborts, "aborts", "Aborts", Severity::kWarning,
     "Check segmentation support, the maximum APDU length and the resources of both ends of the aborted "
     "transactions."},
    {Check::kErrors, "errors", "Errors", Severity::kInfo,
     "Correct the requests for objects, properties or rights the device does not have."},
    {Check::kGlobalWhoIs, "global-who-is", "Who-Is storm", Severity::kWarning,
     "Give its Who-Is a device instance range, or slow down the discovery of the tool or device sending them."},
    {Check::kDuplicateInstance, "duplicate-instance", "Duplicate device instance", Severity::kError,
     "Give each device an instance number of its own."},
    {Check::kDuplicateNetwork, "duplicate-network", "Duplicate network number", Severity::kError,
     "Give each network a number of its own and check the routers' port network numbers."},
    {Check::kRouterBusy, "router-busy", "Router busy", Severity::kWarning,
     "Look at the router's load and at the traffic it has to forward."},
    {Check::kNetworkRejects, "network-rejects", "Network rejects", Severity::kWarning,
     "Check the network numbers and routing tables of the routers, and who sends to the rejected networks."},
    {Check::kLowHopCount, "low-hop-count", "Low hop count", Severity::kError,
     "Look for a routing loop: routers that reach one network through each other."},
    {Check::kBvlcNak, "bvlc-nak", "BVLC NAK", Severity::kWarning,
     "Check the BBMD's broadcast distribution table and its foreign device registration settings."},
    {Check::kDuplicateBbmd, "duplicate-bbmd", "Duplicate BBMD", Severity::kWarning,
     "Keep one BBMD per IP subnet in the broadcast distribution tables."},
    {Check::kAnalysisCapacity, "analysis-capacity", "Analysis capacity", Severity::kWarning,
     "Raise the analysis limits, or analyse a shorter or narrower part of the traffic."},
}};

constexpr const CheckRow& RowOf(Check check) { return kChecks[static_cast<std::size_t>(check)]; }

constexpr bool RowsFollowCheck() {
  for (std::size_t i = 0; i < kChecks.size(); ++i) {
    if (kChecks[i].check != static_cast<Check>(i)) return false;
  }
  return true;
}
static_assert(RowsFollowCheck(), "kChecks holds one row a Check, in its order");

// The fixed identifier: "unanswered-requests", "request-retries", ...
constexpr std::string_view CheckIdentifier(Check check) { return RowOf(check).identifier; }

}  // namespace talvik
