// Writes a large deterministic capture file for the offline-filter
// benchmark: a BACnet/IP mix as a busy building network carries it (Who-Is
// and I-Am, ReadProperty and ReadPropertyMultiple with their Complex-ACKs,
// WriteProperty, COV notifications, routed NPDUs, segmented requests with
// Segment-ACKs, Forwarded-NPDUs, errors, rejects and aborts) and about a
// third other UDP and TCP traffic.
//
//   make_capture OUT.pcap [FRAMES]     (default 1000000 frames)
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// splitmix64: the same sequence on every machine and compiler.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Each call adds a fixed step to the state and scrambles the sum with shifts and multiplies, so
  // a given seed always yields the same 64-bit sequence.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Returns Next modulo n, a value from 0 to n-1, so n must not be zero; every call consumes one
  // Next, so the order of calls fixes the whole file.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

// Put16 and Put32 append big-endian, high part first, as the network headers need:
// Put32(0x12345678) appends 12 34 56 78.
void Put16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
void Put32(Bytes& out, std::uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xFFFF);
}

struct Host {
  std::uint8_t ip[4];
  std::uint8_t mac[6];
};

// The address is 10.20.subnet.id and the MAC repeats subnet and id in its fourth and sixth octets,
// so distinct (subnet, id) pairs give distinct hosts.
Host MakeHost(std::uint8_t subnet, std::uint8_t id) {
  return Host{{10, 20, subnet, id}, {0x00, 0x1A, 0x2B, subnet, 0x00, id}};
}

// Destination MAC comes first, then the source MAC, then the two-octet EtherType; callers append
// everything after that.
Bytes Ethernet(const Host& from, const Host& to, unsigned ether_type) {
  Bytes frame(to.mac, to.mac + 6);
  frame.insert(frame.end(), from.mac, from.mac + 6);
  Put16(frame, ether_type);
  return frame;
}

// Appends a 20-octet header with no options; the total length is 20 plus `payload`, so callers
// must pass the full size of what follows, transport header included.
void Ipv4(Bytes& frame, const Host& from, const Host& to, std::uint8_t protocol, std::size_t payload) {
  frame.push_back(0x45);
  frame.push_back(0);
  Put16(frame, static_cast<unsigned>(20 + payload));
  Put16(frame, 0x1234);
  Put16(frame, 0x4000);
  frame.push_back(64);
  frame.push_back(protocol);
  Put16(frame, 0);
  frame.insert(frame.end(), from.ip, from.ip + 4);
  frame.insert(frame.end(), to.ip, to.ip + 4);
}

// The UDP length is 8 plus the payload, and the same figure goes to Ipv4 so both length fields
// agree: a 13-octet payload gives UDP length 21 and IPv4 total length 41.
Bytes UdpFrame(const Host& from, const Host& to, unsigned sport, unsigned dport, const Bytes& payload) {
  Bytes frame = Ethernet(from, to, 0x0800);
  Ipv4(frame, from, to, 17, 8 + payload.size());
  Put16(frame, sport);
  Put16(frame, dport);
  Put16(frame, static_cast<unsigned>(8 + payload.size()));
  Put16(frame, 0);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Bytes TcpFrame(const Host& from, const Host& to, unsigned sport, unsigned dport, std::size_t length,
               Random& random) {
  Bytes frame = Ethernet(from, to, 0x0800);
  Ipv4(frame, from, to, 6, 20 + length);
  Put16(frame, sport);
  Put16(frame, dport);
  // The two 32-bit words take one draw each and the payload one draw per octet, so `length`
  // changes which values every later draw produces.
  Put32(frame, static_cast<std::uint32_t>(random.Next()));
  Put32(frame, static_cast<std::uint32_t>(random.Next()));
  // High nibble 5 means a 20-octet header, matching the 20 + length given to Ipv4; a zero-length
  // segment gets flags 0x10, any other 0x18.
  frame.push_back(0x50);
  frame.push_back(length == 0 ? 0x10 : 0x18);
  Put16(frame, 502);
  Put16(frame, 0);
  Put16(frame, 0);
  for (std::size_t i = 0; i < length; ++i) frame.push_back(static_cast<std::uint8_t>(random.Next()));
  return frame;
}

Bytes Bvlc(std::uint8_t function, const Bytes& npdu) {
  Bytes out{0x81, function};
  // The BVLC length counts its own four octets: a 9-octet NPDU gives 13, written 00 0D.
  Put16(out, static_cast<unsigned>(4 + npdu.size()));
  out.insert(out.end(), npdu.begin(), npdu.end());
  return out;
}

// NPCI: local, or routed with a destination and/or source specifier.
Bytes Npdu(const Bytes& apdu, bool expecting_reply, int dnet, const Bytes& dadr, int snet, const Bytes& sadr) {
  // control starts at 0x04 when a reply is expected and gains 0x20 for a destination and 0x08 for
  // a source; passing -1 as dnet or snet leaves that specifier out and ignores its address.
  std::uint8_t control = expecting_reply ? 0x04 : 0x00;
  if (dnet >= 0) control |= 0x20;
  if (snet >= 0) control |= 0x08;
  Bytes out{0x01, control};
  if (dnet >= 0) {
    Put16(out, static_cast<unsigned>(dnet));
    out.push_back(static_cast<std::uint8_t>(dadr.size()));
    out.insert(out.end(), dadr.begin(), dadr.end());
  }
  if (snet >= 0) {
    Put16(out, static_cast<unsigned>(snet));
    out.push_back(static_cast<std::uint8_t>(sadr.size()));
    out.insert(out.end(), sadr.begin(), sadr.end());
  }
  // The octet 255 follows the specifiers only when a destination is present: dnet 5, a two-octet
  // dadr, no source and a reply expected give 01 24 00 05 02 a b FF before the APDU.
  if (dnet >= 0) out.push_back(255);
  out.insert(out.end(), apdu.begin(), apdu.end());
  return out;
}

void ObjectId(Bytes& out, std::uint8_t tag_octet, unsigned type, std::uint32_t instance) {
  out.push_back(tag_octet);
  // The type fills the top 10 bits and the instance the low 22: type 8, instance 77 gives
  // 0x0200004D, written 02 00 00 4D after the tag octet; instance bits above 0x3FFFFF are dropped.
  Put32(out, (static_cast<std::uint32_t>(type) << 22) | (instance & 0x3FFFFF));
}

// Drawn uniformly, so a value listed more than once turns up proportionally more often: 0 has
// three of the twenty slots.
constexpr unsigned kObjectTypes[] = {0, 0, 0, 1, 2, 2, 3, 4, 5, 5, 8, 13, 14, 19, 17, 20, 10, 6, 15, 1000};

Bytes RandomAddress(Random& random) {
  // Three of the six lengths are 1, so half the addresses are one octet and lengths 2, 4 and 6
  // take a sixth each.
  static const std::size_t kLengths[] = {1, 1, 1, 2, 4, 6};
  Bytes address(kLengths[random.Below(6)]);
  for (auto& octet : address) octet = static_cast<std::uint8_t>(random.Next());
  return address;
}

Bytes BacnetApdu(Random& random, bool& expecting_reply) {
  // invoke, type and instance are drawn before the case is chosen, even when that case uses none
  // of them, so every call consumes the same first three draws.
  const std::uint8_t invoke = static_cast<std::uint8_t>(random.Next());
  const unsigned type = kObjectTypes[random.Below(sizeof kObjectTypes / sizeof *kObjectTypes)];
  const std::uint32_t instance = random.Below(4000);
  Bytes apdu;
  expecting_reply = false;
  // The cases split the hundred values as 8 Who-Is, 8 I-Am, 20 ReadProperty requests, 22
  // Complex-ACKs, 5 ReadPropertyMultiple, 5 WriteProperty, 10 COV, 8 segmented, 6 Error, 2 Reject
  // or Abort, 3 TimeSynchronization and 3 Who-Has; expecting_reply is set only where a request is
  // built.
  const unsigned pick = random.Below(100);
  if (pick < 8) {  // Who-Is with a range
    apdu = {0x10, 0x08, 0x09};
    apdu.push_back(static_cast<std::uint8_t>(random.Below(100)));
    apdu.push_back(0x1A);
    // The upper limit of the range lies between 1000 and 3999.
    Put16(apdu, 1000 + random.Below(3000));
  } else if (pick < 16) {  // I-Am
    apdu = {0x10, 0x00};
    ObjectId(apdu, 0xC4, 8, instance);
    apdu.insert(apdu.end(), {0x22, 0x05, 0xC4, 0x91, 0x03, 0x22, 0x01, 0x04});
  } else if (pick < 36) {  // ReadProperty request
    expecting_reply = true;
    apdu = {0x00, 0x05, invoke, 0x0C};
    ObjectId(apdu, 0x0C, type, instance);
    apdu.insert(apdu.end(), {0x19, 0x55});
  } else if (pick < 58) {  // ReadProperty Complex-ACK
    apdu = {0x30, invoke, 0x0C};
    ObjectId(apdu, 0x0C, type, instance);
    apdu.insert(apdu.end(), {0x19, 0x55, 0x3E, 0x44, 0x42, 0x48, 0x00, 0x00, 0x3F});
  } else if (pick < 63) {  // ReadPropertyMultiple request and ACK
    // Half the draws build the ACK, which also carries a value after each property; only the
    // request form expects a reply.
    const bool ack = random.Below(2) == 0;
    apdu = ack ? Bytes{0x30, invoke, 0x0E} : Bytes{0x00, 0x05, invoke, 0x0E};
    expecting_reply = !ack;
    ObjectId(apdu, 0x0C, type, instance);
    apdu.push_back(0x1E);
    // n runs from 2 to 11 property entries.
    for (unsigned i = 0, n = 2 + random.Below(10); i < n; ++i) {
      apdu.insert(apdu.end(), {0x29, static_cast<std::uint8_t>(random.Below(200))});
      if (ack) apdu.insert(apdu.end(), {0x4E, 0x91, static_cast<std::uint8_t>(random.Below(4)), 0x4F});
    }
    apdu.push_back(0x1F);
  } else if (pick < 68) {  // WriteProperty and its SimpleACK
    if (random.Below(2) == 0) {
      expecting_reply = true;
      apdu = {0x00, 0x05, invoke, 0x0F};
      ObjectId(apdu, 0x0C, type, instance);
      apdu.insert(apdu.end(), {0x19, 0x55, 0x3E, 0x44, 0x42, 0xC8, 0x00, 0x00, 0x3F, 0x49, 0x08});
    } else {
      apdu = {0x20, invoke, 0x0F};
    }
  } else if (pick < 78) {  // COV notifications, unconfirmed and confirmed
    // One draw in three builds the confirmed form, and only that one expects a reply.
    const bool confirmed = random.Below(3) == 0;
    apdu = confirmed ? Bytes{0x00, 0x05, invoke, 0x01} : Bytes{0x10, 0x02};
    expecting_reply = confirmed;
    apdu.insert(apdu.end(), {0x09, 0x01});
    ObjectId(apdu, 0x1C, 8, instance);
    ObjectId(apdu, 0x2C, type, instance);
    apdu.insert(apdu.end(), {0x39, 0x00, 0x4E, 0x09, 0x55, 0x2E, 0x44, 0x41, 0xA0, 0x00, 0x00, 0x2F, 0x4F});
  } else if (pick < 86) {  // segmented request (writeProperty / WPM) and Segment-ACK
    // Two draws in three give a request segment: six header octets, with 0x04 OR-ed into the first
    // on three draws of four, then 200 to 1199 random octets; the rest are Segment-ACKs.
    if (random.Below(3) != 0) {
      expecting_reply = true;
      const std::uint8_t more = random.Below(4) != 0 ? 0x04 : 0x00;
      apdu = {static_cast<std::uint8_t>(0x0A | more), 0x05, invoke,
              static_cast<std::uint8_t>(random.Below(8)), 0x04,
              static_cast<std::uint8_t>(random.Below(2) ? 0x0F : 0x10)};
      for (unsigned i = 0, n = 200 + random.Below(1000); i < n; ++i) {
        apdu.push_back(static_cast<std::uint8_t>(random.Next()));
      }
    } else {
      apdu = {0x40, invoke, static_cast<std::uint8_t>(random.Below(8)), 0x04};
    }
  } else if (pick < 92) {  // Error
    apdu = {0x50, invoke, 0x0C, 0x91, 0x02, 0x91, 0x20};
  } else if (pick < 94) {  // Reject and Abort
    // Below(2) is nonzero half the time, which picks the first form.
    apdu = random.Below(2) ? Bytes{0x60, invoke, 0x09} : Bytes{0x70, invoke, 0x04};
  } else if (pick < 97) {  // TimeSynchronization
    apdu = {0x10, 0x06, 0xA4, 0x7C, 0x0B, 0x15, 0x04, 0xB4, 0x0E, 0x1E, 0x00, 0x00};
  } else {  // Who-Has
    apdu = {0x10, 0x07, 0x3D, 0x07, 0x00, 'Z', 'o', 'n', 'e', '-', '1'};
  }
  return apdu;
}

Bytes BacnetFrame(Random& random, const std::vector<Host>& hosts) {
  // from and to are drawn independently, so a frame can go from a host to itself.
  const Host& from = hosts[random.Below(static_cast<std::uint32_t>(hosts.size()))];
  const Host& to = hosts[random.Below(static_cast<std::uint32_t>(hosts.size()))];
  bool expecting_reply = false;
  const Bytes apdu = BacnetApdu(random, expecting_reply);
  // A quarter routed: through a router to MS/TP or another B/IP network.
  const unsigned route = random.Below(8);
  Bytes npdu;
  // Route 0 adds only a destination and route 1 only a source, an eighth of frames each, with
  // network numbers 1 to 3000 and a random-length address.
  if (route == 0) {
    npdu = Npdu(apdu, expecting_reply, static_cast<int>(1 + random.Below(3000)), RandomAddress(random), -1, {});
  } else if (route == 1) {
    npdu = Npdu(apdu, expecting_reply, -1, {}, static_cast<int>(1 + random.Below(3000)), RandomAddress(random));
  } else {
    npdu = Npdu(apdu, expecting_reply, -1, {}, -1, {});
  }
  // A few Forwarded-NPDUs from a BBMD, with the originator's B/IP address.
  if (random.Below(16) == 0) {
    // The body is the sender's four IP octets and port 47808 ahead of the NPDU, sent with BVLC
    // function 0x04; about one frame in sixteen takes this path and skips the broadcast choice
    // below.
    Bytes forwarded(from.ip, from.ip + 4);
    Put16(forwarded, 47808);
    forwarded.insert(forwarded.end(), npdu.begin(), npdu.end());
    return UdpFrame(from, to, 47808, 47808, Bvlc(0x04, forwarded));
  }
  // Only APDUs whose first octet has high nibble 1 (the Who-Is, I-Am, unconfirmed COV,
  // TimeSynchronization and Who-Has cases) can go out with function 0x0B, and then on half the
  // draws; everything else uses 0x0A.
  const bool broadcast = apdu.size() > 1 && (apdu[0] >> 4) == 1 && random.Below(2) == 0;
  return UdpFrame(from, to, 47808, 47808, Bvlc(broadcast ? 0x0B : 0x0A, npdu));
}

Bytes OtherFrame(Random& random, const std::vector<Host>& hosts) {
  const Host& from = hosts[random.Below(static_cast<std::uint32_t>(hosts.size()))];
  const Host& to = hosts[random.Below(static_cast<std::uint32_t>(hosts.size()))];
  // Of these frames, 12 in a hundred are UDP to port 53, 6 port 123, 8 port 514, 6 port 161, 4
  // port 47809, 4 ARP and the remaining 60 TCP.
  const unsigned pick = random.Below(100);
  auto filler = [&random](std::size_t n) {
    Bytes payload(n);
    for (auto& octet : payload) octet = static_cast<std::uint8_t>(random.Next());
    return payload;
  };
  if (pick < 12) return UdpFrame(from, to, 40000 + random.Below(20000), 53, filler(30 + random.Below(40)));
  if (pick < 18) return UdpFrame(from, to, 123, 123, filler(48));
  if (pick < 26) return UdpFrame(from, to, 514, 514, filler(60 + random.Below(200)));
  if (pick < 32) return UdpFrame(from, to, 40000 + random.Below(20000), 161, filler(40 + random.Below(80)));
  if (pick < 36) return UdpFrame(from, to, 47809, 47809, filler(20 + random.Below(40)));  // another B/IP port
  if (pick < 40) {  // ARP
    // The ARP frame is just the Ethernet header and 28 random octets, with no IPv4 header.
    Bytes frame = Ethernet(from, to, 0x0806);
    for (auto octet : filler(28)) frame.push_back(octet);
    return frame;
  }
  // TCP: web pages, Modbus/TCP, a file transfer; full segments and bare ACKs.
  static const unsigned kPorts[] = {80, 443, 502, 22, 445};
  const unsigned port = kPorts[random.Below(5)];
  const unsigned size_pick = random.Below(4);
  // One draw in four gives a bare ACK with no payload, one gives 12 to 211 octets, and two give
  // 1460.
  const std::size_t length = size_pick == 0 ? 0 : size_pick == 1 ? 12 + random.Below(200) : 1460;
  return TcpFrame(from, to, 40000 + random.Below(20000), port, length, random);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUT.pcap [FRAMES]\n", argv[0]);
    return 2;
  }
  // A FRAMES argument that does not parse as a number gives 0, and the file then holds only the
  // pcap file header.
  const unsigned long long frames = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1000000ull;
  // The dead handle supplies pcap_dump_open with the Ethernet link type and a snapshot length of
  // 65535 without opening a device.
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t* dumper = pcap_dump_open(dead, argv[1]);
  if (dumper == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], pcap_geterr(dead));
    return 1;
  }
  std::vector<Host> hosts;
  // Four subnets of ids 10 to 49 give 160 hosts.
  for (std::uint8_t subnet = 1; subnet <= 4; ++subnet) {
    for (std::uint8_t id = 10; id < 50; ++id) hosts.push_back(MakeHost(subnet, id));
  }
  // The fixed seed makes every run with the same FRAMES write the same file.
  Random random(20110721);
  pcap_pkthdr header{};
  header.ts.tv_sec = 1700000000;
  for (unsigned long long i = 0; i < frames; ++i) {
    // One draw in three picks other traffic, the rest BACnet/IP.
    const Bytes frame = random.Below(3) == 0 ? OtherFrame(random, hosts) : BacnetFrame(random, hosts);
    // Each frame comes 50 to 449 microseconds after the one before, and overflow carries into
    // seconds: usec 999900 plus 200 becomes sec + 1, usec 100.
    header.ts.tv_usec += static_cast<suseconds_t>(50 + random.Below(400));
    if (header.ts.tv_usec >= 1000000) {
      header.ts.tv_sec += 1;
      header.ts.tv_usec -= 1000000;
    }
    // caplen equals len because every frame is written whole.
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.data());
  }
  // The flush result is taken before closing, so a failed write of buffered frames still gives
  // exit status 1.
  const bool ok = pcap_dump_flush(dumper) == 0;
  pcap_dump_close(dumper);
  pcap_close(dead);
  if (!ok) {
    std::fprintf(stderr, "%s: write failed\n", argv[1]);
    return 1;
  }
  return 0;
}
