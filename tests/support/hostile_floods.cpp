#include "tests/support/hostile_floods.h"

#include <random>
#include <utility>

namespace talvik::test {

Bytes IAmApdu(std::uint32_t instance) {
  const std::uint32_t id = (8u << 22) | instance;
  return {0x10, 0x00, 0xC4, static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
          static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x22, 0x05, 0xC4, 0x91, 0x03,
          0x21, 0x0F};
}

std::vector<Bytes> SpoofedIAmFrames(const IAmFlood& flood) {
  // Address i is 10.0.0.0 + 256 + i: distinct for up to 16 million.
  std::vector<std::uint32_t> hosts(flood.count);
  for (std::size_t i = 0; i < hosts.size(); ++i) hosts[i] = 0x0A000100u + static_cast<std::uint32_t>(i);
  // Fisher-Yates on mt19937_64's fixed sequence (std::shuffle's steps are the library's own).
  std::mt19937_64 random(flood.seed);
  for (std::size_t i = hosts.size(); i > 1; --i) std::swap(hosts[i - 1], hosts[random() % i]);
  std::vector<Bytes> frames;
  frames.reserve(flood.count);
  for (std::size_t i = 0; i < flood.count; ++i) {
    const std::uint32_t host = hosts[i];
    const std::uint32_t instance = flood.first_instance + (flood.consecutive ? static_cast<std::uint32_t>(i) : 0);
    FrameFields fields;
    fields.src_ip = {static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
                     static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
    fields.dst_ip = {255, 255, 255, 255};
    frames.push_back(BipFrame(LocalNpdu(IAmApdu(instance)), fields));
  }
  return frames;
}

}  // namespace talvik::test
