// Floods a hostile or broken network sends, built small and seeded for the
// tests and the benchmarks: the same frames on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/test_support.h"

namespace talvik::test {

// An I-Am (device object, max APDU 1476, no segmentation, vendor 15).
Bytes IAmApdu(std::uint32_t instance);

// I-Am broadcasts from `count` distinct B/IP addresses (10.0.0.0/8, in an
// order the seed shuffles). Each claims `first_instance`, or with
// `consecutive` the instances from `first_instance` upward, one each.
struct IAmFlood {
  std::size_t count = 0;
  std::uint32_t first_instance = 0;
  bool consecutive = false;
  std::uint64_t seed = 1;
};
std::vector<Bytes> SpoofedIAmFrames(const IAmFlood& flood);

}  // namespace talvik::test
