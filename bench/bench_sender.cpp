// Sends a bounded burst of BACnet/IP datagrams to 127.0.0.1 at a fixed rate
// (or as fast as it can), for the engine throughput benchmark.
//
//   bench_sender --count N [--rate FRAMES_PER_S] [--max-seconds S]
//                [--source 127.x.y.z] [--port P] [--sizes MIN-MAX] [--numbered]
//
// Every datagram passes all of Talvik's filters when they are set as
// bench_engine_run sets them: routed from network 5, MAC 0x1234, and for the
// Complex-ACKs object instance 77. Each Ethernet frame is 100 octets, or
// with --sizes spread over MIN to MAX octets. --numbered puts the frame's
// sequence number (32 bits, big-endian) in the last four octets of the
// padding, so two captures of the same burst can be matched frame by frame
// (bench/match_frames).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
// Ethernet, IPv4 and UDP headers around the datagram.
constexpr std::size_t kHeaderBytes = 14 + 20 + 8;
constexpr std::size_t kNumberBytes = 4;

// BVLC original-unicast, NPCI with SNET 5 / SLEN 4 / SADR 10.0.0x12.0x34,
// then the APDU, padded to make an Ethernet frame of `frame_bytes` (or
// longer where the APDU needs it, with room for the number).
Bytes Datagram(const Bytes& apdu, std::size_t frame_bytes, bool numbered) {
  Bytes npdu{0x01, 0x08, 0x00, 0x05, 0x04, 0x0A, 0x00, 0x12, 0x34};
  npdu.insert(npdu.end(), apdu.begin(), apdu.end());
  Bytes out{0x81, 0x0A, 0x00, 0x00};
  out.insert(out.end(), npdu.begin(), npdu.end());
  const std::size_t least = out.size() + (numbered ? kNumberBytes : 0);
  out.resize(std::max(least, frame_bytes - kHeaderBytes), 0x00);
  out[2] = static_cast<std::uint8_t>(out.size() >> 8);
  out[3] = static_cast<std::uint8_t>(out.size());
  return out;
}

const std::vector<Bytes>& Apdus() {
  static const std::vector<Bytes> apdus{
      {0x10, 0x08},                                                  // Who-Is
      {0x10, 0x00, 0xC4, 0x02, 0x00, 0x00, 0x4D, 0x22, 0x05, 0xC4},  // I-Am
      {0x00, 0x05, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x4D, 0x19, 0x55},  // ReadProperty
      {0x30, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x4D, 0x19, 0x55, 0x3E, 0x44, 0x42, 0x28, 0x00, 0x00,
       0x3F},  // Complex-ACK: analog-input 77, present-value
  };
  return apdus;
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
  std::size_t min_size = 100;
  std::size_t max_size = 100;
  bool numbered = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--numbered") continue;
    numbered = true;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--count") count = std::atoll(argv[i + 1]);
    else if (option == "--rate") rate = std::atof(argv[i + 1]);
    else if (option == "--max-seconds") max_seconds = std::atof(argv[i + 1]);
    else if (option == "--port") port = std::atoi(argv[i + 1]);
    else if (option == "--sizes") {
      unsigned long low = 0, high = 0;
      if (std::sscanf(argv[i + 1], "%lu-%lu", &low, &high) != 2 || low < 60 || high < low || high > 1514) {
        std::fprintf(stderr, "bench_sender: --sizes wants MIN-MAX Ethernet octets within 60-1514\n");
        return 2;
      }
      min_size = low;
      max_size = high;
    }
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

  constexpr int kBatch = 64;
  // One datagram per slot of the batch: the four kinds in turn, the sizes
  // spread over the range.
  std::vector<Bytes> slots;
  for (std::size_t i = 0; i < kBatch; ++i) {
    const std::size_t size = min_size + (i * 37) % (max_size - min_size + 1);
    slots.push_back(Datagram(Apdus()[i % Apdus().size()], size, numbered));
  }
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  for (int i = 0; i < kBatch; ++i) {
    Bytes& datagram = slots[static_cast<std::size_t>(i)];
    vectors[i].iov_base = datagram.data();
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
    if (numbered) {
      for (int i = 0; i < batch; ++i) {
        Bytes& datagram = slots[static_cast<std::size_t>(i)];
        const auto number = static_cast<std::uint32_t>(sent + i);
        for (std::size_t k = 0; k < kNumberBytes; ++k) {
          datagram[datagram.size() - 1 - k] = static_cast<std::uint8_t>(number >> (8 * k));
        }
      }
    }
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
