// The MS/TP receive rules over a byte stream: which frames come out, with
// which time stamps, and what is counted, for clean streams, noise, each CRC
// fault, silences and streams that end inside a frame.
#include "bacnet/mstp_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bacnet/mstp_frame.h"
#include "tests/support/mstp_frames.h"

namespace talvik {
namespace {

using test::Bytes;
using test::Concat;
using test::MstpDataFrame;
using test::MstpFrameOctets;

// A piece of the stream read at one time.
struct Read {
  Bytes octets;
  std::int64_t time_us;
};
struct Emitted {
  Bytes frame;
  std::int64_t time_us;
  bool operator==(const Emitted&) const = default;
};

struct StreamCase {
  std::string name;
  std::vector<Read> reads;
  std::vector<Emitted> frames;
  MstpReceiveCounts counts;
  bool finish = true;
};

const Bytes kToken = MstpFrameOctets(mstp::kToken, 6, 5);
const Bytes kPoll = MstpFrameOctets(mstp::kPollForMaster, 7, 6);
const Bytes kData = MstpDataFrame(true, 12, 5, test::LocalNpdu({0x00, 0x05, 0x03, 0x0C, 0x0C, 0x02, 0x00, 0x03, 0xE9, 0x19, 0x4D}));

Bytes First(const Bytes& octets, std::size_t count) { return Bytes(octets.begin(), octets.begin() + count); }
Bytes From(const Bytes& octets, std::size_t start) { return Bytes(octets.begin() + start, octets.end()); }

std::vector<StreamCase> Cases() {
  const Bytes bad_data = test::WithBadDataCrc(kData);
  // "55 FF 00" of noise that opens a header whose CRC fails; the real token
  // begins inside it, at the second 0x55.
  const Bytes false_start = {0x55, 0xFF, 0x00};
  return {
      {"frames back to back", {{Concat({kToken, kPoll, kData}), 1000}},
       {{kToken, 1000}, {kPoll, 1000}, {kData, 1000}}, {.frames = 3}},
      {"noise between frames, lone preamble octets included", {{Concat({{0x00, 0x13}, kToken, {0x55, 0x42, 0x55}, kPoll}), 5}},
       {{kToken, 5}, {kPoll, 5}}, {.frames = 2, .octets_outside_frames = 5}},
      {"repeated first preamble octets", {{Concat({{0x55, 0x55}, kToken}), 5}}, {{kToken, 5}},
       {.frames = 1, .octets_outside_frames = 2}},
      {"bad data CRC: given out as received and counted", {{Concat({bad_data, kToken}), 9}},
       {{bad_data, 9}, {kToken, 9}}, {.frames = 2, .bad_data_crc = 1}},
      {"bad header CRC: counted, not given out, the hunt goes on after its first octet",
       {{Concat({test::WithBadHeaderCrc(kData), kToken}), 9}}, {{kToken, 9}},
       // The header's 8 octets are outside frames; the data after it too
       // (none of it holds 0x55 0xFF).
       {.frames = 1, .bad_header_crc = 1, .octets_outside_frames = kData.size()}},
      {"a frame begins inside a header that failed", {{Concat({false_start, kToken}), 9}}, {{kToken, 9}},
       {.frames = 1, .bad_header_crc = 1, .octets_outside_frames = 3}},
      {"a frame over two reads within the silence limit takes its first octet's time",
       {{First(kData, 5), 1000}, {From(kData, 5), 60'000}}, {{kData, 1000}}, {.frames = 1}},
      {"a frame whose octets stop beyond the limit is cut short",
       {{First(kData, 12), 1000}, {From(kData, 12), 202'000}, {kToken, 203'000}}, {{kToken, 203'000}},
       {.frames = 1, .cut_short = 1, .octets_outside_frames = kData.size() - 12}},
      {"a stream that ends inside a frame", {{kToken, 1}, {First(kPoll, 6), 2}}, {{kToken, 1}},
       {.frames = 1, .cut_short = 1}},
      {"a length no frame can have is judged as a bad header",
       {{Concat({MstpFrameOctets(mstp::kDataExpectingReply, 1, 2, Bytes(mstp::kMaxDataLength + 1, 0x01)), kToken}), 3}},
       {{kToken, 3}},
       {.frames = 1, .bad_header_crc = 1, .octets_outside_frames = 8 + mstp::kMaxDataLength + 1 + 2}},
  };
}

TEST(MstpReceiver, StreamsGiveTheirFramesAndCounts) {
  for (const StreamCase& c : Cases()) {
    std::vector<Emitted> frames;
    MstpReceiver receiver([&frames](std::span<const std::uint8_t> frame, std::int64_t time_us) {
      frames.push_back({Bytes(frame.begin(), frame.end()), time_us});
    });
    for (const Read& read : c.reads) receiver.Receive(read.octets, read.time_us);
    if (c.finish) receiver.Finish();
    EXPECT_EQ(frames, c.frames) << c.name;
    const MstpReceiveCounts& counts = receiver.counts();
    EXPECT_EQ(counts.frames, c.counts.frames) << c.name;
    EXPECT_EQ(counts.bad_header_crc, c.counts.bad_header_crc) << c.name;
    EXPECT_EQ(counts.bad_data_crc, c.counts.bad_data_crc) << c.name;
    EXPECT_EQ(counts.cut_short, c.counts.cut_short) << c.name;
    EXPECT_EQ(counts.octets_outside_frames, c.counts.octets_outside_frames) << c.name;
  }
}

// A read that waits in vain tells the receiver the time: the frame in
// progress is cut short once the silence passes the limit, not before.
TEST(MstpReceiver, SilenceWithoutOctetsCutsTheFrameInProgress) {
  int emitted = 0;
  MstpReceiver receiver([&emitted](std::span<const std::uint8_t>, std::int64_t) { ++emitted; }, 50'000);
  receiver.Receive(First(kData, 10), 0);
  EXPECT_TRUE(receiver.in_frame());
  receiver.CheckSilence(50'000);
  EXPECT_EQ(receiver.counts().cut_short, 0u);
  receiver.CheckSilence(50'001);
  EXPECT_EQ(receiver.counts().cut_short, 1u);
  EXPECT_FALSE(receiver.in_frame());
  receiver.Receive(kToken, 60'000);
  EXPECT_EQ(emitted, 1);
}

}  // namespace
}  // namespace talvik
