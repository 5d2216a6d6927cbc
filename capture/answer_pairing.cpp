#include "capture/answer_pairing.h"

#include <sys/time.h>

#include <algorithm>

#include "capture/apdu_codes.h"

namespace talvik {
namespace {

using namespace apdu;

// Every answer but a Complex-ACK segment with more to follow ends the transaction.
bool EndsTransaction(const ExchangeFields& fields) {
  if (fields.apdu_type == kComplexAck) {
    return (fields.pdu_flags & (kSegmentedMessage | kMoreFollows)) != (kSegmentedMessage | kMoreFollows);
  }
  return fields.apdu_type != kSegmentAck && fields.apdu_type != kConfirmedRequest;
}

}  // namespace

std::size_t AnswerPairing::KeyHash::operator()(const Key& key) const {
  // FNV-1a: the keys are short and the table sees one lookup per frame.
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t octet : key) hash = (hash ^ octet) * 1099511628211ull;
  return static_cast<std::size_t>(hash);
}

AnswerPairing::Key AnswerPairing::MakeKey(const ExchangeFields& fields, bool from_requester) {
  // The requester A by its UDP endpoint; the responder B by its endpoint
  // and, behind a router, by the DNET/DADR the request named, which the
  // answer carries back as SNET/SADR.
  const auto& a_ip = from_requester ? fields.source_ip : fields.destination_ip;
  const auto& b_ip = from_requester ? fields.destination_ip : fields.source_ip;
  const std::uint16_t a_port = from_requester ? fields.source_port : fields.destination_port;
  const std::uint16_t b_port = from_requester ? fields.destination_port : fields.source_port;
  const NpciAddress& b_remote = from_requester ? fields.destination : fields.source;

  Key key{};
  auto out = std::copy(a_ip.begin(), a_ip.end(), key.begin());
  *out++ = static_cast<std::uint8_t>(a_port >> 8);
  *out++ = static_cast<std::uint8_t>(a_port);
  out = std::copy(b_ip.begin(), b_ip.end(), out);
  *out++ = static_cast<std::uint8_t>(b_port >> 8);
  *out++ = static_cast<std::uint8_t>(b_port);
  *out++ = static_cast<std::uint8_t>(b_remote.network >> 8);
  *out++ = static_cast<std::uint8_t>(b_remote.network);
  *out++ = b_remote.length;
  out = std::copy(b_remote.octets.begin(), b_remote.octets.end(), out);
  *out = fields.invoke_id;
  return key;
}

void AnswerPairing::Reset() {
  by_key_.clear();
  order_.clear();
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

Decision AnswerPairing::Pair(const CaptureSettings& settings, Decision classified,
                             std::span<const std::uint8_t> frame, LinkLayer link, std::int64_t capture_time_us) {
  // Differences of two such times stay far inside 64 bits.
  capture_time_us = std::clamp<std::int64_t>(capture_time_us, -kLatestCaptureSecond * 1'000'000,
                                             kLatestCaptureSecond * 1'000'000);
  if (settings.filter_keep_answers == 0 || settings.enable_filter_bacnetip == 0) return classified;
  // With nothing open, only a kept request can change anything: the other
  // frames are not read a second time.
  if (order_.empty() && classified.verdict != Verdict::kSavedConfirmedRequest) return classified;
  ForgetTimedOut(capture_time_us);
  const std::optional<ExchangeFields> fields = ReadExchangeFields(frame, link);
  if (!fields || !PortFilterAdmits(settings, fields->source_port, fields->destination_port)) return classified;

  // Which side may send this frame within a transaction.
  bool from_responder = false;
  bool from_requester = false;
  switch (fields->apdu_type) {
    case kConfirmedRequest:  // a further segment of the request
      from_requester = (fields->pdu_flags & kSegmentedMessage) != 0 && fields->sequence_number != 0;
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
  if (from_responder) transaction = Find(MakeKey(*fields, false), capture_time_us);
  if (transaction == order_.end() && from_requester) transaction = Find(MakeKey(*fields, true), capture_time_us);
  if (transaction == order_.end()) {
    // A kept request opens its transaction, or replaces one with the same key.
    if (fields->apdu_type == kConfirmedRequest && classified.verdict == Verdict::kSavedConfirmedRequest) {
      Open(MakeKey(*fields, true), capture_time_us);
    }
    return classified;
  }

  if (EndsTransaction(*fields)) {
    by_key_.erase(transaction->key);
    order_.erase(transaction);
  } else {
    transaction->last_frame_us = capture_time_us;
    order_.splice(order_.end(), order_, transaction);
  }
  return {Verdict::kSavedAnswer, VerdictMessage(Verdict::kSavedAnswer)};
}

Decision AnswerPairing::Pair(const CaptureSettings& settings, Decision classified,
                             std::span<const std::uint8_t> frame, LinkLayer link, const timeval& stamp) {
  const std::int64_t fraction = nanosecond_stamps_ ? stamp.tv_usec / 1000 : stamp.tv_usec;
  // A damaged or crafted file may hold any seconds at all: kept within what
  // microseconds can count, so the arithmetic never overflows.
  const std::int64_t seconds =
      std::clamp<std::int64_t>(stamp.tv_sec, -kLatestCaptureSecond, kLatestCaptureSecond);
  return Pair(settings, classified, frame, link, seconds * 1'000'000 + fraction);
}

}  // namespace talvik
