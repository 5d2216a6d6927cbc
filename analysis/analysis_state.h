// The state of a network analysis, shared by the files of its jobs: the
// ingest (network_analysis.cpp), raising findings (finding_raising.cpp),
// wording them (finding_words.cpp) and building the snapshot
// (snapshot_building.cpp). Private to analysis/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/analysis_tables.h"
#include "analysis/network_analysis.h"
#include "analysis/station_record.h"

namespace talvik {

inline constexpr double kUnansweredErrorShare = 0.20;
inline constexpr std::uint64_t kSlowMinimumAnswers = 5;

struct NetworkAnalysis::State {
  explicit State(const AnalysisOptions& analysis_options)
      : options(analysis_options), stations(analysis_options.max_stations) {}

  AnalysisOptions options;
  std::optional<std::int64_t> first_time_us;
  std::optional<std::int64_t> last_time_us;
  std::uint64_t frames = 0;
  std::uint64_t bacnet_frames = 0;
  std::uint64_t devices = 0;  // stations that sent an I-Am

  StationStore stations;

  OpenTransactions open;

  AnnouncementTable<std::uint32_t> instances;
  AnnouncementTable<std::uint16_t> networks;

  // Forwarded broadcasts of the last second.
  RecentBroadcasts broadcasts;
  std::map<std::pair<StationIndex, StationIndex>, EventSpan> doubled_broadcasts;  // BBMD pair

  // What full tables could not track.
  std::uint64_t untracked_frames = 0;
  std::uint64_t untracked_requests = 0;
  std::uint64_t untracked_other = 0;  // announcements and forwarded broadcasts
  std::uint64_t forgotten_device_addresses = 0;  // by the device filter, not here
  EventSpan capacity;

  std::set<std::tuple<Check, std::uint64_t, std::uint64_t>> told;

  // ---- Ingest (network_analysis.cpp) ----

  bool IsBacnet(const FrameFacts& facts) const;

  // Whether a finding may have come up since TakeNewFindings last looked:
  // a check's first event for its subject, a second announcer, a slow answer.
  bool may_raise = false;

  void Raise(EventSpan& span, std::int64_t time_us);

  void NoteUntracked(std::uint64_t& counter, std::int64_t now);
  // The station, made when new; kNoStation when the table is full.
  StationIndex FindOrAdd(const StationAddress& address, const BipAddress& bip);

  void ExpireTransactions(std::int64_t now);

  void Observe(const FrameFacts& facts, std::int64_t now);

  void ObserveForwarded(const FrameFacts& facts, std::int64_t now);

  template <typename Key>
  void Announce(AnnouncementTable<Key>& table, Key key, StationIndex sender, std::int64_t now);

  void ObserveNetworkMessage(const FrameFacts& facts, StationIndex sender, std::int64_t now);

  void ObserveWhoIs(Station& station, std::int64_t now);

  void ObserveApdu(const FrameFacts& facts, StationIndex sender, std::int64_t now);

  void ObserveRequest(const FrameFacts& facts, StationIndex client, bool later_segment, std::int64_t now);

  // Moves an open transaction's latest sending to now; false when none is open.
  bool Refresh(const TransactionKey& key, std::int64_t now);

  // The slot of the open transaction an answer or a client Abort belongs to, or kNotOpen.
  std::size_t FindOpen(const FrameFacts& facts, StationIndex from, bool from_server) const;

  void CloseByClient(const FrameFacts& facts, StationIndex client);

  void ObserveAnswer(const FrameFacts& facts, StationIndex server, std::int64_t now);

  // ---- Raising findings (finding_raising.cpp) ----

  // A finding before its words: what orders it, what makes it one finding
  // (its check and subject), the stations it names and where its figures
  // are. Words are made only for the findings a view shows or a live run
  // tells; a large site has tens of thousands.
  struct Raising {
    Check check = Check::kAnalysisCapacity;
    Severity severity = Severity::kWarning;
    std::uint64_t count = 0;
    std::uint64_t subject_a = 0;  // a station, an instance, a network, the first BBMD
    std::uint64_t subject_b = 0;  // the second BBMD
    std::array<StationIndex, 2> named{};
    std::uint8_t named_count = 0;
    const EventSpan* span = nullptr;                  // a station's event, doubled broadcasts
    const Announcements* announcements = nullptr;     // a duplicate

    std::span<const StationIndex> Named() const {
      if (announcements) return announcements->stations();
      return {named.data(), named_count};
    }
  };

  // A finding of `check` with the severity of its row.
  static Raising Raised(Check check, std::uint64_t count, std::uint64_t subject_a = 0, std::uint64_t subject_b = 0);

  // Every finding as the state stands, in no order.
  std::vector<Raising> Raisings() const;

  // How many findings there are, without gathering them.
  std::uint64_t RaisingCount() const;

  // visit(raising) for every finding as the state stands, in no order.
  template <typename Visit>
  void ForEachRaising(Visit visit) const;

  template <typename Visit>
  void StationRaisings(StationIndex index, Visit& visit) const;

  // Of the requests a server answered or left unanswered, the share left.
  static double UnansweredShare(const Station& station);

  // The response times of a station with enough answers to judge, when its
  // 95th percentile is slower than slow_ms.
  std::optional<ResponseTimes> SlowResponses(const Station& station) const;

  // Worst first: severity, then the larger count, then the order of Check,
  // then the stations named, then the subject.
  bool Worse(const Raising& a, const Raising& b) const;

  // The findings of a report: the `most` worst with their words, the rest counted.
  void AddFindings(std::size_t most, AnalysisReport& report) const;

  // ---- Wording findings (finding_words.cpp) ----

  std::string Who(StationIndex index) const;

  Finding Words(const Raising& raising) const;

  void DuplicateWords(const Announcements& announcements, std::uint64_t key, Finding& finding) const;

  void StationWords(StationIndex index, Finding& finding) const;

  // ---- Building the snapshot (snapshot_building.cpp) ----

  // The stations of a report, by address: all of them, or the `most`
  // device-table rows MoreTroubleFirst puts first, the rest counted.
  void AddStations(std::size_t most, AnalysisReport& report) const;

  // Every station's index, in the order of their addresses. Sorted as
  // indexes, by a key that orders as the address does as far as its 64 bits
  // reach.
  std::vector<StationIndex> ByAddress() const;

  StationReport StationFigures(const Station& s) const;

  // Fills `report` from the station, reusing its lists' room.
  void FillFigures(const Station& s, StationReport& report) const;
};

}  // namespace talvik
