// What the analysis keeps of one station: its counts, laid out by cache
// line, the spans of its events and, made when first needed, its detail.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/analysis_snapshot.h"
#include "analysis/response_times.h"
#include "bacnet/station_address.h"

namespace talvik {

inline constexpr std::size_t kWhoIsStormSize = 11;  // more than 10 within the window
// Detail lists kept per station or subject (reasons, codes, announcing
// stations): longer ones are counted but not itemised.
inline constexpr std::size_t kMaxListed = 32;

using StationIndex = std::uint32_t;
inline constexpr StationIndex kNoStation = std::numeric_limits<StationIndex>::max();

// Count, first and last capture time of one kind of event.
struct EventSpan {
  std::uint64_t count = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;

  void Add(std::int64_t time_us, std::uint64_t n = 1) {
    if (count == 0 || time_us < first) first = time_us;
    if (count == 0 || time_us > last) last = time_us;
    count += n;
  }
};

// The per-station events that become findings.
enum StationEvent : std::uint8_t {
  kEventUnanswered,
  kEventRetriesReceived,
  kEventSlowAnswers,
  kEventRejectsSent,
  kEventAbortsSent,
  kEventErrorsSent,
  kEventGlobalWhoIs,
  kEventRouterBusy,
  kEventNetworkRejects,
  kEventLowHopCount,
  kEventBvlcNak,
  kEventKinds,
};

// A small counted list: at most kMaxListed distinct keys, then only the total grows.
template <typename Key>
struct CountedList {
  std::vector<std::pair<Key, std::uint64_t>> items;

  void Add(const Key& key) {
    for (auto& item : items) {
      if (item.first == key) {
        ++item.second;
        return;
      }
    }
    if (items.size() < kMaxListed) items.emplace_back(key, 1);
  }
  // Most first, ties by key.
  std::vector<std::pair<Key, std::uint64_t>> Sorted() const {
    auto sorted = items;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return sorted;
  }
};

// The latest global Who-Is times of a station (a ring), and whether each is
// counted in a storm.
struct WhoIsRing {
  std::array<std::int64_t, kWhoIsStormSize - 1> times{};
  std::array<bool, kWhoIsStormSize - 1> counted{};
  std::size_t next = 0;
  std::size_t seen = 0;
};

// What a station did wrong and how fast it answered, beyond the counts of
// its events: most stations never need it, so it is made when first needed
// and a quiet station stays small. Its larger parts are made only for the
// stations that need them (Who-Is senders, servers with answers): a flood
// of stations that send one Error each then costs a small record apiece.
struct StationDetail {
  CountedList<std::pair<std::uint32_t, std::uint32_t>> errors;  // class, code
  CountedList<std::uint8_t> rejects;
  CountedList<std::uint8_t> aborts;
  CountedList<std::pair<std::uint8_t, std::uint16_t>> network_rejects;  // reason, network
  CountedList<std::uint16_t> bvlc_naks;
  std::uint32_t lowest_hop_count = 255;

  WhoIsRing& WhoIs() {
    if (!who_is) who_is = std::make_unique<WhoIsRing>();
    return *who_is;
  }
  ResponseTimeRecorder& Response() {
    if (!response) response = std::make_unique<ResponseTimeRecorder>();
    return *response;
  }
  // For reading: a station without answers reads as none.
  const ResponseTimeRecorder& Responses() const {
    static const ResponseTimeRecorder kNone;
    return response ? *response : kNone;
  }

 private:
  std::unique_ptr<WhoIsRing> who_is;
  std::unique_ptr<ResponseTimeRecorder> response;
};

// The kinds of event a station had, each with its span. A station has few
// kinds, and most troubled stations one (a server leaving requests
// unanswered): the first kind sits inline, so it costs neither an
// allocation nor a further cache miss when it comes again.
class StationEvents {
 public:
  EventSpan& operator[](StationEvent kind) {
    if (first_.kind == kind) return first_.span;
    if (first_.kind == kEventKinds) {
      first_.kind = kind;
      return first_.span;
    }
    for (Item& item : more_) {
      if (item.kind == kind) return item.span;
    }
    return more_.emplace_back(Item{kind, {}}).span;
  }
  // A kind the station never had reads as an empty span.
  const EventSpan& Of(StationEvent kind) const {
    static const EventSpan kNone;
    if (first_.kind == kind) return first_.span;
    for (const Item& item : more_) {
      if (item.kind == kind) return item.span;
    }
    return kNone;
  }
  // visit(kind, span) for each kind the station had.
  template <typename Visit>
  void ForEach(Visit visit) const {
    if (first_.kind != kEventKinds) visit(first_.kind, first_.span);
    for (const Item& item : more_) visit(item.kind, item.span);
  }

 private:
  struct Item {
    StationEvent kind = kEventKinds;  // none yet
    EventSpan span;
  };
  Item first_;
  std::vector<Item> more_;
};

// Laid out by cache line, as a large site's stations are mostly out of the
// cache: the first holds what nearly every frame of a station reads (its
// address, frames and last time sent, requests received and sent), the
// second the other counts and its B/IP address, the third its events and
// detail, the fourth what a device announced.
struct alignas(64) Station {
  StationAddress address;
  std::uint64_t frames_sent = 0;
  std::int64_t last_seen_us = 0;  // of the latest frame sent, once frames_sent is above 0
  std::uint64_t requests_received = 0;
  std::uint64_t requests_sent = 0;

  std::uint64_t retries_sent = 0;
  std::uint64_t answered = 0;
  std::uint64_t simple_acks_sent = 0;
  std::uint64_t complex_acks_sent = 0;
  std::uint64_t errors_sent = 0;
  std::uint64_t rejects_sent = 0;
  std::uint64_t aborts_sent = 0;
  BipAddress bip;

  StationEvents events;

  StationDetail& Detail() {
    if (!detail) detail = std::make_unique<StationDetail>();
    return *detail;
  }
  // For reading: a station without detail reads as an empty one.
  const StationDetail& Seen() const {
    static const StationDetail kNothing;
    return detail ? *detail : kNothing;
  }

 private:
  std::unique_ptr<StationDetail> detail;  // beside the events: the findings read both

 public:
  std::optional<DeviceInfo> device;
};

}  // namespace talvik
