#include "bacnet/link_layer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talvik {
namespace {

struct LinkCase {
  int link_type;
  std::optional<LinkLayer> layer;
  std::string words;
};

// Which link types are classified, and how each is named in a refusal.
TEST(LinkLayer, ClassifiableLinkTypes) {
  const LinkCase cases[] = {
      {DLT_EN10MB, LinkLayer::kEthernet, "EN10MB (Ethernet)"},
      {DLT_LINUX_SLL, LinkLayer::kLinuxSll, "LINUX_SLL (Linux cooked v1)"},
      {DLT_LINUX_SLL2, LinkLayer::kLinuxSll2, "LINUX_SLL2 (Linux cooked v2)"},
      {DLT_RAW, LinkLayer::kRawIp, "RAW (Raw IP)"},
      {DLT_IPV4, LinkLayer::kRawIp, "IPV4 (Raw IPv4)"},
      {DLT_BACNET_MS_TP, LinkLayer::kMstp, "BACNET_MS_TP (BACnet MS/TP)"},
      {DLT_IPV6, std::nullopt, "IPV6 (Raw IPv6)"},
      {DLT_NULL, std::nullopt, "NULL (BSD loopback)"},
      {DLT_IEEE802_11, std::nullopt, "IEEE802_11 (802.11)"},
      {DLT_NFLOG, std::nullopt, "NFLOG (Linux netfilter log messages)"},
      {4242, std::nullopt, "number 4242"},
  };
  for (const LinkCase& c : cases) {
    EXPECT_EQ(LinkLayerOf(c.link_type), c.layer) << c.link_type;
    EXPECT_EQ(LinkTypeWords(c.link_type), c.words) << c.link_type;
  }
}

// The cooked headers are longer than Ethernet's 14 octets by 2 (v1) and 6
// (v2), raw IP has none: the snapshot length moves by as much.
TEST(LinkLayer, FramingAndSnapshotLengths) {
  struct Framing {
    LinkLayer layer;
    std::size_t protocol_offset;
    std::size_t header_length;
    bool has_protocol_field;
    int snapshot_length;
  };
  const Framing cases[] = {
      {LinkLayer::kEthernet, 12, 14, true, 1518},
      {LinkLayer::kLinuxSll, 14, 16, true, 1520},
      {LinkLayer::kLinuxSll2, 0, 20, true, 1524},
      {LinkLayer::kRawIp, 0, 0, false, 1504},
      // MS/TP: the longest frame, 8 header octets, 1497 of data and 2 of CRC.
      {LinkLayer::kMstp, 0, 8, false, 1507},
  };
  for (const Framing& c : cases) {
    const LinkFraming framing = FramingOf(c.layer);
    EXPECT_EQ(framing.protocol_offset, c.protocol_offset);
    EXPECT_EQ(framing.header_length, c.header_length);
    EXPECT_EQ(framing.has_protocol_field, c.has_protocol_field);
    EXPECT_EQ(SnapshotLengthFor(c.layer), c.snapshot_length);
  }
  EXPECT_EQ(LiveSnapshotLength("any"), 1524);
  EXPECT_EQ(LiveSnapshotLength("lo"), 1518);
  EXPECT_EQ(LiveSnapshotLength("eth0"), 1518);
}

// An adapter offering one link type (a dead handle offers its own) keeps it
// when it is classifiable and is refused otherwise.
TEST(LinkLayer, LiveChoiceAmongWhatTheAdapterOffers) {
  const LinkCase cases[] = {
      {DLT_EN10MB, LinkLayer::kEthernet, ""},   {DLT_LINUX_SLL2, LinkLayer::kLinuxSll2, ""},
      {DLT_LINUX_SLL, LinkLayer::kLinuxSll, ""}, {DLT_IPV4, LinkLayer::kRawIp, ""},
      {DLT_NULL, std::nullopt, ""},             {DLT_IPV6, std::nullopt, ""},
      {DLT_NFLOG, std::nullopt, ""},
  };
  for (const LinkCase& c : cases) {
    pcap_t* adapter = pcap_open_dead(c.link_type, 1518);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(ChooseLiveLinkLayer(adapter), c.layer) << c.link_type;
    EXPECT_EQ(pcap_datalink(adapter), c.link_type);
    pcap_close(adapter);
  }
}

}  // namespace
}  // namespace talvik
