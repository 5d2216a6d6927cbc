// Raising findings: every finding the state holds, judged and ordered
// without words.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/analysis_state.h"

namespace talvik {

namespace {

// The check each kind of station event raises.
inline constexpr std::array<Check, kEventKinds> kStationChecks{
    Check::kUnansweredRequests, Check::kRequestRetries, Check::kSlowResponses, Check::kRejects,
    Check::kAborts,             Check::kErrors,         Check::kGlobalWhoIs,   Check::kRouterBusy,
    Check::kNetworkRejects,     Check::kLowHopCount,    Check::kBvlcNak,
};

}  // namespace

// Every raising starts with its check's row severity; only StationRaisings later lowers it, for
// unanswered requests below the error share.
NetworkAnalysis::State::Raising NetworkAnalysis::State::Raised(Check check, std::uint64_t count,
                                                               std::uint64_t subject_a, std::uint64_t subject_b) {
  return {check, RowOf(check).severity, count, subject_a, subject_b};
}

// Gathers every raising in ForEachRaising's order (stations by index, then instances, networks,
// BBMD pairs, capacity), unsorted; the callers sort it with Worse.
std::vector<NetworkAnalysis::State::Raising> NetworkAnalysis::State::Raisings() const {
  std::vector<Raising> out;
  // Room for one a station and subject: pages not filled are never
  // touched, and the records are not moved about while they are gathered.
  out.reserve(stations.size() + instances.size() + networks.size() + doubled_broadcasts.size() + 1);
  ForEachRaising([&out](const Raising& raising) { out.push_back(raising); });
  return out;
}

// Counts the same raisings as Raisings without storing any of them.
std::uint64_t NetworkAnalysis::State::RaisingCount() const {
  std::uint64_t count = 0;
  ForEachRaising([&count](const Raising&) { ++count; });
  return count;
}

// Walks every raising once and hands each to visit by value. Its pointers (announcements, span)
// point into the state, so they stay valid only while the state is unchanged.
template <typename Visit>
void NetworkAnalysis::State::ForEachRaising(Visit visit) const {
  for (StationIndex index = 0; index < stations.size(); ++index) StationRaisings(index, visit);
  instances.ForEach([&visit](std::uint32_t instance, const Announcements& announcements) {
    // One station announcing an instance is normal; a finding needs a second station, and its
    // count is the number of announcing stations.
    if (announcements.station_count >= 2) {
      Raising raising = Raised(Check::kDuplicateInstance, announcements.station_count, instance);
      raising.announcements = &announcements;
      visit(raising);
    }
  });
  networks.ForEach([&visit](std::uint16_t network, const Announcements& announcements) {
    if (announcements.station_count >= 2) {
      Raising raising = Raised(Check::kDuplicateNetwork, announcements.station_count, network);
      raising.announcements = &announcements;
      visit(raising);
    }
  });
  // Each pair of BBMDs whose forwarded broadcasts arrived doubled is one finding, with both
  // stations named and the pair as its two subjects.
  for (const auto& [pair, span] : doubled_broadcasts) {
    Raising raising = Raised(Check::kDuplicateBbmd, span.count, pair.first, pair.second);
    raising.named = {pair.first, pair.second};
    raising.named_count = 2;
    raising.span = &span;
    visit(raising);
  }
  // Capacity is one finding for the whole analysis, so it has no station and is raised with
  // Raised's default subjects.
  if (capacity.count > 0) visit(Raised(Check::kAnalysisCapacity, capacity.count));
}

template <typename Visit>
void NetworkAnalysis::State::StationRaisings(StationIndex index, Visit& visit) const {
  const Station& station = stations[index];
  // A station's findings take its index as subject_a; StationWords later reads it back from there.
  auto raise = [&](Check check, Severity severity, const EventSpan& span) {
    Raising raising = Raised(check, span.count, index);
    raising.severity = severity;
    raising.named = {index};
    raising.named_count = 1;
    raising.span = &span;
    visit(raising);
  };
  // An event kind with a zero count raises nothing.
  station.events.ForEach([&](StationEvent kind, const EventSpan& span) {
    // Slow answers are judged on the response times as a whole, below.
    if (kind == kEventSlowAnswers || span.count == 0) return;
    // kStationChecks is indexed by the event kind, so its order must match the order of the
    // StationEvent kinds.
    const Check check = kStationChecks[kind];
    Severity severity = RowOf(check).severity;
    // For example, 3 unanswered and 9 answered give a share of 3 / 12 = 0.25. That share keeps the
    // error severity; a share below kUnansweredErrorShare becomes a warning.
    if (kind == kEventUnanswered && UnansweredShare(station) < kUnansweredErrorShare) severity = Severity::kWarning;
    raise(check, severity, span);
  });
  // Raised only when enough answers were timed and their 95th percentile is over slow_ms; the
  // count is still that of the slow-answers span.
  if (SlowResponses(station)) {
    raise(Check::kSlowResponses, RowOf(Check::kSlowResponses).severity, station.events.Of(kEventSlowAnswers));
  }
}

// Reached only for a station with at least one unanswered request, so the divisor, answered plus
// unanswered, is never zero.
double NetworkAnalysis::State::UnansweredShare(const Station& station) {
  const std::uint64_t unanswered = station.events.Of(kEventUnanswered).count;
  return static_cast<double>(unanswered) / static_cast<double>(station.answered + unanswered);
}

std::optional<ResponseTimes> NetworkAnalysis::State::SlowResponses(const Station& station) const {
  const ResponseTimeRecorder& response = station.Seen().Responses();
  // Too few answers give no percentile worth judging, so no finding.
  if (response.count() < kSlowMinimumAnswers) return std::nullopt;
  ResponseTimes times = response.Summary();
  if (*times.p95_ms <= static_cast<double>(options.slow_ms)) return std::nullopt;
  return times;
}

// A strict ordering: true when a belongs before b. The severity enum lists the worst first, larger
// counts come first, and the Check order breaks ties. Then come the named stations' addresses,
// compared element by element, and last subject_a.
bool NetworkAnalysis::State::Worse(const Raising& a, const Raising& b) const {
  if (a.severity != b.severity) return a.severity < b.severity;
  if (a.count != b.count) return a.count > b.count;
  if (a.check != b.check) return a.check < b.check;
  const std::span<const StationIndex> a_named = a.Named();
  const std::span<const StationIndex> b_named = b.Named();
  const auto order = std::lexicographical_compare_three_way(
      a_named.begin(), a_named.end(), b_named.begin(), b_named.end(),
      [this](StationIndex x, StationIndex y) { return stations[x].address <=> stations[y].address; });
  if (order != 0) return order < 0;
  return a.subject_a < b.subject_a;
}

// Fills report.findings with at most `most` findings, worst first. A limit of SIZE_MAX means no
// limit and no omitted counts.
void NetworkAnalysis::State::AddFindings(std::size_t most, AnalysisReport& report) const {
  const auto worse = [this](const Raising& a, const Raising& b) { return Worse(a, b); };
  std::vector<Raising> shown;
  if (most == std::numeric_limits<std::size_t>::max()) {
    shown = Raisings();
    std::sort(shown.begin(), shown.end(), worse);
  } else {
    // The worst so far as a heap whose top is the least bad of them: a
    // large site's tens of thousands of findings are judged one at a
    // time rather than gathered, and the rest are only counted.
    std::array<std::uint64_t, 3> all{};
    ForEachRaising([&](const Raising& raising) {
      ++all[static_cast<std::size_t>(raising.severity)];
      if (shown.size() < most) {
        shown.push_back(raising);
        std::push_heap(shown.begin(), shown.end(), worse);
      } else if (most > 0 && worse(raising, shown.front())) {
        std::pop_heap(shown.begin(), shown.end(), worse);
        shown.back() = raising;
        std::push_heap(shown.begin(), shown.end(), worse);
      }
    });
    // sort_heap leaves the kept findings in Worse order, worst first.
    std::sort_heap(shown.begin(), shown.end(), worse);
    // What remains is the omitted count for each severity. For example, 5 errors with 3 shown
    // leave 2 omitted.
    for (const Raising& raising : shown) --all[static_cast<std::size_t>(raising.severity)];
    report.omitted.findings = all;
  }
  report.findings.reserve(shown.size());
  for (const Raising& raising : shown) report.findings.push_back(Words(raising));
}

std::vector<Finding> NetworkAnalysis::TakeNewFindings() {
  std::vector<Finding> fresh;
  State& state = *state_;
  // Raisings are built only when may_raise has been set since the last call; the flag is cleared
  // at once.
  if (!state.may_raise) return fresh;
  state.may_raise = false;
  std::vector<State::Raising> raisings = state.Raisings();
  // told remembers each (check, subject_a, subject_b) already returned. A subject is returned
  // once, even if its count later grows.
  std::erase_if(raisings, [&state](const State::Raising& raising) {
    return !state.told.emplace(raising.check, raising.subject_a, raising.subject_b).second;
  });
  std::sort(raisings.begin(), raisings.end(),
            [&state](const State::Raising& a, const State::Raising& b) { return state.Worse(a, b); });
  for (const State::Raising& raising : raisings) fresh.push_back(state.Words(raising));
  return fresh;
}

}  // namespace talvik
