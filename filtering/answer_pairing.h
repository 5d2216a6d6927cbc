// Keeps the answers to kept Confirmed-Requests. Answers carry the invoke ID
// of their request, not its service, so no filter of the classifier can
// tell them; this per-run table of open transactions can. The classifier
// stays a pure function of the settings and one frame; the window's run and
// talvik-capture each hold one of these beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "bacnet/apdu_codes.h"
#include "filtering/capture_settings.h"
#include "filtering/frame_classifier.h"
#include "bacnet/frame_facts.h"

namespace talvik {

class AnswerPairing {
 public:
  static constexpr std::size_t kDefaultCapacity = 65536;
  // Capture time, in microseconds, after which a transaction without a frame is forgotten.
  static constexpr std::int64_t kTimeoutMicroseconds = 60'000'000;

  explicit AnswerPairing(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The frame's decision with pairing applied. With filter_keep_answers on
  // (and the master switch), a kept Confirmed-Request opens (or replaces) its
  // transaction, and a frame of an open transaction becomes kSavedAnswer,
  // whatever the classifier said, unless the port filter refuses it.
  // `capture_time_us` is the frame's own time stamp (capture/capture_time.h),
  // so a replayed file pairs as the live capture did.
  Decision Pair(const CaptureSettings& settings, Decision classified, const FrameFacts& facts,
                std::int64_t capture_time_us) {
    // Inline: with the switch off, or nothing open and no kept request,
    // nothing can change, and that is most frames.
    if (settings.filter_keep_answers == 0 || settings.enable_filter_bacnetip == 0) return classified;
    if (order_.empty() && classified.verdict != Verdict::kSavedConfirmedRequest) return classified;
    return PairExchange(settings, classified, facts, capture_time_us);
  }

  // A segmented Complex-ACK's later segments (sequence number above 0) carry
  // no object identifier: each takes the classifier's decision of the first
  // segment of the same answer (server, client, invoke ID) when that was seen
  // in this run. FollowFirstSegment gives it; RememberFirstSegment records a
  // first segment's. Bounded as the transactions are.
  Decision FollowFirstSegment(Decision classified, const FrameFacts& facts, std::int64_t capture_time_us) {
    if (!LaterSegment(facts)) return classified;
    return FollowSegment(classified, facts, capture_time_us);
  }
  void RememberFirstSegment(Decision classified, const FrameFacts& facts, std::int64_t capture_time_us) {
    if (FirstSegment(facts)) Remember(classified.verdict, facts, capture_time_us);
  }

  // Forgets every transaction and zeroes the counts, for a new run.
  void Reset();

  std::size_t open_transactions() const { return by_key_.size(); }
  std::size_t remembered_first_segments() const { return segments_by_key_.size(); }
  // Transactions dropped to make room, oldest first, and forgotten after the timeout.
  std::uint64_t evicted() const { return evicted_; }
  std::uint64_t expired() const { return expired_; }

 private:
  // A, B (with B's remote network and address for a routed request) and the invoke ID, as octets.
  using Key = std::array<std::uint8_t, 4 + 2 + 4 + 2 + 2 + 1 + NpciAddress::kMaxKept + 1>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Transaction {
    Key key;
    std::int64_t last_frame_us;
    // The last segment of a segmented Complex-ACK has arrived: the
    // requester's Segment-ACK of it still belongs to the exchange.
    bool awaiting_last_segment_ack = false;
  };
  using Transactions = std::list<Transaction>;  // least recently seen first

  struct FirstSegmentEntry {
    Key key;
    std::int64_t last_frame_us;
    Verdict verdict;
  };
  using FirstSegments = std::list<FirstSegmentEntry>;  // least recently seen first

  static bool SegmentedComplexAck(const FrameFacts& facts) {
    return facts.apdu && facts.apdu_type == apdu::kComplexAck && (facts.pdu_flags & apdu::kSegmentedMessage) != 0 && facts.has_invoke_id &&
           facts.has_sequence_number;
  }
  static bool FirstSegment(const FrameFacts& facts) {
    return SegmentedComplexAck(facts) && facts.sequence_number == 0;
  }
  static bool LaterSegment(const FrameFacts& facts) {
    return SegmentedComplexAck(facts) && facts.sequence_number != 0;
  }
  Decision FollowSegment(Decision classified, const FrameFacts& facts, std::int64_t capture_time_us);
  void Remember(Verdict verdict, const FrameFacts& facts, std::int64_t capture_time_us);

  Decision PairExchange(const CaptureSettings& settings, Decision classified, const FrameFacts& facts,
                        std::int64_t capture_time_us);
  static Key MakeKey(const FrameFacts& facts, bool from_requester);
  void Open(const Key& key, std::int64_t now_us);
  // The live transaction under `key`, or end(); forgets it when it has timed out.
  Transactions::iterator Find(const Key& key, std::int64_t now_us);
  void ForgetTimedOut(std::int64_t now_us);
  bool TimedOut(const Transaction& transaction, std::int64_t now_us) const {
    return now_us - transaction.last_frame_us >= kTimeoutMicroseconds;
  }

  std::size_t capacity_;
  Transactions order_;
  std::unordered_map<Key, Transactions::iterator, KeyHash> by_key_;
  FirstSegments segments_;
  std::unordered_map<Key, FirstSegments::iterator, KeyHash> segments_by_key_;
  std::uint64_t evicted_ = 0;
  std::uint64_t expired_ = 0;
};

}  // namespace talvik
