// MS/TP frames built octet by octet for tests: preamble, header with its
// CRC-8, data with its CRC-16 (least significant octet first), and the same
// frames with a chosen fault.
#pragma once

#include <cstdint>

#include "tests/support/test_support.h"

namespace talvik::test {

// A whole MS/TP frame of this type from `source` to `destination` with `data`.
Bytes MstpFrameOctets(std::uint8_t frame_type, std::uint8_t destination, std::uint8_t source,
                      const Bytes& data = {});
// A data frame (Data Expecting Reply or Not) carrying this NPDU.
Bytes MstpDataFrame(bool expecting_reply, std::uint8_t destination, std::uint8_t source, const Bytes& npdu);
// The frame with its header CRC or its data CRC made wrong.
Bytes WithBadHeaderCrc(Bytes frame);
Bytes WithBadDataCrc(Bytes frame);

}  // namespace talvik::test
