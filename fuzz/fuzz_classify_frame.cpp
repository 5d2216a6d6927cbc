// Arbitrary settings and arbitrary octets through the frame classifier.
// Input layout: 24 octets that set the filter switches and values (and, in
// octet 1, the link layer), then the frame. With TALVIK_FUZZ_WRITE_SEEDS=DIR it first writes the frames of the
// recorded captures there as seeds.
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "filtering/filter_switches.h"
#include "filtering/frame_step.h"

namespace {

constexpr std::size_t kSettingsOctets = 24;

struct CountingSink : talvik::MessageSink {
  void AddMessage(std::string_view text) override { total += text.size(); }
  std::size_t total = 0;
};

std::int32_t Read32(const std::uint8_t* p) {
  std::uint32_t value = 0;
  std::memcpy(&value, p, sizeof value);
  return static_cast<std::int32_t>(value);
}

void ApplySettings(talvik::CaptureSettings& s, const std::uint8_t* octets) {
  const std::uint8_t switches = octets[0];
  s.enable_filter_bacnetip = switches & 0x01 ? 1 : (octets[1] & 1);
  s.enable_filter_bacnetip_ip_address = switches & 0x02;
  s.enable_filter_bacnetip_port = switches & 0x04;
  s.enable_filter_npdu_network = switches & 0x08;
  s.enable_filter_npdu_mac = switches & 0x10;
  s.enable_filter_apdu_object_instance = switches & 0x20;
  const talvik::FilterSwitchGroup* groups[] = {&talvik::kApduTypeSwitches, &talvik::kConfirmedServiceSwitches,
                                               &talvik::kUnconfirmedServiceSwitches, &talvik::kObjectTypeSwitches};
  std::size_t bit = 0;
  for (const auto* group : groups) {
    s.*group->enable = (octets[2] >> (bit++ % 8)) & 1;
    std::size_t n = 0;
    for (const auto& entry : group->switches) {
      s.*entry.field = (octets[3 + (n / 8) % 3] >> (n % 8)) & 1 ? -1 : 0;
      ++n;
    }
  }
  std::memcpy(s.filter_bacnetip_ip_address.data(), octets + 6, 4);
  s.filter_bacnetip_port = static_cast<std::uint16_t>(Read32(octets + 10));
  s.filter_npdu_network = Read32(octets + 12) & 0x1FFFF;
  s.filter_npdu_mac = Read32(octets + 16);
  s.filter_apdu_object_instance = Read32(octets + 20);
}

void WriteSeeds(const char* directory) {
  char errbuf[PCAP_ERRBUF_SIZE];
  const char* path = TALVIK_TEST_DATA_DIR "/captures/bacnet-peers.pcap";
  pcap_t* capture = pcap_open_offline(path, errbuf);
  if (capture == nullptr) {
    std::fprintf(stderr, "no seeds from %s: %s\n", path, errbuf);
    return;
  }
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int n = 0;
  while (pcap_next_ex(capture, &header, &data) == 1) {
    std::ofstream out(std::string(directory) + "/frame-" + std::to_string(n), std::ios::binary);
    // Alternate between default-like settings and every filter on.
    const std::uint8_t settings[kSettingsOctets] = {
        static_cast<std::uint8_t>(n % 2 ? 0x05 : 0x3F), 1, 0xFF, 0xFF, 0xFF, 0xFF, 127, 0, 0, 1, 0xC0, 0xBA};
    out.write(reinterpret_cast<const char*>(settings), sizeof settings);
    out.write(reinterpret_cast<const char*>(data), header->caplen);
    ++n;
  }
  pcap_close(capture);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* directory = std::getenv("TALVIK_FUZZ_WRITE_SEEDS")) WriteSeeds(directory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsOctets) return 0;
  talvik::CaptureSettings settings;
  ApplySettings(settings, data);
  CountingSink sink;
  constexpr talvik::LinkLayer kLinks[] = {talvik::LinkLayer::kEthernet, talvik::LinkLayer::kLinuxSll,
                                           talvik::LinkLayer::kLinuxSll2, talvik::LinkLayer::kRawIp};
  // Bits 1 and 2 of the second octet choose among the IP link layers; bit 3 makes it MS/TP.
  const talvik::LinkLayer link = (data[1] & 0x08) != 0 ? talvik::LinkLayer::kMstp : kLinks[(data[1] >> 1) & 3];
  talvik::FrameStep classifier(settings, &sink, link);
  const std::span<const std::uint8_t> frame(data + kSettingsOctets, size - kSettingsOctets);
  const bool keep = classifier.Step(frame, 0);
  // A kept frame always says so; a silent drop never speaks.
  const char* message = talvik::VerdictMessage(classifier.last_verdict());
  if (keep && message == nullptr) std::abort();
  if (message == nullptr && sink.total != 0) std::abort();
  // The message list line is the verdict's own text, or its pattern with the name filled in.
  if (message != nullptr && sink.total == 0) std::abort();
  return 0;
}
