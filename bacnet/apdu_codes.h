// The APDU's first octet: its type in bits 7-4 and, for requests and
// Complex-ACKs, the segmentation flags beside it; and the service choices
// Talvik reads beyond their number (the one home of every such constant).
#pragma once

#include <cstdint>

namespace talvik::apdu {

enum Type : std::uint8_t {
  kConfirmedRequest = 0,
  kUnconfirmedRequest = 1,
  kSimpleAck = 2,
  kComplexAck = 3,
  kSegmentAck = 4,
  kError = 5,
  kReject = 6,
  kAbort = 7,
};
inline constexpr std::uint8_t kLastType = kAbort;

inline constexpr std::uint8_t kSegmentedMessage = 0x08;  // SEG
inline constexpr std::uint8_t kMoreFollows = 0x04;       // MOR

// Unconfirmed service choices.
inline constexpr std::uint8_t kServiceIAm = 0;
inline constexpr std::uint8_t kServiceWhoIs = 8;

}  // namespace talvik::apdu
