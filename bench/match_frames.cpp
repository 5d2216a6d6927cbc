// Matches two captures of one numbered bench_sender burst frame by frame:
// how many of the reference's frames the other file holds, and whether the
// other file keeps the sending order.
//
//   match_frames REFERENCE.pcap OTHER.pcap [PORT]   (default port 47808)
//
// Prints "reference=N other=M common=C out_of_order=K". A frame is the
// burst's when it is IPv4/UDP to PORT on Ethernet; its number is in the last
// four octets (bench_sender --numbered).
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The sequence numbers of the burst's frames, in file order.
bool ReadNumbers(const char* path, int port, std::vector<std::uint32_t>& numbers) {
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t* file = pcap_open_offline(path, error);
  if (file == nullptr) {
    std::fprintf(stderr, "match_frames: %s: %s\n", path, error);
    return false;
  }
  if (pcap_datalink(file) != DLT_EN10MB) {
    std::fprintf(stderr, "match_frames: %s: not an Ethernet capture\n", path);
    pcap_close(file);
    return false;
  }
  pcap_pkthdr* header = nullptr;
  const u_char* frame = nullptr;
  while (pcap_next_ex(file, &header, &frame) == 1) {
    const std::uint32_t length = header->caplen;
    if (length < 14 + 20 + 8 + 4 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17) continue;
    const std::uint32_t ip_header = (frame[14] & 0x0Fu) * 4u;
    const std::uint32_t udp = 14 + ip_header;
    if (udp + 8 + 4 > length) continue;
    if (((frame[udp + 2] << 8) | frame[udp + 3]) != port) continue;
    const u_char* tail = frame + length - 4;
    numbers.push_back((std::uint32_t{tail[0]} << 24) | (std::uint32_t{tail[1]} << 16) |
                      (std::uint32_t{tail[2]} << 8) | tail[3]);
  }
  pcap_close(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: match_frames REFERENCE.pcap OTHER.pcap [PORT]\n");
    return 2;
  }
  const int port = argc == 4 ? std::atoi(argv[3]) : 47808;
  std::vector<std::uint32_t> reference;
  std::vector<std::uint32_t> other;
  if (!ReadNumbers(argv[1], port, reference) || !ReadNumbers(argv[2], port, other)) return 1;

  std::uint32_t highest = 0;
  for (const std::uint32_t number : reference) highest = number > highest ? number : highest;
  std::vector<bool> in_reference(static_cast<std::size_t>(highest) + 1, false);
  for (const std::uint32_t number : reference) in_reference[number] = true;
  std::uint64_t common = 0;
  std::uint64_t out_of_order = 0;
  bool first = true;
  std::uint32_t previous = 0;
  for (const std::uint32_t number : other) {
    if (number <= highest && in_reference[number]) {
      ++common;
      in_reference[number] = false;  // a duplicate counts once
    }
    if (!first && number <= previous) ++out_of_order;
    previous = number;
    first = false;
  }
  std::printf("reference=%zu other=%zu common=%llu out_of_order=%llu\n", reference.size(), other.size(),
              static_cast<unsigned long long>(common), static_cast<unsigned long long>(out_of_order));
  return 0;
}
