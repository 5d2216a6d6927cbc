#include "tests/support/mstp_frames.h"

#include "bacnet/mstp_frame.h"

namespace talvik::test {

Bytes MstpFrameOctets(std::uint8_t frame_type, std::uint8_t destination, std::uint8_t source, const Bytes& data) {
  const auto length = static_cast<std::uint16_t>(data.size());
  Bytes frame = {mstp::kPreamble1,  mstp::kPreamble2, frame_type, destination, source,
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  frame.push_back(MstpHeaderCrc(std::span(frame).subspan(2, 5)));
  if (data.empty()) return frame;
  frame.insert(frame.end(), data.begin(), data.end());
  const std::uint16_t crc = MstpDataCrc(data);
  frame.push_back(static_cast<std::uint8_t>(crc));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

Bytes MstpDataFrame(bool expecting_reply, std::uint8_t destination, std::uint8_t source, const Bytes& npdu) {
  return MstpFrameOctets(expecting_reply ? mstp::kDataExpectingReply : mstp::kDataNotExpectingReply, destination,
                         source, npdu);
}

Bytes WithBadHeaderCrc(Bytes frame) {
  frame[mstp::kHeaderLength - 1] ^= 0x01;
  return frame;
}

Bytes WithBadDataCrc(Bytes frame) {
  frame.back() ^= 0x01;
  return frame;
}

}  // namespace talvik::test
