/*
 * Feeds each captured frame through a bounded health analysis held in a separately allocated
 * State. Observe first expires timed-out transactions by capture time, then, for BACnet/IP frames
 * only, finds or adds the sending station and records BVLC NAKs, low hop counts, broadcasts
 * forwarded by two BBMDs, router announcements, I-Am duplicates, global Who-Is storms and
 * confirmed-request transactions with their response times. Each table has a fixed bound; anything
 * a full table cannot hold goes through NoteUntracked into a counter and the capacity span. Raise
 * sets may_raise when a span gets its first event, and ObserveAnswer also sets it for slow answers
 * and at the count needed to judge them.
 */
#include "analysis/network_analysis.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "analysis/analysis_state.h"
#include "bacnet/apdu_codes.h"

namespace talvik {

namespace {

// Abort's first octet, bit 0: sent by the server.
inline constexpr std::uint8_t kAbortFromServer = 0x01;

// A global Who-Is within this span of the ring's oldest recorded one makes the whole ring a storm.
inline constexpr std::int64_t kWhoIsWindowUs = 60'000'000;
// How long a forwarded broadcast is remembered, so that the same NPDU forwarded again by a second
// BBMD is recognised.
inline constexpr std::int64_t kBbmdWindowUs = 1'000'000;
// Hop counts below this raise the low-hop-count event; 9 does, 10 does not.
inline constexpr std::uint32_t kLowHopCount = 10;

// The standard library's string hash: eight octets at a time, where a
// segmented NPDU has over a thousand.
std::uint64_t HashOctets(std::span<const std::uint8_t> octets) {
  // The octets are viewed as chars, not copied, so only the hash function's cost depends on the
  // NPDU's length.
  return std::hash<std::string_view>{}({reinterpret_cast<const char*>(octets.data()), octets.size()});
}

}  // namespace

// The moved-from object's state_ is null afterwards, so it may only be destroyed or assigned to.
NetworkAnalysis::NetworkAnalysis(const AnalysisOptions& options) : state_(std::make_unique<State>(options)) {}
NetworkAnalysis::~NetworkAnalysis() = default;
NetworkAnalysis::NetworkAnalysis(NetworkAnalysis&&) noexcept = default;
NetworkAnalysis& NetworkAnalysis::operator=(NetworkAnalysis&&) noexcept = default;

void NetworkAnalysis::Observe(const FrameFacts& facts, std::int64_t capture_time_us) {
  state_->Observe(facts, capture_time_us);
}

// A forgotten device address is counted and raises the capacity span like any other overflow.
void NetworkAnalysis::OnDeviceAddressForgotten(std::int64_t capture_time_us) {
  state_->NoteUntracked(state_->forgotten_device_addresses, capture_time_us);
}

// Only expires transactions; frames and first/last capture times are not touched.
void NetworkAnalysis::AdvanceTo(std::int64_t capture_time_us) { state_->ExpireTransactions(capture_time_us); }

const AnalysisOptions& NetworkAnalysis::options() const { return state_->options; }

// The ingest's member functions are inline, as they were inside the class:
// the compiler folds the per-frame path as it did then.

inline bool NetworkAnalysis::State::IsBacnet(const FrameFacts& facts) const {
  // All three header facts must be present; with a port set, either UDP end may use it, e.g. a
  // reply from 47808 to an ephemeral port counts.
  if (!facts.udp || !facts.bvlc || !facts.bip) return false;
  if (!options.bip_port) return true;
  return facts.source.port == *options.bip_port || facts.destination.port == *options.bip_port;
}

// Only a span's first event sets may_raise: a subject becomes a possible finding once, later
// events only extend its span.
inline void NetworkAnalysis::State::Raise(EventSpan& span, std::int64_t time_us) {
  if (span.count == 0) may_raise = true;
  span.Add(time_us);
}

inline void NetworkAnalysis::State::NoteUntracked(std::uint64_t& counter, std::int64_t now) {
  ++counter;
  Raise(capacity, now);
}

// The hash is computed once and serves both the lookup and the insertion; when the table is full,
// kNoStation is returned and the caller counts the frame as untracked.
inline StationIndex NetworkAnalysis::State::FindOrAdd(const StationAddress& address, const BipAddress& bip) {
  const std::uint64_t hash = AddressHash(address);
  if (const StationIndex found = stations.Find(address, hash); found != kNoStation) {
    if (address.routed) stations[found].bip = bip;  // the router it came through last
    return found;
  }
  if (stations.size() >= stations.capacity()) return kNoStation;
  return stations.Add(address, hash, bip);
}

// An expired transaction raises unanswered on its server at its latest sending time, not at now:
// sent at 5 s with a 10 s timeout and noticed at 16 s, the event is dated 5 s.
inline void NetworkAnalysis::State::ExpireTransactions(std::int64_t now) {
  open.Expire(now, options.apdu_timeout_us, [this](const TransactionKey& key, std::int64_t latest_sending_us) {
    Raise(stations[key.server].events[kEventUnanswered], latest_sending_us);
  });
}

// Every frame counts and moves time forward, BACnet or not; min/max keep the bounds right when
// capture times go backwards.
inline void NetworkAnalysis::State::Observe(const FrameFacts& facts, std::int64_t now) {
  ++frames;
  if (!first_time_us || now < *first_time_us) first_time_us = now;
  if (!last_time_us || now > *last_time_us) last_time_us = now;
  // Expiring before the BACnet test lets non-BACnet traffic time transactions out too.
  ExpireTransactions(now);
  if (!IsBacnet(facts)) return;
  ++bacnet_frames;

  const StationAddress sender_address = SenderStation(facts);
  // A routed sender's B/IP address is its router, the UDP source; a local one uses the B/IP
  // sender, which for a Forwarded-NPDU is the originator.
  const StationIndex sender = FindOrAdd(sender_address, sender_address.routed ? facts.source : facts.bip_sender());
  if (sender == kNoStation) {
    NoteUntracked(untracked_frames, now);
    return;
  }
  Station& station = stations[sender];
  ++station.frames_sent;
  // The first frame always sets last_seen_us; afterwards it only moves forward, so an out-of-order
  // earlier frame leaves it alone.
  if (station.frames_sent == 1 || now > station.last_seen_us) station.last_seen_us = now;

  if (facts.bvlc_function == bvlc::kResult && facts.bvlc_result.present &&
      facts.bvlc_result.value != bvlc::kResultSuccessful) {
    Raise(station.events[kEventBvlcNak], now);
    station.Detail().bvlc_naks.Add(static_cast<std::uint16_t>(facts.bvlc_result.value));
  }
  // Hop count, network messages and the APDU all come from the NPCI, so nothing past here is used
  // when it did not parse.
  if (facts.npci != NpciStatus::kOk) return;

  if (facts.hop_count.present && facts.hop_count.value < kLowHopCount) {
    StationDetail& detail = station.Detail();
    Raise(station.events[kEventLowHopCount], now);
    detail.lowest_hop_count = std::min(detail.lowest_hop_count, facts.hop_count.value);
  }
  // Only forwarded broadcasts are checked for doubling; a forwarded NPDU with a receiver station
  // is not.
  if (facts.forwarded && ReceiverStation(facts) == std::nullopt) ObserveForwarded(facts, now);
  if (facts.network_message) ObserveNetworkMessage(facts, sender, now);
  if (facts.apdu) ObserveApdu(facts, sender, now);
}

inline void NetworkAnalysis::State::ObserveForwarded(const FrameFacts& facts, std::int64_t now) {
  // The BBMD is the UDP source, as a local station, and must fit the station table before anything
  // is remembered.
  const StationIndex bbmd = FindOrAdd(StationAddress::Local(facts.source), facts.source);
  if (bbmd == kNoStation) {
    NoteUntracked(untracked_frames, now);
    return;
  }
  // Old broadcasts leave before the lookup, so only a copy within the BBMD window matches.
  broadcasts.Expire(now, kBbmdWindowUs);
  // The destination's hash is shifted so that swapping origin and destination gives another key; a
  // key collision is caught below by comparing both addresses.
  const std::uint64_t key = HashOctets(facts.npdu) ^ AddressHash(StationAddress::Local(facts.origin)) ^
                            (AddressHash(StationAddress::Local(facts.destination)) << 1);
  const std::size_t seen = broadcasts.Find(key);
  if (seen != RecentBroadcasts::kNone && broadcasts.at(seen).origin == facts.origin &&
      broadcasts.at(seen).destination == facts.destination) {
    ForwardedBroadcast& broadcast = broadcasts.at(seen);
    // A repeat from the first BBMD, or a third copy, changes nothing: each broadcast raises its
    // BBMD pair at most once.
    if (broadcast.first_bbmd == bbmd || broadcast.doubled) return;
    broadcast.doubled = true;
    // The pair is ordered so that A then B and B then A share one span.
    const std::pair<StationIndex, StationIndex> pair{std::min(broadcast.first_bbmd, bbmd),
                                                     std::max(broadcast.first_bbmd, bbmd)};
    auto it = doubled_broadcasts.find(pair);
    if (it == doubled_broadcasts.end()) {
      if (doubled_broadcasts.size() >= options.max_stations) {
        NoteUntracked(untracked_other, now);
        return;
      }
      it = doubled_broadcasts.emplace(pair, EventSpan{}).first;
    }
    Raise(it->second, now);
    return;
  }
  // A new key is kept only while under max_stations; a key already present with other addresses is
  // replaced by Put without that test.
  if (seen == RecentBroadcasts::kNone && broadcasts.size() >= options.max_stations) {
    NoteUntracked(untracked_other, now);
    return;
  }
  broadcasts.Put(key, {facts.origin, facts.destination, now, bbmd, false});
}

template <typename Key>
inline void NetworkAnalysis::State::Announce(AnnouncementTable<Key>& table, Key key, StationIndex sender, std::int64_t now) {
  Announcements* announcements = table.Find(key);
  if (announcements == nullptr) {
    if (table.size() >= options.max_stations) {
      NoteUntracked(untracked_other, now);
      return;
    }
    announcements = &table.Add(key);
  }
  announcements->span.Add(now);
  if (announcements->Lists(sender)) return;
  ++announcements->station_count;
  if (announcements->station_count == 2) {
    announcements->duplicated_at = now;
    may_raise = true;
  }
  announcements->List(sender);
}

inline void NetworkAnalysis::State::ObserveNetworkMessage(const FrameFacts& facts, StationIndex sender, std::int64_t now) {
  // A network message without a known type is ignored.
  if (!facts.has_network_message_type) return;
  Station& station = stations[sender];
  switch (facts.network_message_type) {
    case network_message::kIAmRouterToNetwork:
      // Each network number listed in I-Am-Router-To-Network is announced separately by the same
      // router.
      for (std::size_t i = 0; i < NetworkNumberCount(facts); ++i) {
        Announce(networks, NetworkNumberAt(facts, i), sender, now);
      }
      break;
    case network_message::kRouterBusyToNetwork:
      Raise(station.events[kEventRouterBusy], now);
      break;
    case network_message::kRejectMessageToNetwork:
      Raise(station.events[kEventNetworkRejects], now);
      station.Detail().network_rejects.Add({static_cast<std::uint8_t>(facts.reject_reason.value),
                                   static_cast<std::uint16_t>(facts.rejected_network.value)});
      break;
    default:
      break;
  }
}

// Keeps the times of recent global Who-Is in a ring; once full, a new one within the window of the
// oldest raises the storm for each not yet counted, then for itself, and replaces the oldest.
inline void NetworkAnalysis::State::ObserveWhoIs(Station& station, std::int64_t now) {
  WhoIsRing& ring = station.Detail().WhoIs();
  const std::size_t size = ring.times.size();
  // Until the ring has been filled once, there is no oldest to compare with.
  if (ring.seen >= size) {
    // The oldest of the ring is the 10th Who-Is before this one.
    const std::size_t oldest = ring.next;
    if (now - ring.times[oldest] < kWhoIsWindowUs) {
      EventSpan& storm = station.events[kEventGlobalWhoIs];
      for (std::size_t i = 0; i < size; ++i) {
        if (!ring.counted[i]) {
          Raise(storm, ring.times[i]);
          ring.counted[i] = true;
        }
      }
      Raise(storm, now);
      ring.times[oldest] = now;
      ring.counted[oldest] = true;
      ring.next = (oldest + 1) % size;
      return;
    }
  }
  // A Who-Is outside any storm is recorded uncounted, so a later storm can still raise it.
  ring.times[ring.next] = now;
  ring.counted[ring.next] = false;
  ring.next = (ring.next + 1) % size;
  ++ring.seen;
}

inline void NetworkAnalysis::State::ObserveApdu(const FrameFacts& facts, StationIndex sender, std::int64_t now) {
  Station& station = stations[sender];
  // A segment after the first of a segmented message is neither a new request nor an answer.
  const bool later_segment =
      facts.has_sequence_number && facts.sequence_number > 0 && (facts.pdu_flags & apdu::kSegmentedMessage) != 0;
  switch (facts.apdu_type) {
    case apdu::kUnconfirmedRequest:
      if (!facts.has_service_choice) return;
      // Devices counts a station once; a later I-Am overwrites its device info with the newest.
      if (facts.service_choice == apdu::kServiceIAm && facts.has_i_am) {
        if (!station.device) ++devices;
        station.device = DeviceInfo{facts.i_am_instance, facts.i_am_vendor_id, facts.i_am_max_apdu,
                                    facts.i_am_segmentation};
        Announce(instances, facts.i_am_instance, sender, now);
      } else if (facts.service_choice == apdu::kServiceWhoIs && !facts.who_is_has_range) {
        ObserveWhoIs(station, now);
      }
      return;
    case apdu::kConfirmedRequest:
      if (facts.has_invoke_id) ObserveRequest(facts, sender, later_segment, now);
      return;
    case apdu::kSimpleAck:
      ++station.simple_acks_sent;
      break;
    case apdu::kComplexAck:
      // Later Complex-ACK segments are neither counted nor matched: the first segment already
      // answered.
      if (later_segment) return;
      ++station.complex_acks_sent;
      break;
    case apdu::kError:
      ++station.errors_sent;
      Raise(station.events[kEventErrorsSent], now);
      if (facts.has_error) station.Detail().errors.Add({facts.error_class, facts.error_code});
      break;
    case apdu::kReject:
      ++station.rejects_sent;
      Raise(station.events[kEventRejectsSent], now);
      if (facts.has_reason) station.Detail().rejects.Add(facts.reason);
      break;
    case apdu::kAbort:
      ++station.aborts_sent;
      Raise(station.events[kEventAbortsSent], now);
      if (facts.has_reason) station.Detail().aborts.Add(facts.reason);
      // A client Abort closes the transaction without counting an answer; a server Abort goes on
      // to answer it.
      if ((facts.pdu_flags & kAbortFromServer) == 0) {
        CloseByClient(facts, sender);
        return;
      }
      break;
    default:
      return;
  }
  // Every kind that reaches here answers the open transaction it matches.
  if (facts.has_invoke_id) ObserveAnswer(facts, sender, now);
}

inline void NetworkAnalysis::State::ObserveRequest(const FrameFacts& facts, StationIndex client, bool later_segment, std::int64_t now) {
  // A broadcast request has no server, so it is only counted as sent; a receiver that cannot be
  // added makes the request untracked.
  const std::optional<StationAddress> receiver = ReceiverStation(facts);
  const StationIndex server = receiver ? FindOrAdd(*receiver, facts.destination) : kNoStation;
  if (receiver && server == kNoStation) {
    NoteUntracked(untracked_requests, now);
    return;
  }
  if (later_segment) {
    // A later segment of an open request only moves its latest sending time forward.
    if (server != kNoStation) Refresh({client, server, facts.invoke_id}, now);
    return;
  }
  if (server == kNoStation) {
    ++stations[client].requests_sent;
    return;
  }
  const TransactionKey key{client, server, facts.invoke_id};
  // The same key while open is a retry: the timeout and response time restart from this sending.
  if (Refresh(key, now)) {
    ++stations[client].retries_sent;
    Raise(stations[server].events[kEventRetriesReceived], now);
    return;
  }
  ++stations[client].requests_sent;
  ++stations[server].requests_received;
  // Counted as a request either way; past the open-transaction limit it is not tracked, so its
  // answer will not match.
  if (open.size() >= options.max_open_transactions) {
    NoteUntracked(untracked_requests, now);
    return;
  }
  open.Open(key, now);
}

// Updates the latest sending of an open transaction, returning whether there was one.
inline bool NetworkAnalysis::State::Refresh(const TransactionKey& key, std::int64_t now) {
  const std::size_t slot = open.Find(key);
  if (slot == OpenTransactions::kNotOpen) return false;
  open.Refresh(slot, now);
  return true;
}

// Uses Find, not FindOrAdd, so an answer never adds a station; from_server swaps the key so the
// server's answer matches the client's request.
inline std::size_t NetworkAnalysis::State::FindOpen(const FrameFacts& facts, StationIndex from, bool from_server) const {
  const std::optional<StationAddress> receiver = ReceiverStation(facts);
  if (!receiver) return OpenTransactions::kNotOpen;
  const StationIndex to = stations.Find(*receiver);
  if (to == kNoStation) return OpenTransactions::kNotOpen;
  return open.Find(from_server ? TransactionKey{to, from, facts.invoke_id} : TransactionKey{from, to, facts.invoke_id});
}

inline void NetworkAnalysis::State::CloseByClient(const FrameFacts& facts, StationIndex client) {
  if (const std::size_t slot = FindOpen(facts, client, false); slot != OpenTransactions::kNotOpen) open.Close(slot);
}

inline void NetworkAnalysis::State::ObserveAnswer(const FrameFacts& facts, StationIndex server, std::int64_t now) {
  const std::size_t slot = FindOpen(facts, server, true);
  if (slot == OpenTransactions::kNotOpen) return;
  Station& station = stations[server];
  // Clamped at zero when capture times go backwards, and capped at the 32-bit maximum, about 71.6
  // minutes in microseconds.
  const std::int64_t elapsed = std::max<std::int64_t>(0, now - open.latest_sending(slot));
  ResponseTimeRecorder& response = station.Detail().Response();
  ++station.answered;
  response.Add(static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed, std::numeric_limits<std::uint32_t>::max())));
  // The 95th percentile can pass the limit with any slow answer, or with
  // the answer that makes enough of them to judge.
  const bool slow = elapsed > options.slow_ms * 1000;
  // With slow_ms 1000, an answer after more than 1,000,000 µs is slow.
  if (slow) Raise(station.events[kEventSlowAnswers], now);
  if (slow || response.count() == kSlowMinimumAnswers) may_raise = true;
  open.Close(slot);
}

}  // namespace talvik
