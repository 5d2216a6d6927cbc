// Building the snapshot: the stations' figures and the report's parts.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "analysis/analysis_state.h"

namespace talvik {

// With no limit, every station in address order; otherwise only stations in the device table
// compete, the `most` that MoreTroubleFirst ranks highest are kept, and the rest are counted as
// omitted.
void NetworkAnalysis::State::AddStations(std::size_t most, AnalysisReport& report) const {
  if (most == std::numeric_limits<std::size_t>::max()) {
    report.stations.reserve(stations.size());
    for (StationIndex index : ByAddress()) report.stations.push_back(StationFigures(stations[index]));
    return;
  }
  // The best rows so far as a heap whose top is the least of them; one
  // station's figures at a time are made to judge it.
  const auto less_trouble_last = [](const StationReport& a, const StationReport& b) { return MoreTroubleFirst(a, b); };
  std::vector<StationReport>& rows = report.stations;
  std::uint64_t in_table = 0;
  StationReport figures;
  // One StationReport is refilled for each station, so its lists are cleared in FillFigures rather
  // than made anew.
  for (StationIndex index = 0; index < stations.size(); ++index) {
    FillFigures(stations[index], figures);
    if (!InDeviceTable(figures)) {
      ++report.omitted.other_stations;
      continue;
    }
    ++in_table;
    if (rows.size() < most) {
      rows.push_back(figures);
      std::push_heap(rows.begin(), rows.end(), less_trouble_last);
    } else if (most > 0 && MoreTroubleFirst(figures, rows.front())) {
      std::pop_heap(rows.begin(), rows.end(), less_trouble_last);
      rows.back() = figures;
      std::push_heap(rows.begin(), rows.end(), less_trouble_last);
    }
  }
  // Eligible stations minus those kept, e.g. 120 in the table with 50 rows gives 50 kept and 70
  // omitted.
  report.omitted.device_rows = in_table - rows.size();
  // The kept rows are finally sorted by address, not by trouble.
  std::sort(rows.begin(), rows.end(),
            [](const StationReport& a, const StationReport& b) { return a.address < b.address; });
}

// Packs routed (1 bit), network (16), MAC length (8), four MAC octets and the top 7 bits of the
// fifth into one 64-bit key, so that most comparisons are of integers.
std::vector<StationIndex> NetworkAnalysis::State::ByAddress() const {
  struct Sorting {
    std::uint64_t key;
    StationIndex index;
  };
  std::vector<Sorting> sorting(stations.size());
  for (StationIndex index = 0; index < sorting.size(); ++index) {
    const StationAddress& a = stations[index].address;
    std::uint64_t key =
        std::uint64_t{a.routed} << 63 | std::uint64_t{a.network} << 47 | std::uint64_t{a.mac_length} << 39;
    key |= std::uint64_t{a.mac[0]} << 31 | std::uint64_t{a.mac[1]} << 23 | std::uint64_t{a.mac[2]} << 15 |
           std::uint64_t{a.mac[3]} << 7 | std::uint64_t{a.mac[4]} >> 1;
    sorting[index] = {key, index};
  }
  std::sort(sorting.begin(), sorting.end(), [this](const Sorting& a, const Sorting& b) {
    if (a.key != b.key) return a.key < b.key;
    // Equal keys fall back to the full address comparison, which sees the octets the key leaves
    // out.
    return stations[a.index].address < stations[b.index].address;
  });
  std::vector<StationIndex> order(sorting.size());
  for (std::size_t i = 0; i < sorting.size(); ++i) order[i] = sorting[i].index;
  return order;
}

StationReport NetworkAnalysis::State::StationFigures(const Station& s) const {
  StationReport report;
  FillFigures(s, report);
  return report;
}

void NetworkAnalysis::State::FillFigures(const Station& s, StationReport& report) const {
  report.address = s.address;
  report.bip = s.bip;
  report.device = s.device;
  report.frames_sent = s.frames_sent;
  // A station seen only as a receiver has never sent, so it has no last-seen time.
  report.last_seen_us = s.frames_sent > 0 ? std::optional(s.last_seen_us) : std::nullopt;
  report.requests_sent = s.requests_sent;
  report.retries_sent = s.retries_sent;
  report.requests_received = s.requests_received;
  report.retries_received = s.events.Of(kEventRetriesReceived).count;
  report.answered = s.answered;
  report.unanswered = s.events.Of(kEventUnanswered).count;
  report.simple_acks_sent = s.simple_acks_sent;
  report.complex_acks_sent = s.complex_acks_sent;
  report.errors_sent = s.errors_sent;
  report.rejects_sent = s.rejects_sent;
  report.aborts_sent = s.aborts_sent;
  // Cleared because AddStations reuses one report across stations.
  report.errors.clear();
  report.rejects.clear();
  report.aborts.clear();
  for (const auto& [pair, count] : s.Seen().errors.Sorted()) report.errors.push_back({pair.first, pair.second, count});
  for (const auto& [reason, count] : s.Seen().rejects.Sorted()) report.rejects.push_back({reason, count});
  for (const auto& [reason, count] : s.Seen().aborts.Sorted()) report.aborts.push_back({reason, count});
  report.response = s.Seen().Responses().Summary();
}

AnalysisReport NetworkAnalysis::Report(const ReportLimits& limits) const {
  const State& state = *state_;
  AnalysisReport report;
  report.first_time_us = state.first_time_us;
  report.last_time_us = state.last_time_us;
  report.frames = state.frames;
  report.bacnet_frames = state.bacnet_frames;
  report.open_transactions = state.open.size();
  // Stations and findings are computed at call time, each within its limit from limits.
  state.AddStations(limits.stations, report);
  state.AddFindings(limits.findings, report);
  return report;
}

AnalysisCounts NetworkAnalysis::Counts() const {
  // The device count and RaisingCount, without building a report.
  return {state_->devices, state_->RaisingCount()};
}

}  // namespace talvik
