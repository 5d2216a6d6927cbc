// Wording findings: one sentence on what happened; the advice is the check's row.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "analysis/analysis_state.h"
#include "bacnet/bacnet_names.h"

namespace talvik {

namespace {

// 1 gives "1 request", while 0 or 2 give "0 requests" or "2 requests".
std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Milliseconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, ms < 10 ? "%.1f" : "%.0f", ms);
  return text;
}

// "<who> sent 3 Rejects (<listed>)."; without a list, no brackets.
std::string SentText(const std::string& who, std::uint64_t n, const char* one, const char* many,
                     const std::string& listed = {}) {
  return who + " sent " + Plural(n, one, many) + (listed.empty() ? "" : " (" + listed + ")") + ".";
}

// "a x3, b x1" from a sorted counted list, with what was not itemised.
template <typename Key, typename Namer>
std::string ListText(const CountedList<Key>& list, std::uint64_t total, Namer name) {
  std::string text;
  std::uint64_t listed = 0;
  for (const auto& [key, count] : list.Sorted()) {
    if (!text.empty()) text += ", ";
    text += name(key) + " x" + std::to_string(count);
    listed += count;
  }
  if (total > listed) text += (text.empty() ? "" : ", ") + std::to_string(total - listed) + " of other kinds";
  return text;
}

}  // namespace

// The station's address, followed by " (device N)" only when its device instance is known.
std::string NetworkAnalysis::State::Who(StationIndex index) const {
  const Station& station = stations[index];
  std::string text = StationText(station.address);
  if (station.device) text += " (device " + std::to_string(station.device->instance) + ")";
  return text;
}

// Copies the raising's fields and its span's first and last times, then writes the text for the
// check. Checks outside the three named cases are station checks, whose station index is
// subject_a.
Finding NetworkAnalysis::State::Words(const Raising& raising) const {
  Finding finding;
  finding.check = raising.check;
  finding.severity = raising.severity;
  finding.count = raising.count;
  finding.advice = RowOf(raising.check).advice;
  for (StationIndex index : raising.Named()) finding.stations.push_back(stations[index].address);
  if (raising.span) {
    finding.first_time_us = raising.span->first;
    finding.last_time_us = raising.span->last;
  }
  switch (raising.check) {
    case Check::kDuplicateInstance:
    case Check::kDuplicateNetwork:
      // Duplicate raisings always carry announcements (ForEachRaising sets them), and subject_a is
      // the instance or network number.
      DuplicateWords(*raising.announcements, raising.subject_a, finding);
      break;
    case Check::kDuplicateBbmd:
      // named holds the BBMD pair, so stations[0] and stations[1] are both present.
      finding.text = Plural(finding.count, "broadcast", "broadcasts") +
                     " arrived twice, as Forwarded-NPDUs from both " + StationText(finding.stations[0]) + " and " +
                     StationText(finding.stations[1]) + " within 1 s.";
      break;
    case Check::kAnalysisCapacity:
      // Capacity has no span; its times come from the capacity record instead.
      finding.first_time_us = capacity.first;
      finding.last_time_us = capacity.last;
      // The forgotten device addresses are mentioned only when there are any.
      finding.text = "The analysis could not track " + std::to_string(capacity.count) +
                     " items because a table was full (" + std::to_string(untracked_frames) +
                     " frames of new stations beyond " + std::to_string(options.max_stations) + ", " +
                     std::to_string(untracked_requests) + " requests beyond " +
                     std::to_string(options.max_open_transactions) + " open transactions, " +
                     std::to_string(untracked_other) + " announcements or broadcasts" +
                     (forgotten_device_addresses == 0
                          ? std::string()
                          : ", " + std::to_string(forgotten_device_addresses) +
                                " device addresses the device filter forgot") +
                     ").";
      break;
    default:
      StationWords(static_cast<StationIndex>(raising.subject_a), finding);
      break;
  }
  return finding;
}

// Lists every announcing station. For a duplicate network, the instances are those of the
// announcing routers whose device is known. The first time is when a second station first
// announced, and the last is the latest announcement.
void NetworkAnalysis::State::DuplicateWords(const Announcements& announcements, std::uint64_t key, Finding& finding) const {
  std::string who;
  for (StationIndex index : announcements.stations()) {
    if (finding.check == Check::kDuplicateNetwork && stations[index].device) {
      finding.instances.push_back(stations[index].device->instance);
    }
    who += (who.empty() ? "" : ", ") + StationText(stations[index].address);
  }
  finding.first_time_us = *announcements.duplicated_at;
  finding.last_time_us = announcements.span.last;
  if (finding.check == Check::kDuplicateInstance) {
    // For a duplicate instance, the only instance is the duplicated one itself.
    finding.instances = {static_cast<std::uint32_t>(key)};
    finding.text = "Device instance " + std::to_string(key) + " is announced by " +
                   std::to_string(announcements.station_count) + " stations: " + who + ".";
  } else {
    finding.text = "Network " + std::to_string(key) + " is announced by " +
                   std::to_string(announcements.station_count) + " routers: " + who + ".";
  }
}

void NetworkAnalysis::State::StationWords(StationIndex index, Finding& finding) const {
  const Station& station = stations[index];
  const StationDetail& s = station.Seen();
  // Stations of unknown device leave the instances empty.
  if (station.device) finding.instances = {station.device->instance};
  const std::string who = Who(index);
  const std::uint64_t n = finding.count;
  switch (finding.check) {
    case Check::kUnansweredRequests: {
      // For example, 3 unanswered and 9 answered give "left 3 of 12 requests unanswered (25%)".
      // The timeout is truncated to whole seconds, so 3.5 s shows as 3 s.
      const std::uint64_t decided = station.answered + n;
      finding.text = who + " left " + std::to_string(n) + " of " + std::to_string(decided) +
                     " requests unanswered (" +
                     std::to_string(static_cast<int>(std::lround(UnansweredShare(station) * 100))) + "%) within " +
                     std::to_string(options.apdu_timeout_us / 1'000'000) + " s.";
      break;
    }
    case Check::kRequestRetries:
      finding.text = Plural(n, "request", "requests") + " to " + who + " had to be sent again before an answer came.";
      break;
    case Check::kSlowResponses: {
      // A slow-responses finding is raised only when SlowResponses returned times, so the times
      // are computed again here from the same station.
      const ResponseTimes times = *SlowResponses(station);
      finding.text = who + " answers slowly: 95% of its " + std::to_string(times.count) + " answers within " +
                     Milliseconds(*times.p95_ms) + " ms (median " + Milliseconds(*times.median_ms) + " ms), " +
                     std::to_string(n) + " slower than " + std::to_string(options.slow_ms) + " ms.";
      break;
    }
    case Check::kRejects:
      // Uses the reasons the station tallied; reasons not itemised in the list appear as "of other
      // kinds".
      finding.text = SentText(who, n, "Reject", "Rejects", ListText(s.rejects, n, RejectReasonName));
      break;
    case Check::kAborts:
      finding.text = SentText(who, n, "Abort", "Aborts", ListText(s.aborts, n, AbortReasonName));
      break;
    case Check::kErrors:
      finding.text = SentText(who, n, "Error", "Errors",
                              ListText(s.errors, n, [](const std::pair<std::uint32_t, std::uint32_t>& pair) {
                                return ErrorClassName(pair.first) + "/" + ErrorCodeName(pair.second);
                              }));
      break;
    case Check::kGlobalWhoIs:
      finding.text = who + " sent " + std::to_string(n) + " Who-Is without a range, more than 10 within 60 s.";
      break;
    case Check::kRouterBusy:
      finding.text = SentText(who, n, "Router-Busy-To-Network message", "Router-Busy-To-Network messages");
      break;
    case Check::kNetworkRejects:
      finding.text = SentText(who, n, "Reject-Message-To-Network", "Reject-Message-To-Network messages",
                              ListText(s.network_rejects, n, [](const std::pair<std::uint8_t, std::uint16_t>& pair) {
                                return NetworkRejectReasonName(pair.first) + " for network " +
                                       std::to_string(pair.second);
                              }));
      break;
    case Check::kLowHopCount:
      finding.text = Plural(n, "routed NPDU", "routed NPDUs") + " from " + who +
                     " arrived with a hop count below 10 (lowest " + std::to_string(s.lowest_hop_count) + ").";
      break;
    case Check::kBvlcNak:
      finding.text = SentText(who, n, "BVLC-Result NAK", "BVLC-Result NAKs", ListText(s.bvlc_naks, n, BvlcResultName));
      break;
    default:
      break;
  }
}

}  // namespace talvik
