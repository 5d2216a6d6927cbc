// The frames of the recorded third-party capture, for the benchmarks.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace talvik::bench {

// Reads every frame into memory, copying caplen octets of each, and stops at end of file or at the
// first read error; a file that cannot be opened ends the process with status 1.
inline std::vector<std::vector<std::uint8_t>> LoadRecordedFrames() {
  std::vector<std::vector<std::uint8_t>> frames;
  char errbuf[PCAP_ERRBUF_SIZE];
  const char* path = TALVIK_TEST_DATA_DIR "/captures/bacnet-peers.pcap";
  pcap_t* capture = pcap_open_offline(path, errbuf);
  if (capture == nullptr) {
    std::fprintf(stderr, "cannot read the recorded frames %s: %s\n", path, errbuf);
    std::exit(1);
  }
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(capture, &header, &data) == 1) frames.emplace_back(data, data + header->caplen);
  pcap_close(capture);
  return frames;
}

}  // namespace talvik::bench
