// Sends a bounded burst of BACnet/IP datagrams to 127.0.0.1 at a fixed rate
// (or as fast as it can), for the engine throughput benchmark.
//
//   bench_sender --count N [--rate FRAMES_PER_S] [--max-seconds S]
//                [--source 127.x.y.z] [--port P]
//
// Every datagram passes all of Talvik's filters when they are set as
// bench_engine_run sets them: routed from network 5, MAC 0x1234, and for the
// Complex-ACKs object instance 77. Each Ethernet frame is 100 octets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kPayloadBytes = 100 - 14 - 20 - 8;

// BVLC original-unicast, NPCI with SNET 5 / SLEN 4 / SADR 10.0.0x12.0x34,
// then the APDU, padded to the payload size.
Bytes Datagram(const Bytes& apdu) {
  Bytes npdu{0x01, 0x08, 0x00, 0x05, 0x04, 0x0A, 0x00, 0x12, 0x34};
  npdu.insert(npdu.end(), apdu.begin(), apdu.end());
  Bytes out{0x81, 0x0A, 0x00, static_cast<std::uint8_t>(kPayloadBytes)};
  out.insert(out.end(), npdu.begin(), npdu.end());
  out.resize(kPayloadBytes, 0x00);
  return out;
}

std::vector<Bytes> Mix() {
  return {
      Datagram({0x10, 0x08}),                                                  // Who-Is
      Datagram({0x10, 0x00, 0xC4, 0x02, 0x00, 0x00, 0x4D, 0x22, 0x05, 0xC4}),  // I-Am
      Datagram({0x00, 0x05, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x4D, 0x19, 0x55}),  // ReadProperty
      Datagram({0x30, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x4D, 0x19, 0x55, 0x3E, 0x44, 0x42, 0x28,
                0x00, 0x00, 0x3F}),  // Complex-ACK: analog-input 77, present-value
  };
}

bool ParseSource(const char* text, in_addr& address) {
  if (inet_pton(AF_INET, text, &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;  // loopback only
}

}  // namespace

int main(int argc, char** argv) {
  long long count = 0;
  double rate = 0;  // frames per second; 0 = as fast as possible
  double max_seconds = 60;
  in_addr source{htonl(INADDR_LOOPBACK)};
  int port = 47808;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--count") count = std::atoll(argv[i + 1]);
    else if (option == "--rate") rate = std::atof(argv[i + 1]);
    else if (option == "--max-seconds") max_seconds = std::atof(argv[i + 1]);
    else if (option == "--port") port = std::atoi(argv[i + 1]);
    else if (option == "--source") {
      if (!ParseSource(argv[i + 1], source)) {
        std::fprintf(stderr, "bench_sender: the source must be a 127/8 address\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "bench_sender: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (count <= 0 || count > 100'000'000 || max_seconds <= 0 || max_seconds > 600 || port <= 0 || port > 65535) {
    std::fprintf(stderr, "usage: bench_sender --count N (1..1e8) [--rate R] [--max-seconds S (<=600)] "
                         "[--source 127.x.y.z] [--port P]\n");
    return 2;
  }

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = source;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    std::perror("bench_sender: socket");
    return 1;
  }
  // A receiver that never reads: the datagrams are dropped quietly once its
  // buffer is full, instead of each drawing an ICMP port-unreachable reply.
  const int sink = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (sink >= 0) {
    int small = 4096;
    setsockopt(sink, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (bind(sink, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) close(sink);
  }

  const std::vector<Bytes> mix = Mix();
  constexpr int kBatch = 64;
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  for (int i = 0; i < kBatch; ++i) {
    const Bytes& datagram = mix[static_cast<std::size_t>(i) % mix.size()];
    vectors[i].iov_base = const_cast<std::uint8_t*>(datagram.data());
    vectors[i].iov_len = datagram.size();
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &to;
    messages[i].msg_hdr.msg_namelen = sizeof to;
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto give_up = start + std::chrono::duration<double>(max_seconds);
  long long sent = 0;
  long long errors = 0;
  while (sent < count && Clock::now() < give_up) {
    if (rate > 0) {
      const auto due = start + std::chrono::duration<double>(static_cast<double>(sent) / rate);
      std::this_thread::sleep_until(std::chrono::time_point_cast<Clock::duration>(due));
    }
    const int batch = static_cast<int>(std::min<long long>(kBatch, count - sent));
    const int done = sendmmsg(fd, messages.data(), static_cast<unsigned>(batch), 0);
    if (done <= 0) {
      ++errors;
      continue;
    }
    sent += done;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("sent=%lld seconds=%.3f rate=%.0f errors=%lld\n", sent, seconds,
              seconds > 0 ? static_cast<double>(sent) / seconds : 0.0, errors);
  close(fd);
  if (sink >= 0) close(sink);
  return sent == count ? 0 : 1;
}
