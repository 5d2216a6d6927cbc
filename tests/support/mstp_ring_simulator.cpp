#include "tests/support/mstp_ring_simulator.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "bacnet/mstp_frame.h"
#include "tests/support/mstp_frames.h"

namespace talvik::test {
namespace {

// An octet on the line is a start bit, 8 data bits and a stop bit.
constexpr int kBitsPerOctet = 10;
// The time a station takes to answer or pass the token, in bit times
// (the turnaround the master rules require, and a little more).
constexpr int kTurnaroundBits = 40;
constexpr std::int64_t kPollNoAnswerUs = 10'000;  // Tusage_timeout: nobody answered a poll

class Line {
 public:
  Line(const MstpRingOptions& options, MstpRingStream& stream) : options_(options), stream_(stream) {}

  // Puts a frame on the line after the turnaround, applying its fault.
  void Send(Bytes frame) {
    const std::size_t number = stream_.frames_sent++;
    now_us_ += BitsUs(kTurnaroundBits);
    const auto fault = options_.faults.find(number);
    const bool has_data = frame.size() > mstp::kHeaderLength;
    if (fault != options_.faults.end()) {
      switch (fault->second) {
        case MstpFault::kNoise:
          Put({0x13, 0x00, 0xA7});
          stream_.noise_octets += 3;
          break;
        case MstpFault::kBadHeaderCrc:
          frame = WithBadHeaderCrc(frame);
          ++stream_.bad_header_crc;
          // Its octets are outside frames (none of them opens a frame again:
          // the test frames hold no 0x55 0xFF past their preamble).
          stream_.noise_octets += frame.size();
          Put(frame);
          return;
        case MstpFault::kBadDataCrc:
          if (has_data) {
            frame = WithBadDataCrc(frame);
            ++stream_.bad_data_crc;
          }
          break;
        case MstpFault::kCutShort:
          Put(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2)));
          ++stream_.cut_short;
          now_us_ += options_.cut_silence_us;
          return;
      }
    }
    Put(frame);
    stream_.frames.push_back(frame);
  }
  void Wait(std::int64_t us) { now_us_ += us; }
  std::int64_t now() const { return now_us_; }

 private:
  std::int64_t BitsUs(std::int64_t bits) const { return bits * 1'000'000 / options_.baud; }
  void Put(const Bytes& octets) {
    stream_.pieces.push_back({now_us_, octets});
    now_us_ += BitsUs(kBitsPerOctet * static_cast<std::int64_t>(octets.size()));
  }

  const MstpRingOptions& options_;
  MstpRingStream& stream_;
  std::int64_t now_us_ = 0;
};

// readProperty of the device's object-name, and its answer.
Bytes ReadPropertyNpdu(std::uint8_t invoke) {
  return LocalNpdu({0x00, 0x05, invoke, 0x0C, 0x0C, 0x02, 0x00, 0x00, 0x01, 0x19, 0x4D});
}
Bytes ReadPropertyAckNpdu(std::uint8_t invoke) {
  return LocalNpdu({0x30, invoke, 0x0C, 0x0C, 0x02, 0x00, 0x00, 0x01, 0x19, 0x4D, 0x3E, 0x75, 0x03, 0x00, 0x41, 0x42, 0x3F});
}

}  // namespace

MstpRingStream SimulateMstpRing(const MstpRingOptions& options) {
  MstpRingStream stream;
  Line line(options, stream);
  const std::vector<std::uint8_t>& masters = options.masters;
  std::vector<int> held(masters.size(), 0);
  std::uint8_t invoke = 0;
  int answers = 0;
  std::size_t holder = 0;
  for (int pass = 0; pass < options.token_passes; ++pass) {
    const std::uint8_t ts = masters[holder];
    const std::size_t next_index = (holder + 1) % masters.size();
    const std::uint8_t ns = masters[next_index];
    const int times = ++held[holder];
    // Data Expecting Reply to the next station, answered at once or postponed.
    if (options.data_every > 0 && times % options.data_every == 0 && ns != ts) {
      ++invoke;
      line.Send(MstpDataFrame(true, ns, ts, ReadPropertyNpdu(invoke)));
      if (options.postpone_every > 0 && ++answers % options.postpone_every == 0) {
        line.Send(MstpFrameOctets(mstp::kReplyPostponed, ts, ns));
        line.Send(MstpDataFrame(false, ts, ns, ReadPropertyAckNpdu(invoke)));  // once ns holds the token
      } else {
        line.Send(MstpDataFrame(false, ts, ns, ReadPropertyAckNpdu(invoke)));
      }
    }
    // Poll For Master for the addresses up to the next station (wrapping at
    // Max_Master); only an existing master would answer.
    if (options.poll_every > 0 && times % options.poll_every == 0) {
      const std::uint8_t ps = static_cast<std::uint8_t>((ts + 1) % (options.max_master + 1));
      if (ps != ns) {
        line.Send(MstpFrameOctets(mstp::kPollForMaster, ps, ts));
        line.Wait(kPollNoAnswerUs);
      }
    }
    line.Send(MstpFrameOctets(mstp::kToken, ns, ts));
    holder = next_index;
  }
  stream.duration_us = line.now();
  return stream;
}

bool PlayMstpStream(int fd, const MstpRingStream& stream) {
  const auto start = std::chrono::steady_clock::now();
  for (const MstpPiece& piece : stream.pieces) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(piece.at_us));
    std::size_t written = 0;
    while (written < piece.octets.size()) {
      const ssize_t n = write(fd, piece.octets.data() + written, piece.octets.size() - written);
      if (n <= 0) return false;
      written += static_cast<std::size_t>(n);
    }
  }
  return true;
}

}  // namespace talvik::test
