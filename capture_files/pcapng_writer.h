// The pcapng blocks Talvik writes, in this machine's byte order: a Section
// Header that says how the file was made, an Interface Description per link
// type, and an Enhanced Packet Block per record. Both capture writers (the
// recorded-capture one and the live one) build them here.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <string>

#include "capture_files/pcapng_layout.h"

namespace talvik {

enum class CaptureOutputFormat { kPcap, kPcapng };

// What a pcapng Section Header says about the file; classic pcap has no room for it.
struct CaptureOutputNotes {
  std::string comment;      // opt_comment: how the file was made
  std::string application;  // shb_userappl: program and version
};

std::string PcapngSectionHeader(const CaptureOutputNotes& notes);
// `link_type` is a DLT_ value; nanosecond time stamps get an if_tsresol of 9.
std::string PcapngInterfaceDescription(int link_type, std::uint32_t snapshot, bool nanoseconds);

// The Enhanced Packet Block in front of a record's data; the data follows,
// padded to 4 octets, then the total length again.
struct PcapngPacketFront {
  std::uint32_t type;
  std::uint32_t total_length;
  std::uint32_t interface;
  std::uint32_t stamp_high;
  std::uint32_t stamp_low;
  std::uint32_t caplen;
  std::uint32_t len;

  // `units_per_second`: 1000000, or 1000000000 for nanosecond time stamps.
  static PcapngPacketFront Of(const pcap_pkthdr& header, std::uint32_t interface, std::uint64_t units_per_second) {
    const std::uint64_t stamp = static_cast<std::uint64_t>(header.ts.tv_sec) * units_per_second +
                                static_cast<std::uint64_t>(header.ts.tv_usec);
    return {pcapng::kEnhancedPacketBlock,
            static_cast<std::uint32_t>(sizeof(PcapngPacketFront) + pcapng::Padded(header.caplen) +
                                       pcapng::kBlockTrailerBytes),
            interface,
            static_cast<std::uint32_t>(stamp >> 32),
            static_cast<std::uint32_t>(stamp),
            header.caplen,
            header.len};
  }
  // Octets between the data's end and the trailing total length.
  std::size_t padding() const { return total_length - sizeof(PcapngPacketFront) - caplen - pcapng::kBlockTrailerBytes; }
};
static_assert(sizeof(PcapngPacketFront) == pcapng::kBlockHeaderBytes + pcapng::kEnhancedPacketFixedBytes);

}  // namespace talvik
