// A small MS/TP master ring for tests: masters pass the token in address
// order, the token holder polls for a master now and then (Poll For Master
// to the addresses between itself and the next station, answered only by a
// station that exists), and sends a Data Expecting Reply that the addressed
// station answers at once (Data Not Expecting Reply) or later (Reply
// Postponed). The result is a timed byte stream as a line would carry it at
// the chosen baud rate, with the frames a receiver should give out.
//
// Faults are placed by frame number: noise before a frame, a header or data
// CRC made wrong, a frame cut short (its rest never sent, then a silence
// longer than the receiver's limit). Further faults (lost tokens, retries,
// slow replies) can be added as new kinds without changing the rest.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tests/support/test_support.h"

namespace talvik::test {

enum class MstpFault : std::uint8_t {
  kNoise,          // three octets of noise before the frame
  kBadHeaderCrc,   // the frame's header CRC wrong: not given out
  kBadDataCrc,     // the frame's data CRC wrong: given out as sent (a frame with data only)
  kCutShort,       // only the first half of the frame is sent, then silence
};

struct MstpRingOptions {
  std::vector<std::uint8_t> masters = {1, 2, 5};  // in address order
  std::uint8_t max_master = 8;
  int baud = 38400;
  int token_passes = 12;
  int poll_every = 4;         // the token holder polls for a master every Nth time it holds the token
  int data_every = 3;         // and sends a readProperty to the next station every Nth time
  int postpone_every = 2;     // every Nth answer is a Reply Postponed, the answer later
  std::int64_t cut_silence_us = 250'000;  // the silence after a frame cut short
  std::map<std::size_t, MstpFault> faults;  // by frame number, from 0
};

struct MstpPiece {
  std::int64_t at_us = 0;  // from the start of the stream
  Bytes octets;
};

struct MstpRingStream {
  std::vector<MstpPiece> pieces;      // what the line carries, when
  std::vector<Bytes> frames;          // what a receiver gives out, in order
  std::size_t frames_sent = 0;        // every frame put on the line, faulty or not
  std::uint64_t bad_header_crc = 0;
  std::uint64_t bad_data_crc = 0;
  std::uint64_t cut_short = 0;
  std::uint64_t noise_octets = 0;     // octets outside frames
  std::int64_t duration_us = 0;
};

MstpRingStream SimulateMstpRing(const MstpRingOptions& options);

// Writes the stream into `fd` (a pseudo-terminal's master) at its times,
// from now on; false when a write fails.
bool PlayMstpStream(int fd, const MstpRingStream& stream);

}  // namespace talvik::test
