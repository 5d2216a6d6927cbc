// The MS/TP receive rules over a byte stream, with no port behind them: hunt
// for the preamble, read the header and judge its CRC, read the data and
// judge its CRC, and give up on a frame whose octets stop for longer than the
// silence limit. Octets come in with the time they were read; a frame is
// stamped with the time of its first preamble octet.
//
// A frame with a bad header CRC is counted and not given out (its length
// cannot be trusted): the hunt goes on from the octet after the one that
// began it. A frame with a bad data CRC is given out as received, and
// counted. A frame cut short by silence or by the end of the stream is
// counted and not given out. Octets that belong to no frame are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace talvik {

struct MstpReceiveCounts {
  std::uint64_t frames = 0;  // given out, those with a bad data CRC included
  std::uint64_t bad_header_crc = 0;
  std::uint64_t bad_data_crc = 0;
  std::uint64_t cut_short = 0;
  std::uint64_t octets_outside_frames = 0;
};

class MstpReceiver {
 public:
  // The whole frame, preamble through data CRC, and its first octet's time.
  using FrameHandler = std::function<void(std::span<const std::uint8_t> frame, std::int64_t time_us)>;
  // Beyond a USB adapter's latency, so a frame split over two reads is not cut.
  static constexpr std::int64_t kDefaultSilenceLimitUs = 100'000;

  explicit MstpReceiver(FrameHandler handler, std::int64_t silence_limit_us = kDefaultSilenceLimitUs);

  // Octets read together at `time_us` (times never go backwards).
  void Receive(std::span<const std::uint8_t> octets, std::int64_t time_us);
  // Nothing more has come by `now_us`: a frame in progress whose silence
  // passed the limit is cut short. Call it when a read waits in vain.
  void CheckSilence(std::int64_t now_us);
  // The stream ended: a frame in progress is cut short, a lone preamble
  // octet counted as outside a frame.
  void Finish();

  const MstpReceiveCounts& counts() const { return counts_; }
  // Whether a frame (past its preamble) is being read.
  bool in_frame() const { return state_ == State::kHeader || state_ == State::kData; }

 private:
  enum class State : std::uint8_t { kIdle, kPreamble, kHeader, kData };

  void Octet(std::uint8_t octet, std::int64_t time_us);
  void HeaderComplete();
  void DataComplete();
  // Ends the frame in progress for silence or the end of the stream.
  void Abandon();
  void Restart() {
    state_ = State::kIdle;
    frame_.clear();
  }

  FrameHandler handler_;
  std::int64_t silence_limit_us_;
  State state_ = State::kIdle;
  std::vector<std::uint8_t> frame_;        // the frame so far, from the preamble
  std::vector<std::int64_t> header_times_; // each header octet's time, for a new hunt
  std::size_t expected_ = 0;               // octets the frame has in all, once the header is read
  std::int64_t frame_time_us_ = 0;
  std::int64_t last_octet_us_ = 0;
  MstpReceiveCounts counts_;
};

}  // namespace talvik
