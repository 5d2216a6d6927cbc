// The frames of the recorded third-party capture, for the benchmarks.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <vector>

namespace talvik::bench {

inline std::vector<std::vector<std::uint8_t>> LoadRecordedFrames() {
  std::vector<std::vector<std::uint8_t>> frames;
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t* capture = pcap_open_offline(TALVIK_CAPTURES_DIR "/bacnet-peers.pcap", errbuf);
  if (capture == nullptr) return frames;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(capture, &header, &data) == 1) frames.emplace_back(data, data + header->caplen);
  pcap_close(capture);
  return frames;
}

}  // namespace talvik::bench
