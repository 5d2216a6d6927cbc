#include "analysis/network_analysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include <sys/mman.h>

#include "bacnet/apdu_codes.h"
#include "bacnet/bacnet_names.h"

namespace talvik {
namespace {

// Unconfirmed service choices the analysis reads.
inline constexpr std::uint8_t kServiceIAm = 0;
inline constexpr std::uint8_t kServiceWhoIs = 8;
// Abort's first octet, bit 0: sent by the server.
inline constexpr std::uint8_t kAbortFromServer = 0x01;

inline constexpr std::int64_t kWhoIsWindowUs = 60'000'000;
inline constexpr std::size_t kWhoIsStormSize = 11;  // more than 10 within the window
inline constexpr std::int64_t kBbmdWindowUs = 1'000'000;
inline constexpr std::uint32_t kLowHopCount = 10;
inline constexpr double kUnansweredErrorShare = 0.20;
inline constexpr std::uint64_t kSlowMinimumAnswers = 5;
// Detail lists kept per station or subject (reasons, codes, announcing
// stations): longer ones are counted but not itemised.
inline constexpr std::size_t kMaxListed = 32;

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

// The check each kind of station event raises, and its severity.
struct StationCheck {
  Check check;
  Severity severity;
};
inline constexpr std::array<StationCheck, kEventKinds> kStationChecks{{
    {Check::kUnansweredRequests, Severity::kError},  // a warning below kUnansweredErrorShare
    {Check::kRequestRetries, Severity::kWarning},
    {Check::kSlowResponses, Severity::kWarning},
    {Check::kRejects, Severity::kWarning},
    {Check::kAborts, Severity::kWarning},
    {Check::kErrors, Severity::kInfo},
    {Check::kGlobalWhoIs, Severity::kWarning},
    {Check::kRouterBusy, Severity::kWarning},
    {Check::kNetworkRejects, Severity::kWarning},
    {Check::kLowHopCount, Severity::kError},
    {Check::kBvlcNak, Severity::kWarning},
}};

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

// Response times in microseconds: every value up to kExactLimit answers, then
// a log-scale histogram whose bins are under 2% wide, read at their geometric
// middle (within 1% of any value in the bin).
class ResponseTimeRecorder {
 public:
  static constexpr std::size_t kExactLimit = 10'000;

  void Add(std::uint32_t us) {
    ++count_;
    max_ = std::max(max_, us);
    sum_us_ += us;
    const auto bucket = std::lower_bound(kResponseBucketBoundsUs.begin(), kResponseBucketBoundsUs.end(),
                                         static_cast<std::int64_t>(us));
    if (bucket != kResponseBucketBoundsUs.end()) {
      ++buckets_[static_cast<std::size_t>(bucket - kResponseBucketBoundsUs.begin())];
    }
    if (!histogram_) {
      exact_.push_back(us);
      if (exact_.size() <= kExactLimit) return;
      histogram_ = std::make_unique<std::array<std::uint32_t, kBins>>();
      histogram_->fill(0);
      for (std::uint32_t value : exact_) ++(*histogram_)[Bin(value)];
      exact_.clear();
      exact_.shrink_to_fit();
      return;
    }
    ++(*histogram_)[Bin(us)];
  }

  std::uint64_t count() const { return count_; }

  ResponseTimes Summary() const {
    ResponseTimes times;
    times.count = count_;
    times.sum_us = sum_us_;
    std::uint64_t at_most = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i) times.at_most[i] = at_most += buckets_[i];
    if (count_ == 0) return times;
    // Nearest rank: position ceil(p n), 1-based.
    const std::uint64_t median_rank = (count_ * 50 + 99) / 100;
    const std::uint64_t p95_rank = (count_ * 95 + 99) / 100;
    if (histogram_) {
      times.median_ms = HistogramValueAtRank(median_rank) / 1000.0;
      times.p95_ms = HistogramValueAtRank(p95_rank) / 1000.0;
    } else {
      // One copy: the 95th percentile's selection leaves the median among the values before it.
      std::vector<std::uint32_t> values = exact_;
      const auto p95 = values.begin() + static_cast<std::ptrdiff_t>(p95_rank - 1);
      std::nth_element(values.begin(), p95, values.end());
      const auto median = values.begin() + static_cast<std::ptrdiff_t>(median_rank - 1);
      if (median != p95) std::nth_element(values.begin(), median, p95);
      times.median_ms = *median / 1000.0;
      times.p95_ms = *p95 / 1000.0;
    }
    times.max_ms = max_ / 1000.0;
    return times;
  }

 private:
  static constexpr std::uint32_t kLinearBelow = 128;  // one bin per microsecond below this
  static constexpr double kRatio = 1.019;
  static constexpr std::size_t kBins = 1100;  // covers every 32-bit value

  static std::size_t Bin(std::uint32_t us) {
    if (us < kLinearBelow) return us;
    const auto step = static_cast<std::size_t>(std::log(static_cast<double>(us) / kLinearBelow) / std::log(kRatio));
    return std::min<std::size_t>(kLinearBelow + step, kBins - 1);
  }
  static double BinValue(std::size_t bin) {
    if (bin < kLinearBelow) return static_cast<double>(bin);
    return kLinearBelow * std::pow(kRatio, static_cast<double>(bin - kLinearBelow) + 0.5);
  }

  double HistogramValueAtRank(std::uint64_t rank) const {
    std::uint64_t seen = 0;
    for (std::size_t bin = 0; bin < kBins; ++bin) {
      seen += (*histogram_)[bin];
      if (seen >= rank) return std::min(BinValue(bin), static_cast<double>(max_));
    }
    return max_;
  }

  std::uint64_t count_ = 0;
  std::uint32_t max_ = 0;
  std::uint64_t sum_us_ = 0;
  // Answers within each fixed bucket (above the previous bound); slower
  // than the last bound only in count_.
  std::array<std::uint64_t, kResponseBucketBoundsUs.size()> buckets_{};
  std::vector<std::uint32_t> exact_;
  std::unique_ptr<std::array<std::uint32_t, kBins>> histogram_;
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

// Memory for the analysis' large tables. First touches of fresh pages cost
// dearly (on a virtual machine, over 10 µs a page), and a large site's
// tables are megabytes: past the first kSmallBytes they are asked for huge
// pages, one fault for 2 MiB rather than 512. A small site, and every fuzz
// input, stays within ordinary pages.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
inline constexpr std::size_t kSmallBytes = std::size_t{256} << 10;

// `bytes` of address space, reserved and made as touched, whose first
// `small` octets are ordinary pages and the rest huge ones (advice only:
// without it they are ordinary too).
class LargeRegion {
 public:
  LargeRegion() = default;
  LargeRegion(std::size_t bytes, std::size_t small) : bytes_(bytes) {
    if (bytes_ == 0) return;
    if (bytes_ <= small) {
      reserved_ = base_ = Map(bytes_);
      return;
    }
    // Whole huge pages to the end: a part of one is made of ordinary pages.
    const std::size_t huge = (bytes_ - small + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    // Reserve a huge page more, and start where huge pages begin on a
    // 2 MiB boundary `small` octets in. The spare address space stays
    // reserved, untouched: trimming it cost two more calls a region.
    reserved_ = Map(small + huge + kHugePageBytes);
    bytes_ = small + huge + kHugePageBytes;
    const auto boundary = (reinterpret_cast<std::uintptr_t>(reserved_) + small + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    base_ = reinterpret_cast<char*>(boundary - small);
    madvise(base_ + small, huge, MADV_HUGEPAGE);
  }
  ~LargeRegion() {
    if (reserved_ != nullptr) munmap(reserved_, bytes_);
  }
  LargeRegion(LargeRegion&& other) noexcept
      : reserved_(std::exchange(other.reserved_, nullptr)),
        base_(std::exchange(other.base_, nullptr)),
        bytes_(std::exchange(other.bytes_, 0)) {}
  LargeRegion& operator=(LargeRegion&& other) noexcept {
    std::swap(reserved_, other.reserved_);
    std::swap(base_, other.base_);
    std::swap(bytes_, other.bytes_);
    return *this;
  }

  char* data() const { return base_; }

 private:
  static char* Map(std::size_t bytes) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(mapped);
  }

  char* reserved_ = nullptr;
  char* base_ = nullptr;
  std::size_t bytes_ = 0;  // reserved
};

// The allocator of the tables' arrays: one of kSmallBytes or more is a
// region of its own, in huge pages from its start.
template <typename T>
struct LargeTableAllocator {
  using value_type = T;
  LargeTableAllocator() = default;
  template <typename U>
  LargeTableAllocator(const LargeTableAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSmallBytes) return std::allocator<T>{}.allocate(n);
    // A huge page more, trimmed to the 2 MiB-aligned part: only its start
    // is known when it is given back.
    const std::size_t rounded = Rounded(bytes);
    void* mapped = mmap(nullptr, rounded + kHugePageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    char* const raw = static_cast<char*>(mapped);
    char* const start = reinterpret_cast<char*>(Rounded(reinterpret_cast<std::uintptr_t>(raw)));
    if (start > raw) munmap(raw, static_cast<std::size_t>(start - raw));
    if (raw + kHugePageBytes > start) munmap(start + rounded, static_cast<std::size_t>(raw + kHugePageBytes - start));
    madvise(start, rounded, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(start);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSmallBytes) return std::allocator<T>{}.deallocate(p, n);
    munmap(p, Rounded(bytes));
  }
  template <typename U>
  bool operator==(const LargeTableAllocator<U>&) const { return true; }

 private:
  static std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }
};

using StationIndex = std::uint32_t;
inline constexpr StationIndex kNoStation = std::numeric_limits<StationIndex>::max();

// Word-wise over the whole padded MAC (octets past its length are zero, as
// equality relies on too): a B/IP station's identity is its first word.
std::uint64_t AddressHash(const StationAddress& a) {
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
// station) words; stations are never removed, so there are no tombstones.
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
    if (slots_.empty()) return kNoStation;
    for (std::size_t slot = hash & mask(); slots_[slot] != kEmpty; slot = (slot + 1) & mask()) {
      const auto index = static_cast<StationIndex>(slots_[slot]);
      if (slots_[slot] >> 32 == hash >> 32 && base_[index].address == address) return index;
    }
    return kNoStation;
  }

  // Adds a station Find did not find under `hash`, while size() <
  // capacity(); its index is the count so far.
  StationIndex Add(const StationAddress& address, std::uint64_t hash, const BipAddress& bip) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const auto index = static_cast<StationIndex>(size_);
    Station* station = std::construct_at(base_ + index);
    ++size_;
    station->address = address;
    station->bip = bip;
    Place(hash, index);
    return index;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  std::size_t mask() const { return slots_.size() - 1; }

  void Place(std::uint64_t hash, StationIndex index) {
    std::size_t slot = hash & mask();
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask();
    slots_[slot] = (hash & 0xFFFFFFFF00000000ULL) | index;
  }

  void Grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), kEmpty);
    for (StationIndex index = 0; index < size_; ++index) Place(AddressHash(base_[index].address), index);
  }

  std::size_t capacity_ = 0;
  LargeRegion region_;
  Station* base_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint64_t, LargeTableAllocator<std::uint64_t>> slots_;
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

// A flat table: open addressing with linear probing over a power-of-two
// array, at most half full, deletion by shifting back (so no tombstones).
// No node is allocated per entry.
template <typename Key, typename Value, typename Hash>
class ProbingTable {
 public:
  static constexpr std::size_t kNone = ~std::size_t{0};

  std::size_t size() const { return count_; }

  // The slot holding `key`, or kNone.
  std::size_t Find(const Key& key) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = Home(key); slots_[i].used; i = Next(i)) {
      if (slots_[i].key == key) return i;
    }
    return kNone;
  }
  const Key& key(std::size_t slot) const { return slots_[slot].key; }
  Value& value(std::size_t slot) { return slots_[slot].value; }
  const Value& value(std::size_t slot) const { return slots_[slot].value; }

  // Adds `key`, which is not in the table.
  void Insert(const Key& key, const Value& value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    std::size_t i = Home(key);
    while (slots_[i].used) i = Next(i);
    slots_[i] = {key, true, value};
    ++count_;
  }

  void Erase(std::size_t slot) {
    std::size_t hole = slot;
    for (std::size_t i = Next(hole); slots_[i].used; i = Next(i)) {
      // An entry may fill the hole when the hole lies between its home and it.
      if (((i - Home(slots_[i].key)) & mask()) >= ((i - hole) & mask())) {
        slots_[hole] = slots_[i];
        hole = i;
      }
    }
    slots_[hole].used = false;
    --count_;
  }

 private:
  struct Slot {
    Key key{};
    bool used = false;
    Value value{};
  };

  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t Home(const Key& key) const { return Hash{}(key) & mask(); }
  std::size_t Next(std::size_t i) const { return (i + 1) & mask(); }

  void Grow() {
    std::vector<Slot, LargeTableAllocator<Slot>> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = Home(slot.key);
      while (slots_[i].used) i = Next(i);
      slots_[i] = slot;
    }
  }

  std::vector<Slot, LargeTableAllocator<Slot>> slots_;
  std::size_t count_ = 0;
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
    if (slots_.empty()) return nullptr;
    for (std::size_t i = Home(key); slots_[i].record != kEmpty; i = Next(i)) {
      if (slots_[i].key == key) return &records_[slots_[i].record].second;
    }
    return nullptr;
  }
  // Adds `key`, which Find did not find.
  Announcements& Add(Key key) {
    if ((records_.size() + 1) * 2 > slots_.size()) Grow();
    Place(key, static_cast<std::uint32_t>(records_.size()));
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
  };

  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t Home(Key key) const { return static_cast<std::size_t>((std::uint64_t{key} * 0x9E3779B97F4A7C15ULL) >> 32) & mask(); }
  std::size_t Next(std::size_t i) const { return (i + 1) & mask(); }
  void Place(Key key, std::uint32_t record) {
    std::size_t i = Home(key);
    while (slots_[i].record != kEmpty) i = Next(i);
    slots_[i] = {key, record};
  }
  void Grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), Slot{});
    for (std::uint32_t record = 0; record < records_.size(); ++record) Place(records_[record].first, record);
  }

  std::vector<Slot, LargeTableAllocator<Slot>> slots_;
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

// The standard library's string hash: eight octets at a time, where a
// segmented NPDU has over a thousand.
std::uint64_t HashOctets(std::span<const std::uint8_t> octets) {
  return std::hash<std::string_view>{}({reinterpret_cast<const char*>(octets.data()), octets.size()});
}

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

  bool IsBacnet(const FrameFacts& facts) const {
    if (!facts.udp || !facts.bvlc || !facts.bip) return false;
    if (!options.bip_port) return true;
    return facts.source.port == *options.bip_port || facts.destination.port == *options.bip_port;
  }

  // Whether a finding may have come up since TakeNewFindings last looked:
  // a check's first event for its subject, a second announcer, a slow answer.
  bool may_raise = false;

  void Raise(EventSpan& span, std::int64_t time_us) {
    if (span.count == 0) may_raise = true;
    span.Add(time_us);
  }

  void NoteUntracked(std::uint64_t& counter, std::int64_t now) {
    ++counter;
    Raise(capacity, now);
  }

  // The station, made when new; kNoStation when the table is full.
  StationIndex FindOrAdd(const StationAddress& address, const BipAddress& bip) {
    const std::uint64_t hash = AddressHash(address);
    if (const StationIndex found = stations.Find(address, hash); found != kNoStation) {
      if (address.routed) stations[found].bip = bip;  // the router it came through last
      return found;
    }
    if (stations.size() >= stations.capacity()) return kNoStation;
    return stations.Add(address, hash, bip);
  }

  void ExpireTransactions(std::int64_t now) {
    open.Expire(now, options.apdu_timeout_us, [this](const TransactionKey& key, std::int64_t latest_sending_us) {
      Raise(stations[key.server].events[kEventUnanswered], latest_sending_us);
    });
  }

  void Observe(const FrameFacts& facts, std::int64_t now) {
    ++frames;
    if (!first_time_us || now < *first_time_us) first_time_us = now;
    if (!last_time_us || now > *last_time_us) last_time_us = now;
    ExpireTransactions(now);
    if (!IsBacnet(facts)) return;
    ++bacnet_frames;

    const StationAddress sender_address = SenderStation(facts);
    const StationIndex sender = FindOrAdd(sender_address, sender_address.routed ? facts.source : facts.bip_sender());
    if (sender == kNoStation) {
      NoteUntracked(untracked_frames, now);
      return;
    }
    Station& station = stations[sender];
    ++station.frames_sent;
    if (station.frames_sent == 1 || now > station.last_seen_us) station.last_seen_us = now;

    if (facts.bvlc_function == bvlc::kResult && facts.bvlc_result.present &&
        facts.bvlc_result.value != bvlc::kResultSuccessful) {
      Raise(station.events[kEventBvlcNak], now);
      station.Detail().bvlc_naks.Add(static_cast<std::uint16_t>(facts.bvlc_result.value));
    }
    if (facts.npci != NpciStatus::kOk) return;

    if (facts.hop_count.present && facts.hop_count.value < kLowHopCount) {
      StationDetail& detail = station.Detail();
      Raise(station.events[kEventLowHopCount], now);
      detail.lowest_hop_count = std::min(detail.lowest_hop_count, facts.hop_count.value);
    }
    if (facts.forwarded && ReceiverStation(facts) == std::nullopt) ObserveForwarded(facts, now);
    if (facts.network_message) ObserveNetworkMessage(facts, sender, now);
    if (facts.apdu) ObserveApdu(facts, sender, now);
  }

  void ObserveForwarded(const FrameFacts& facts, std::int64_t now) {
    const StationIndex bbmd = FindOrAdd(StationAddress::Local(facts.source), facts.source);
    if (bbmd == kNoStation) {
      NoteUntracked(untracked_frames, now);
      return;
    }
    broadcasts.Expire(now, kBbmdWindowUs);
    const std::uint64_t key = HashOctets(facts.npdu) ^ AddressHash(StationAddress::Local(facts.origin)) ^
                              (AddressHash(StationAddress::Local(facts.destination)) << 1);
    const std::size_t seen = broadcasts.Find(key);
    if (seen != RecentBroadcasts::kNone && broadcasts.at(seen).origin == facts.origin &&
        broadcasts.at(seen).destination == facts.destination) {
      ForwardedBroadcast& broadcast = broadcasts.at(seen);
      if (broadcast.first_bbmd == bbmd || broadcast.doubled) return;
      broadcast.doubled = true;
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
    if (seen == RecentBroadcasts::kNone && broadcasts.size() >= options.max_stations) {
      NoteUntracked(untracked_other, now);
      return;
    }
    broadcasts.Put(key, {facts.origin, facts.destination, now, bbmd, false});
  }

  template <typename Key>
  void Announce(AnnouncementTable<Key>& table, Key key, StationIndex sender, std::int64_t now) {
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

  void ObserveNetworkMessage(const FrameFacts& facts, StationIndex sender, std::int64_t now) {
    if (!facts.has_network_message_type) return;
    Station& station = stations[sender];
    switch (facts.network_message_type) {
      case network_message::kIAmRouterToNetwork:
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

  void ObserveWhoIs(Station& station, std::int64_t now) {
    WhoIsRing& ring = station.Detail().WhoIs();
    const std::size_t size = ring.times.size();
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
    ring.times[ring.next] = now;
    ring.counted[ring.next] = false;
    ring.next = (ring.next + 1) % size;
    ++ring.seen;
  }

  void ObserveApdu(const FrameFacts& facts, StationIndex sender, std::int64_t now) {
    Station& station = stations[sender];
    const bool later_segment =
        facts.has_sequence_number && facts.sequence_number > 0 && (facts.pdu_flags & apdu::kSegmentedMessage) != 0;
    switch (facts.apdu_type) {
      case apdu::kUnconfirmedRequest:
        if (!facts.has_service_choice) return;
        if (facts.service_choice == kServiceIAm && facts.has_i_am) {
          if (!station.device) ++devices;
          station.device = DeviceInfo{facts.i_am_instance, facts.i_am_vendor_id, facts.i_am_max_apdu,
                                      facts.i_am_segmentation};
          Announce(instances, facts.i_am_instance, sender, now);
        } else if (facts.service_choice == kServiceWhoIs && !facts.who_is_has_range) {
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
        if ((facts.pdu_flags & kAbortFromServer) == 0) {
          CloseByClient(facts, sender);
          return;
        }
        break;
      default:
        return;
    }
    if (facts.has_invoke_id) ObserveAnswer(facts, sender, now);
  }

  void ObserveRequest(const FrameFacts& facts, StationIndex client, bool later_segment, std::int64_t now) {
    const std::optional<StationAddress> receiver = ReceiverStation(facts);
    const StationIndex server = receiver ? FindOrAdd(*receiver, facts.destination) : kNoStation;
    if (receiver && server == kNoStation) {
      NoteUntracked(untracked_requests, now);
      return;
    }
    if (later_segment) {
      if (server != kNoStation) Refresh({client, server, facts.invoke_id}, now);
      return;
    }
    if (server == kNoStation) {
      ++stations[client].requests_sent;
      return;
    }
    const TransactionKey key{client, server, facts.invoke_id};
    if (Refresh(key, now)) {
      ++stations[client].retries_sent;
      Raise(stations[server].events[kEventRetriesReceived], now);
      return;
    }
    ++stations[client].requests_sent;
    ++stations[server].requests_received;
    if (open.size() >= options.max_open_transactions) {
      NoteUntracked(untracked_requests, now);
      return;
    }
    open.Open(key, now);
  }

  // Moves an open transaction's latest sending to now; false when none is open.
  bool Refresh(const TransactionKey& key, std::int64_t now) {
    const std::size_t slot = open.Find(key);
    if (slot == OpenTransactions::kNotOpen) return false;
    open.Refresh(slot, now);
    return true;
  }

  // The slot of the open transaction an answer or a client Abort belongs to, or kNotOpen.
  std::size_t FindOpen(const FrameFacts& facts, StationIndex from, bool from_server) const {
    const std::optional<StationAddress> receiver = ReceiverStation(facts);
    if (!receiver) return OpenTransactions::kNotOpen;
    const StationIndex to = stations.Find(*receiver);
    if (to == kNoStation) return OpenTransactions::kNotOpen;
    return open.Find(from_server ? TransactionKey{to, from, facts.invoke_id} : TransactionKey{from, to, facts.invoke_id});
  }

  void CloseByClient(const FrameFacts& facts, StationIndex client) {
    if (const std::size_t slot = FindOpen(facts, client, false); slot != OpenTransactions::kNotOpen) open.Close(slot);
  }

  void ObserveAnswer(const FrameFacts& facts, StationIndex server, std::int64_t now) {
    const std::size_t slot = FindOpen(facts, server, true);
    if (slot == OpenTransactions::kNotOpen) return;
    Station& station = stations[server];
    const std::int64_t elapsed = std::max<std::int64_t>(0, now - open.latest_sending(slot));
    ResponseTimeRecorder& response = station.Detail().Response();
    ++station.answered;
    response.Add(static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed, std::numeric_limits<std::uint32_t>::max())));
    // The 95th percentile can pass the limit with any slow answer, or with
    // the answer that makes enough of them to judge.
    const bool slow = elapsed > options.slow_ms * 1000;
    if (slow) Raise(station.events[kEventSlowAnswers], now);
    if (slow || response.count() == kSlowMinimumAnswers) may_raise = true;
    open.Close(slot);
  }

  // ---- The snapshot ----

  std::string Who(StationIndex index) const {
    const Station& station = stations[index];
    std::string text = StationText(station.address);
    if (station.device) text += " (device " + std::to_string(station.device->instance) + ")";
    return text;
  }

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

  // Every finding as the state stands, in no order.
  std::vector<Raising> Raisings() const {
    std::vector<Raising> out;
    // Room for one a station and subject: pages not filled are never
    // touched, and the records are not moved about while they are gathered.
    out.reserve(stations.size() + instances.size() + networks.size() + doubled_broadcasts.size() + 1);
    ForEachRaising([&out](const Raising& raising) { out.push_back(raising); });
    return out;
  }

  // How many findings there are, without gathering them.
  std::uint64_t RaisingCount() const {
    std::uint64_t count = 0;
    ForEachRaising([&count](const Raising&) { ++count; });
    return count;
  }

  // visit(raising) for every finding as the state stands, in no order.
  template <typename Visit>
  void ForEachRaising(Visit visit) const {
    for (StationIndex index = 0; index < stations.size(); ++index) StationRaisings(index, visit);
    instances.ForEach([&visit](std::uint32_t instance, const Announcements& announcements) {
      if (announcements.station_count >= 2) {
        Raising raising{Check::kDuplicateInstance, Severity::kError, announcements.station_count, instance};
        raising.announcements = &announcements;
        visit(raising);
      }
    });
    networks.ForEach([&visit](std::uint16_t network, const Announcements& announcements) {
      if (announcements.station_count >= 2) {
        Raising raising{Check::kDuplicateNetwork, Severity::kError, announcements.station_count, network};
        raising.announcements = &announcements;
        visit(raising);
      }
    });
    for (const auto& [pair, span] : doubled_broadcasts) {
      Raising raising{Check::kDuplicateBbmd, Severity::kWarning, span.count, pair.first, pair.second};
      raising.named = {pair.first, pair.second};
      raising.named_count = 2;
      raising.span = &span;
      visit(raising);
    }
    if (capacity.count > 0) visit(Raising{Check::kAnalysisCapacity, Severity::kWarning, capacity.count});
  }

  template <typename Visit>
  void StationRaisings(StationIndex index, Visit& visit) const {
    const Station& station = stations[index];
    auto raise = [&](Check check, Severity severity, const EventSpan& span) {
      Raising raising{check, severity, span.count, index};
      raising.named = {index};
      raising.named_count = 1;
      raising.span = &span;
      visit(raising);
    };
    station.events.ForEach([&](StationEvent kind, const EventSpan& span) {
      // Slow answers are judged on the response times as a whole, below.
      if (kind == kEventSlowAnswers || span.count == 0) return;
      Severity severity = kStationChecks[kind].severity;
      if (kind == kEventUnanswered && UnansweredShare(station) < kUnansweredErrorShare) severity = Severity::kWarning;
      raise(kStationChecks[kind].check, severity, span);
    });
    if (SlowResponses(station)) raise(Check::kSlowResponses, Severity::kWarning, station.events.Of(kEventSlowAnswers));
  }

  // Of the requests a server answered or left unanswered, the share left.
  static double UnansweredShare(const Station& station) {
    const std::uint64_t unanswered = station.events.Of(kEventUnanswered).count;
    return static_cast<double>(unanswered) / static_cast<double>(station.answered + unanswered);
  }

  // The response times of a station with enough answers to judge, when its
  // 95th percentile is slower than slow_ms.
  std::optional<ResponseTimes> SlowResponses(const Station& station) const {
    const ResponseTimeRecorder& response = station.Seen().Responses();
    if (response.count() < kSlowMinimumAnswers) return std::nullopt;
    ResponseTimes times = response.Summary();
    if (*times.p95_ms <= static_cast<double>(options.slow_ms)) return std::nullopt;
    return times;
  }

  // Worst first: severity, then the larger count, then the order of Check,
  // then the stations named, then the subject.
  bool Worse(const Raising& a, const Raising& b) const {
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

  Finding Words(const Raising& raising) const {
    Finding finding;
    finding.check = raising.check;
    finding.severity = raising.severity;
    finding.count = raising.count;
    for (StationIndex index : raising.Named()) finding.stations.push_back(stations[index].address);
    if (raising.span) {
      finding.first_time_us = raising.span->first;
      finding.last_time_us = raising.span->last;
    }
    switch (raising.check) {
      case Check::kDuplicateInstance:
      case Check::kDuplicateNetwork:
        DuplicateWords(*raising.announcements, raising.subject_a, finding);
        break;
      case Check::kDuplicateBbmd:
        finding.text = Plural(finding.count, "broadcast", "broadcasts") +
                       " arrived twice, as Forwarded-NPDUs from both " + StationText(finding.stations[0]) + " and " +
                       StationText(finding.stations[1]) + " within 1 s.";
        finding.advice = "Keep one BBMD per IP subnet in the broadcast distribution tables.";
        break;
      case Check::kAnalysisCapacity:
        finding.first_time_us = capacity.first;
        finding.last_time_us = capacity.last;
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
        finding.advice = "Raise the analysis limits, or analyse a shorter or narrower part of the traffic.";
        break;
      default:
        StationWords(static_cast<StationIndex>(raising.subject_a), finding);
        break;
    }
    return finding;
  }

  void DuplicateWords(const Announcements& announcements, std::uint64_t key, Finding& finding) const {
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
      finding.instances = {static_cast<std::uint32_t>(key)};
      finding.text = "Device instance " + std::to_string(key) + " is announced by " +
                     std::to_string(announcements.station_count) + " stations: " + who + ".";
      finding.advice = "Give each device an instance number of its own.";
    } else {
      finding.text = "Network " + std::to_string(key) + " is announced by " +
                     std::to_string(announcements.station_count) + " routers: " + who + ".";
      finding.advice = "Give each network a number of its own and check the routers' port network numbers.";
    }
  }

  void StationWords(StationIndex index, Finding& finding) const {
    const Station& station = stations[index];
    const StationDetail& s = station.Seen();
    if (station.device) finding.instances = {station.device->instance};
    const std::string who = Who(index);
    const std::uint64_t n = finding.count;
    switch (finding.check) {
      case Check::kUnansweredRequests: {
        const std::uint64_t decided = station.answered + n;
        finding.text = who + " left " + std::to_string(n) + " of " + std::to_string(decided) +
                       " requests unanswered (" +
                       std::to_string(static_cast<int>(std::lround(UnansweredShare(station) * 100))) + "%) within " +
                       std::to_string(options.apdu_timeout_us / 1'000'000) + " s.";
        finding.advice =
            "Check that the device is powered, reachable and not overloaded, and that its clients' APDU timeout "
            "suits it.";
        break;
      }
      case Check::kRequestRetries:
        finding.text = Plural(n, "request", "requests") + " to " + who + " had to be sent again before an answer came.";
        finding.advice =
            "Look for lost frames or slow answers on the way to this device; raise the clients' APDU timeout if it "
            "is only slow.";
        break;
      case Check::kSlowResponses: {
        const ResponseTimes times = *SlowResponses(station);
        finding.text = who + " answers slowly: 95% of its " + std::to_string(times.count) + " answers within " +
                       Milliseconds(*times.p95_ms) + " ms (median " + Milliseconds(*times.median_ms) + " ms), " +
                       std::to_string(n) + " slower than " + std::to_string(options.slow_ms) + " ms.";
        finding.advice =
            "Lower the polling load on this device and its routers, or check its processor and network link.";
        break;
      }
      case Check::kRejects:
        finding.text = SentText(who, n, "Reject", "Rejects", ListText(s.rejects, n, RejectReasonName));
        finding.advice =
            "Compare the rejected requests with the services and data the device supports, and correct the client "
            "sending them.";
        break;
      case Check::kAborts:
        finding.text = SentText(who, n, "Abort", "Aborts", ListText(s.aborts, n, AbortReasonName));
        finding.advice =
            "Check segmentation support, the maximum APDU length and the resources of both ends of the aborted "
            "transactions.";
        break;
      case Check::kErrors:
        finding.text = SentText(who, n, "Error", "Errors",
                                ListText(s.errors, n, [](const std::pair<std::uint32_t, std::uint32_t>& pair) {
                                  return ErrorClassName(pair.first) + "/" + ErrorCodeName(pair.second);
                                }));
        finding.advice = "Correct the requests for objects, properties or rights the device does not have.";
        break;
      case Check::kGlobalWhoIs:
        finding.text = who + " sent " + std::to_string(n) + " Who-Is without a range, more than 10 within 60 s.";
        finding.advice =
            "Give its Who-Is a device instance range, or slow down the discovery of the tool or device sending them.";
        break;
      case Check::kRouterBusy:
        finding.text = SentText(who, n, "Router-Busy-To-Network message", "Router-Busy-To-Network messages");
        finding.advice = "Look at the router's load and at the traffic it has to forward.";
        break;
      case Check::kNetworkRejects:
        finding.text = SentText(who, n, "Reject-Message-To-Network", "Reject-Message-To-Network messages",
                                ListText(s.network_rejects, n, [](const std::pair<std::uint8_t, std::uint16_t>& pair) {
                                  return NetworkRejectReasonName(pair.first) + " for network " +
                                         std::to_string(pair.second);
                                }));
        finding.advice =
            "Check the network numbers and routing tables of the routers, and who sends to the rejected networks.";
        break;
      case Check::kLowHopCount:
        finding.text = Plural(n, "routed NPDU", "routed NPDUs") + " from " + who +
                       " arrived with a hop count below 10 (lowest " + std::to_string(s.lowest_hop_count) + ").";
        finding.advice = "Look for a routing loop: routers that reach one network through each other.";
        break;
      case Check::kBvlcNak:
        finding.text = SentText(who, n, "BVLC-Result NAK", "BVLC-Result NAKs", ListText(s.bvlc_naks, n, BvlcResultName));
        finding.advice =
            "Check the BBMD's broadcast distribution table and its foreign device registration settings.";
        break;
      default:
        break;
    }
  }

  // The findings of a report: the `most` worst with their words, the rest counted.
  void AddFindings(std::size_t most, AnalysisReport& report) const {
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
      std::sort_heap(shown.begin(), shown.end(), worse);
      for (const Raising& raising : shown) --all[static_cast<std::size_t>(raising.severity)];
      report.omitted.findings = all;
    }
    report.findings.reserve(shown.size());
    for (const Raising& raising : shown) report.findings.push_back(Words(raising));
  }

  // The stations of a report, by address: all of them, or the `most`
  // device-table rows MoreTroubleFirst puts first, the rest counted.
  void AddStations(std::size_t most, AnalysisReport& report) const {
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
    report.omitted.device_rows = in_table - rows.size();
    std::sort(rows.begin(), rows.end(),
              [](const StationReport& a, const StationReport& b) { return a.address < b.address; });
  }

  // Every station's index, in the order of their addresses. Sorted as
  // indexes, by a key that orders as the address does as far as its 64 bits
  // reach.
  std::vector<StationIndex> ByAddress() const {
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
      return stations[a.index].address < stations[b.index].address;
    });
    std::vector<StationIndex> order(sorting.size());
    for (std::size_t i = 0; i < sorting.size(); ++i) order[i] = sorting[i].index;
    return order;
  }

  StationReport StationFigures(const Station& s) const {
    StationReport report;
    FillFigures(s, report);
    return report;
  }

  // Fills `report` from the station, reusing its lists' room.
  void FillFigures(const Station& s, StationReport& report) const {
    report.address = s.address;
    report.bip = s.bip;
    report.device = s.device;
    report.frames_sent = s.frames_sent;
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
    report.errors.clear();
    report.rejects.clear();
    report.aborts.clear();
    for (const auto& [pair, count] : s.Seen().errors.Sorted()) report.errors.push_back({pair.first, pair.second, count});
    for (const auto& [reason, count] : s.Seen().rejects.Sorted()) report.rejects.push_back({reason, count});
    for (const auto& [reason, count] : s.Seen().aborts.Sorted()) report.aborts.push_back({reason, count});
    report.response = s.Seen().Responses().Summary();
  }
};

NetworkAnalysis::NetworkAnalysis(const AnalysisOptions& options) : state_(std::make_unique<State>(options)) {}
NetworkAnalysis::~NetworkAnalysis() = default;
NetworkAnalysis::NetworkAnalysis(NetworkAnalysis&&) noexcept = default;
NetworkAnalysis& NetworkAnalysis::operator=(NetworkAnalysis&&) noexcept = default;

void NetworkAnalysis::Observe(const FrameFacts& facts, std::int64_t capture_time_us) {
  state_->Observe(facts, capture_time_us);
}

void NetworkAnalysis::OnDeviceAddressForgotten(std::int64_t capture_time_us) {
  state_->NoteUntracked(state_->forgotten_device_addresses, capture_time_us);
}

void NetworkAnalysis::AdvanceTo(std::int64_t capture_time_us) { state_->ExpireTransactions(capture_time_us); }

AnalysisReport NetworkAnalysis::Report(const ReportLimits& limits) const {
  const State& state = *state_;
  AnalysisReport report;
  report.first_time_us = state.first_time_us;
  report.last_time_us = state.last_time_us;
  report.frames = state.frames;
  report.bacnet_frames = state.bacnet_frames;
  report.open_transactions = state.open.size();
  state.AddStations(limits.stations, report);
  state.AddFindings(limits.findings, report);
  return report;
}

AnalysisCounts NetworkAnalysis::Counts() const {
  return {state_->devices, state_->RaisingCount()};
}

std::vector<Finding> NetworkAnalysis::TakeNewFindings() {
  std::vector<Finding> fresh;
  State& state = *state_;
  if (!state.may_raise) return fresh;
  state.may_raise = false;
  std::vector<State::Raising> raisings = state.Raisings();
  std::erase_if(raisings, [&state](const State::Raising& raising) {
    return !state.told.emplace(raising.check, raising.subject_a, raising.subject_b).second;
  });
  std::sort(raisings.begin(), raisings.end(),
            [&state](const State::Raising& a, const State::Raising& b) { return state.Worse(a, b); });
  for (const State::Raising& raising : raisings) fresh.push_back(state.Words(raising));
  return fresh;
}

const AnalysisOptions& NetworkAnalysis::options() const { return state_->options; }

bool InDeviceTable(const StationReport& s) {
  return s.device || s.requests_received > 0 || s.requests_sent > 0 || s.errors_sent > 0 || s.rejects_sent > 0 ||
         s.aborts_sent > 0 || s.simple_acks_sent > 0 || s.complex_acks_sent > 0;
}

bool MoreTroubleFirst(const StationReport& a, const StationReport& b) {
  const auto trouble = [](const StationReport& s) {
    return s.unanswered + s.retries_received + s.errors_sent + s.rejects_sent + s.aborts_sent;
  };
  if (trouble(a) != trouble(b)) return trouble(a) > trouble(b);
  if (a.requests_received != b.requests_received) return a.requests_received > b.requests_received;
  return a.address < b.address;
}

std::string_view SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kInfo:
      return "info";
  }
  return "info";
}

std::string_view CheckIdentifier(Check check) {
  constexpr std::array<std::string_view, 15> kIdentifiers = {
      "unanswered-requests", "request-retries", "slow-responses",  "rejects",        "aborts",
      "errors",              "global-who-is",   "duplicate-instance", "duplicate-network", "router-busy",
      "network-rejects",     "low-hop-count",   "bvlc-nak",        "duplicate-bbmd", "analysis-capacity",
  };
  return kIdentifiers[static_cast<std::size_t>(check)];
}

}  // namespace talvik
