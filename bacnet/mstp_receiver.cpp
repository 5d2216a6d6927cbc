/*
 * Turns a stream of timed octets into whole MS/TP frames with a four-state machine: idle, one
 * preamble octet seen, header, and data. Octet collects the frame in frame_, keeping each header
 * octet's time in header_times_. At eight octets HeaderComplete either rejects the header and
 * replays its later octets as a new hunt, hands out a frame with no data, or sets how many octets
 * the frame needs. DataComplete hands out the finished frame. A silence gap found by Octet or
 * CheckSilence, or the end of the stream, goes through Abandon to count the loss, and Restart
 * returns to idle.
 */
#include "bacnet/mstp_receiver.h"

#include <utility>

#include "bacnet/mstp_frame.h"

namespace talvik {

MstpReceiver::MstpReceiver(FrameHandler handler, std::int64_t silence_limit_us)
    : handler_(std::move(handler)), silence_limit_us_(silence_limit_us) {
  // Reserving the largest frame (8 + 1497 + 2 = 1507 octets) keeps push_back from reallocating
  // while a frame is read.
  frame_.reserve(mstp::kMaxFrameLength);
  header_times_.reserve(mstp::kHeaderLength);
}

void MstpReceiver::Receive(std::span<const std::uint8_t> octets, std::int64_t time_us) {
  for (const std::uint8_t octet : octets) Octet(octet, time_us);
}

void MstpReceiver::CheckSilence(std::int64_t now_us) {
  if (state_ != State::kIdle && now_us - last_octet_us_ > silence_limit_us_) Abandon();
}

void MstpReceiver::Finish() {
  if (state_ != State::kIdle) Abandon();
}

void MstpReceiver::Abandon() {
  if (state_ == State::kPreamble) {
    ++counts_.octets_outside_frames;  // a lone first preamble octet
  } else if (state_ != State::kIdle) {
    ++counts_.cut_short;
  }
  Restart();
}

void MstpReceiver::Octet(std::uint8_t octet, std::int64_t time_us) {
  // The gap is measured before last_octet_us_ moves, so a late octet first ends the stale frame
  // and then starts a new hunt from idle.
  if (state_ != State::kIdle && time_us - last_octet_us_ > silence_limit_us_) Abandon();
  last_octet_us_ = time_us;
  switch (state_) {
    case State::kIdle:
      if (octet == mstp::kPreamble1) {
        state_ = State::kPreamble;
        frame_time_us_ = time_us;
      } else {
        ++counts_.octets_outside_frames;
      }
      return;
    case State::kPreamble:
      if (octet == mstp::kPreamble2) {
        state_ = State::kHeader;
        // The frame is seeded with both preamble octets, so the header is complete at
        // kHeaderLength in all.
        frame_ = {mstp::kPreamble1, mstp::kPreamble2};
        header_times_ = {frame_time_us_, time_us};
      } else if (octet == mstp::kPreamble1) {
        // The earlier one was outside a frame; this one may begin it.
        ++counts_.octets_outside_frames;
        frame_time_us_ = time_us;
      } else {
        // Both the waiting first preamble octet and this one lie outside any frame.
        counts_.octets_outside_frames += 2;
        state_ = State::kIdle;
      }
      return;
    case State::kHeader:
      frame_.push_back(octet);
      header_times_.push_back(time_us);
      if (frame_.size() == mstp::kHeaderLength) HeaderComplete();
      return;
    case State::kData:
      frame_.push_back(octet);
      if (frame_.size() == expected_) DataComplete();
      return;
  }
}

void MstpReceiver::HeaderComplete() {
  const MstpFrame header = ReadMstpFrame(frame_);
  if (!header.header_crc_good || header.length > mstp::kMaxDataLength) {
    // A length no frame can have is as untrustworthy as a bad CRC.
    ++counts_.bad_header_crc;
    ++counts_.octets_outside_frames;  // the octet that began it
    // The first octet is dropped; the rest are replayed with their own times, which can find a
    // real preamble inside the rejected header.
    const std::vector<std::uint8_t> rest(frame_.begin() + 1, frame_.end());
    const std::vector<std::int64_t> times(header_times_.begin() + 1, header_times_.end());
    Restart();
    // Each new hunt starts at least one octet later: the recursion is at
    // most a header deep.
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // Setting the last time to the octet's own time makes the gap zero, so replayed octets are
      // never abandoned for silence.
      last_octet_us_ = times[i];
      Octet(rest[i], times[i]);
    }
    return;
  }
  if (header.length == 0) {
    ++counts_.frames;
    handler_(frame_, frame_time_us_);
    Restart();
    return;
  }
  // For example, a length of 10 gives 8 + 10 + 2 = 20 octets, and DataComplete runs when frame_
  // reaches 20.
  expected_ = mstp::kHeaderLength + header.length + mstp::kDataCrcLength;
  state_ = State::kData;
}

void MstpReceiver::DataComplete() {
  const MstpFrame frame = ReadMstpFrame(frame_);
  ++counts_.frames;
  // A frame with a bad data CRC is still counted and handed out.
  if (!frame.data_crc_good) ++counts_.bad_data_crc;
  handler_(frame_, frame_time_us_);
  Restart();
}

}  // namespace talvik
