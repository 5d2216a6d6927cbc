// The analysis' tables: the stations by address, the open transactions,
// the announcements by instance and network, the recent forwarded
// broadcasts.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "analysis/huge_pages.h"
#include "analysis/open_addressing.h"
#include "analysis/station_record.h"
#include "bacnet/station_address.h"

namespace talvik {

// Word-wise over the whole padded MAC (octets past its length are zero, as
// equality relies on too): a B/IP station's identity is its first word.
inline std::uint64_t AddressHash(const StationAddress& a) {
  static_assert(sizeof a.mac % 8 == 0);
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash =
      std::uint64_t{a.routed} << 56 | std::uint64_t{a.network} << 40 | std::uint64_t{a.mac_length} << 32;
  for (std::size_t i = 0; i < sizeof a.mac; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, a.mac.data() + i, sizeof word);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  }
  return hash;
}

// The stations, found by address. They live in one reservation of address
// space for the most there may be: indexing is plain, adding one moves no
// other (a reference to a station stays good), and pages are made only as
// stations arrive, in huge pages past the first kSmallBytes (LargeRegion).
// The index is open addressing over a power-of-two array of (hash tag,
// station) words; stations are never removed.
class StationStore {
 public:
  explicit StationStore(std::size_t capacity)
      : capacity_(capacity),
        region_(capacity * sizeof(Station), kSmallBytes),
        base_(reinterpret_cast<Station*>(region_.data())) {}
  ~StationStore() { std::destroy_n(base_, size_); }
  StationStore(const StationStore&) = delete;
  StationStore& operator=(const StationStore&) = delete;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  Station& operator[](StationIndex index) { return base_[index]; }
  const Station& operator[](StationIndex index) const { return base_[index]; }

  StationIndex Find(const StationAddress& address) const { return Find(address, AddressHash(address)); }
  StationIndex Find(const StationAddress& address, std::uint64_t hash) const {
    const std::size_t slot = index_.Find(hash, [&](const IndexSlot& candidate) {
      return candidate.word >> 32 == hash >> 32 && base_[candidate.station()].address == address;
    });
    return slot == Index::kNone ? kNoStation : index_[slot].station();
  }

  // Adds a station Find did not find under `hash`, while size() <
  // capacity(); its index is the count so far.
  StationIndex Add(const StationAddress& address, std::uint64_t hash, const BipAddress& bip) {
    if (index_.Full()) Grow();
    const auto index = static_cast<StationIndex>(size_);
    Station* station = std::construct_at(base_ + index);
    ++size_;
    station->address = address;
    station->bip = bip;
    index_.Insert(hash, IndexSlot::Of(hash, index));
    return index;
  }

 private:
  // The high half of the address' hash, then the station's index.
  struct IndexSlot {
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    std::uint64_t word = kEmpty;

    static IndexSlot Of(std::uint64_t hash, StationIndex index) { return {(hash & 0xFFFFFFFF00000000ULL) | index}; }
    bool used() const { return word != kEmpty; }
    StationIndex station() const { return static_cast<StationIndex>(word); }
  };
  using Index = OpenAddressing<IndexSlot>;

  // Placed again in the order of the stations, which are read one after the other.
  void Grow() {
    index_.Renew();
    for (StationIndex index = 0; index < size_; ++index) {
      const std::uint64_t hash = AddressHash(base_[index].address);
      index_.Place(hash, IndexSlot::Of(hash, index));
    }
  }

  std::size_t capacity_ = 0;
  LargeRegion region_;
  Station* base_ = nullptr;
  std::size_t size_ = 0;
  Index index_;
};

struct TransactionKey {
  StationIndex client;
  StationIndex server;
  std::uint8_t invoke_id;
  bool operator==(const TransactionKey&) const = default;
};
// Every bit of a key reaches the low bits a table uses (the mixer of
// splitmix64): a product alone leaves them to the key's low bits, and
// requests to one server from many clients then crowd together.
inline std::size_t Mix64(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(x ^ (x >> 31));
}
struct TransactionKeyHash {
  std::size_t operator()(const TransactionKey& key) const {
    return Mix64((std::uint64_t{key.client} << 32 | key.server) ^ (std::uint64_t{key.invoke_id} << 56));
  }
};
struct Mixed64Hash {
  std::size_t operator()(std::uint64_t key) const { return Mix64(key); }
};

// A flat table of keys and values.
template <typename Key, typename Value, typename Hash>
class ProbingTable {
 public:
  static constexpr std::size_t kNone = ~std::size_t{0};

  std::size_t size() const { return table_.size(); }

  // The slot holding `key`, or kNone.
  std::size_t Find(const Key& key) const {
    return table_.Find(Hash{}(key), [&key](const Slot& slot) { return slot.key == key; });
  }
  const Key& key(std::size_t slot) const { return table_[slot].key; }
  Value& value(std::size_t slot) { return table_[slot].value; }
  const Value& value(std::size_t slot) const { return table_[slot].value; }

  // Adds `key`, which is not in the table.
  void Insert(const Key& key, const Value& value) {
    if (table_.Full()) Grow();
    table_.Insert(Hash{}(key), {key, true, value});
  }

  void Erase(std::size_t slot) {
    table_.Erase(slot, [](const Slot& entry) { return Hash{}(entry.key); });
  }

 private:
  struct Slot {
    Key key{};
    bool occupied = false;
    Value value{};

    bool used() const { return occupied; }
    void Vacate() { occupied = false; }
  };

  // Placed again in the order of the old slots.
  void Grow() {
    for (const Slot& slot : table_.Renew()) {
      if (slot.used()) table_.Place(Hash{}(slot.key), slot);
    }
  }

  OpenAddressing<Slot> table_;
};

// The open transactions: a flat table by key holding each one's latest
// sending, and a queue of sendings, oldest first, for the expiry. A refresh
// or a close leaves the old queue entry behind; each entry carries the
// generation of the sending it stands for, so the expiry skips the ones no
// longer latest.
class OpenTransactions {
 public:
  static constexpr std::size_t kNotOpen = ~std::size_t{0};

  std::size_t size() const { return table_.size(); }

  std::size_t Find(const TransactionKey& key) const { return table_.Find(key); }
  std::int64_t latest_sending(std::size_t slot) const { return table_.value(slot).latest_us; }

  // Opens `key`, which is not open.
  void Open(const TransactionKey& key, std::int64_t now) {
    table_.Insert(key, {now, ++generation_});
    Queue(key, now);
  }

  // The transaction in `slot` was sent again at `now`.
  void Refresh(std::size_t slot, std::int64_t now) {
    table_.value(slot) = {now, ++generation_};
    Queue(table_.key(slot), now);
  }

  void Close(std::size_t slot) { table_.Erase(slot); }

  // Closes, oldest sending first, every transaction whose latest sending is
  // more than `timeout_us` before `now`, telling `expired(key, latest sending)`.
  template <typename Expired>
  void Expire(std::int64_t now, std::int64_t timeout_us, Expired expired) {
    while (!queue_.empty()) {
      // Sendings queue in the order they arrive: while the oldest has time
      // left, so has every later one (capture times that run backwards wait
      // for the sendings before them), and the table is not looked at.
      if (now - queue_.front().sent_us <= timeout_us) return;
      if (const std::size_t slot = Live(queue_.front()); slot != kNotOpen) {
        expired(table_.key(slot), table_.value(slot).latest_us);
        Close(slot);
      }
      queue_.pop_front();
    }
  }

 private:
  struct Sending {
    std::int64_t latest_us = 0;
    std::uint64_t generation = 0;
  };
  struct Queued {
    TransactionKey key;
    std::uint64_t generation;
    std::int64_t sent_us;
  };
  static_assert(ProbingTable<TransactionKey, Sending, TransactionKeyHash>::kNone == kNotOpen);

  // The slot of the sending `queued` stands for, or kNotOpen when it was
  // answered, closed or sent again since.
  std::size_t Live(const Queued& queued) const {
    const std::size_t slot = table_.Find(queued.key);
    return slot != kNotOpen && table_.value(slot).generation == queued.generation ? slot : kNotOpen;
  }

  void Queue(const TransactionKey& key, std::int64_t now) {
    queue_.push_back({key, generation_, now});
    // Left-behind entries wait for their time; when they outnumber the open
    // transactions, drop them so the queue stays as small as the table.
    if (queue_.size() > 2 * table_.size() + 1024) {
      std::erase_if(queue_, [this](const Queued& queued) { return Live(queued) == kNotOpen; });
    }
  }

  ProbingTable<TransactionKey, Sending, TransactionKeyHash> table_;
  std::uint64_t generation_ = 0;
  std::deque<Queued> queue_;
};

// Stations that announced one instance or one network, with the span of the announcements.
struct Announcements {
  std::uint64_t station_count = 0;
  EventSpan span;
  // The first time a second station joined.
  std::optional<std::int64_t> duplicated_at;
  // The first kMaxListed stations, inline: an I-Am flood looks them up
  // with every announcement.
  std::uint8_t listed_count = 0;
  std::array<StationIndex, kMaxListed> listed{};

  std::span<const StationIndex> stations() const { return {listed.data(), listed_count}; }
  bool Lists(StationIndex station) const { return std::ranges::find(stations(), station) != stations().end(); }
  void List(StationIndex station) {
    if (listed_count < listed.size()) listed[listed_count++] = station;
  }
};

// The announcements by instance or network, in the order their keys first
// came, found through open addressing over (key, record) pairs: an
// announcement costs one probe and its record rather than a bucket, a node
// and a list. Nothing is ever removed.
template <typename Key>
class AnnouncementTable {
 public:
  std::size_t size() const { return records_.size(); }

  Announcements* Find(Key key) {
    const std::size_t slot = table_.Find(Hash(key), [key](const Slot& candidate) { return candidate.key == key; });
    return slot == OpenAddressing<Slot>::kNone ? nullptr : &records_[table_[slot].record].second;
  }
  // Adds `key`, which Find did not find.
  Announcements& Add(Key key) {
    if (table_.Full()) Grow();
    table_.Insert(Hash(key), {key, static_cast<std::uint32_t>(records_.size())});
    return records_.emplace_back(key, Announcements{}).second;
  }
  // visit(key, announcements) in the order the keys first came.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const auto& [key, announcements] : records_) visit(key, announcements);
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    Key key{};
    std::uint32_t record = kEmpty;

    bool used() const { return record != kEmpty; }
  };

  static std::uint64_t Hash(Key key) { return (std::uint64_t{key} * 0x9E3779B97F4A7C15ULL) >> 32; }
  // Placed again in the order the keys first came.
  void Grow() {
    table_.Renew();
    for (std::uint32_t record = 0; record < records_.size(); ++record) {
      table_.Place(Hash(records_[record].first), {records_[record].first, record});
    }
  }

  OpenAddressing<Slot> table_;
  std::vector<std::pair<Key, Announcements>, LargeTableAllocator<std::pair<Key, Announcements>>> records_;
};

// One broadcast NPDU from one originator to one destination, as Forwarded-NPDUs.
struct ForwardedBroadcast {
  BipAddress origin;
  BipAddress destination;
  std::int64_t first_us = 0;
  StationIndex first_bbmd = 0;
  bool doubled = false;
};

// The forwarded broadcasts of the last window, by a hash of NPDU,
// originator and destination, and the same keys by first arrival for their
// expiry.
class RecentBroadcasts {
 public:
  using Table = ProbingTable<std::uint64_t, ForwardedBroadcast, Mixed64Hash>;
  static constexpr std::size_t kNone = Table::kNone;

  std::size_t size() const { return table_.size(); }
  std::size_t Find(std::uint64_t key) const { return table_.Find(key); }
  ForwardedBroadcast& at(std::size_t slot) { return table_.value(slot); }

  // Puts `broadcast` under `key`, in place of what was there.
  void Put(std::uint64_t key, const ForwardedBroadcast& broadcast) {
    if (const std::size_t slot = table_.Find(key); slot != kNone) {
      table_.value(slot) = broadcast;
    } else {
      table_.Insert(key, broadcast);
    }
    arrivals_.emplace_back(broadcast.first_us, key);
  }

  // Forgets the broadcasts that first came more than `window_us` before `now`.
  void Expire(std::int64_t now, std::int64_t window_us) {
    while (!arrivals_.empty() && now - arrivals_.front().first > window_us) {
      const auto [first_us, key] = arrivals_.front();
      if (const std::size_t slot = table_.Find(key); slot != kNone && table_.value(slot).first_us == first_us) {
        table_.Erase(slot);
      }
      arrivals_.pop_front();
    }
  }

 private:
  Table table_;
  std::deque<std::pair<std::int64_t, std::uint64_t>> arrivals_;
};

}  // namespace talvik
