#include "filtering/answer_pairing.h"

#include <algorithm>

#include "bacnet/apdu_codes.h"
#include "bacnet/capture_time.h"

namespace talvik {
namespace {

using namespace apdu;

bool SegmentedAnswer(const FrameFacts& facts) {
  return facts.apdu_type == kComplexAck && (facts.pdu_flags & kSegmentedMessage) != 0;
}
bool LastSegment(const FrameFacts& facts) { return (facts.pdu_flags & kMoreFollows) == 0; }

}  // namespace

std::size_t AnswerPairing::KeyHash::operator()(const Key& key) const {
  // FNV-1a: the keys are short and the table sees one lookup per frame.
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t octet : key) hash = (hash ^ octet) * 1099511628211ull;
  return static_cast<std::size_t>(hash);
}

namespace {

// An MS/TP station by its MAC, where no B/IP endpoint stands (port 0).
BipAddress MstpEndpoint(std::uint8_t mac) {
  BipAddress endpoint;
  endpoint.ip[3] = mac;
  return endpoint;
}
BipAddress LinkSource(const FrameFacts& facts) { return facts.mstp ? MstpEndpoint(facts.mstp_source) : facts.source; }
BipAddress LinkDestination(const FrameFacts& facts) {
  return facts.mstp ? MstpEndpoint(facts.mstp_destination) : facts.destination;
}

}  // namespace

AnswerPairing::Key AnswerPairing::MakeKey(const FrameFacts& facts, bool from_requester) {
  // The requester A by its UDP endpoint; the responder B by its endpoint
  // and, behind a router, by the DNET/DADR the request named, which the
  // answer carries back as SNET/SADR.
  const BipAddress a = from_requester ? LinkSource(facts) : LinkDestination(facts);
  const BipAddress b = from_requester ? LinkDestination(facts) : LinkSource(facts);
  const NpciAddress& b_remote = from_requester ? facts.destination_network : facts.source_network;

  Key key{};
  auto out = std::copy(a.ip.begin(), a.ip.end(), key.begin());
  *out++ = static_cast<std::uint8_t>(a.port >> 8);
  *out++ = static_cast<std::uint8_t>(a.port);
  out = std::copy(b.ip.begin(), b.ip.end(), out);
  *out++ = static_cast<std::uint8_t>(b.port >> 8);
  *out++ = static_cast<std::uint8_t>(b.port);
  *out++ = static_cast<std::uint8_t>(b_remote.network >> 8);
  *out++ = static_cast<std::uint8_t>(b_remote.network);
  *out++ = b_remote.length;
  out = std::copy(b_remote.octets.begin(), b_remote.octets.end(), out);
  *out = facts.invoke_id;
  return key;
}

void AnswerPairing::Reset() {
  by_key_.clear();
  order_.clear();
  segments_by_key_.clear();
  segments_.clear();
  evicted_ = 0;
  expired_ = 0;
}

void AnswerPairing::ForgetTimedOut(std::int64_t now_us) {
  while (!order_.empty() && TimedOut(order_.front(), now_us)) {
    by_key_.erase(order_.front().key);
    order_.pop_front();
    ++expired_;
  }
}

void AnswerPairing::Open(const Key& key, std::int64_t now_us) {
  if (const auto found = by_key_.find(key); found != by_key_.end()) {
    order_.erase(found->second);
    by_key_.erase(found);
  } else if (capacity_ == 0) {
    return;
  } else if (by_key_.size() >= capacity_) {
    by_key_.erase(order_.front().key);
    order_.pop_front();
    ++evicted_;
  }
  order_.push_back({key, now_us});
  by_key_.emplace(key, std::prev(order_.end()));
}

AnswerPairing::Transactions::iterator AnswerPairing::Find(const Key& key, std::int64_t now_us) {
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return order_.end();
  const Transactions::iterator transaction = found->second;
  // Stamps that run backwards leave the list out of time order; look again here.
  if (TimedOut(*transaction, now_us)) {
    by_key_.erase(found);
    order_.erase(transaction);
    ++expired_;
    return order_.end();
  }
  return transaction;
}

Decision AnswerPairing::PairExchange(const CaptureSettings& settings, Decision classified, const FrameFacts& facts,
                                     std::int64_t capture_time_us) {
  // Differences of two such times stay far inside 64 bits.
  capture_time_us = ClampCaptureTime(capture_time_us);
  ForgetTimedOut(capture_time_us);
  if (!facts.has_exchange() ||
      (!facts.mstp && !PortFilterAdmits(settings, facts.source.port, facts.destination.port))) {
    return classified;
  }

  // Which side may send this frame within a transaction.
  bool from_responder = false;
  bool from_requester = false;
  switch (facts.apdu_type) {
    case kConfirmedRequest:  // a further segment of the request
      from_requester = (facts.pdu_flags & kSegmentedMessage) != 0 && facts.sequence_number != 0;
      break;
    case kSimpleAck:
    case kComplexAck:
    case kError:
    case kReject:
      from_responder = true;
      break;
    case kSegmentAck:
    case kAbort:
      from_responder = true;
      from_requester = true;
      break;
    default:
      break;
  }
  Transactions::iterator transaction = order_.end();
  if (from_responder) transaction = Find(MakeKey(facts, false), capture_time_us);
  if (transaction == order_.end() && from_requester) transaction = Find(MakeKey(facts, true), capture_time_us);
  if (transaction == order_.end()) {
    // A kept request opens its transaction, or replaces one with the same key.
    if (facts.apdu_type == kConfirmedRequest && classified.verdict == Verdict::kSavedConfirmedRequest) {
      Open(MakeKey(facts, true), capture_time_us);
    }
    return classified;
  }

  // Every answer ends the transaction but a segmented Complex-ACK: its
  // segments, and after the last one the requester's Segment-ACK of it.
  bool ends = false;
  switch (facts.apdu_type) {
    case kConfirmedRequest: break;
    case kSegmentAck: ends = transaction->awaiting_last_segment_ack; break;
    case kComplexAck:
      if (!SegmentedAnswer(facts)) {
        ends = true;
      } else if (LastSegment(facts)) {
        transaction->awaiting_last_segment_ack = true;
      }
      break;
    default: ends = true; break;
  }
  if (ends) {
    by_key_.erase(transaction->key);
    order_.erase(transaction);
  } else {
    transaction->last_frame_us = capture_time_us;
    order_.splice(order_.end(), order_, transaction);
  }
  return {Verdict::kSavedAnswer, VerdictMessage(Verdict::kSavedAnswer)};
}

Decision AnswerPairing::FollowSegment(Decision classified, const FrameFacts& facts, std::int64_t capture_time_us) {
  capture_time_us = ClampCaptureTime(capture_time_us);
  const auto found = segments_by_key_.find(MakeKey(facts, false));
  if (found == segments_by_key_.end()) return classified;
  const FirstSegments::iterator entry = found->second;
  if (capture_time_us - entry->last_frame_us >= kTimeoutMicroseconds) {
    segments_.erase(entry);
    segments_by_key_.erase(found);
    return classified;
  }
  entry->last_frame_us = capture_time_us;
  segments_.splice(segments_.end(), segments_, entry);
  return {entry->verdict, VerdictMessage(entry->verdict)};
}

void AnswerPairing::Remember(Verdict verdict, const FrameFacts& facts, std::int64_t capture_time_us) {
  capture_time_us = ClampCaptureTime(capture_time_us);
  while (!segments_.empty() && capture_time_us - segments_.front().last_frame_us >= kTimeoutMicroseconds) {
    segments_by_key_.erase(segments_.front().key);
    segments_.pop_front();
  }
  const Key key = MakeKey(facts, false);
  if (const auto found = segments_by_key_.find(key); found != segments_by_key_.end()) {
    segments_.erase(found->second);
    segments_by_key_.erase(found);
  } else if (capacity_ == 0) {
    return;
  } else if (segments_by_key_.size() >= capacity_) {
    segments_by_key_.erase(segments_.front().key);
    segments_.pop_front();
  }
  segments_.push_back({key, capture_time_us, verdict});
  segments_by_key_.emplace(key, std::prev(segments_.end()));
}

}  // namespace talvik
