/*
 * Maps libpcap link types to the classifier's link layers, derives snapshot lengths from each
 * layer's framing, and picks the link type for a live adapter. Every chosen layer comes back
 * through LinkLayerOf. ChooseLiveLinkLayer lists and sets link types on the adapter, so it needs
 * an activated one.
 */
#include "bacnet/link_layer.h"

#include <array>

#include "bacnet/mstp_frame.h"

namespace talvik {
namespace {

constexpr int kEthernetHeaderLength = 14;

// Live adapters: the order in which offered link types are taken.
constexpr std::array<int, 5> kLivePreference = {DLT_EN10MB, DLT_LINUX_SLL2, DLT_LINUX_SLL, DLT_RAW, DLT_IPV4};

// Owns the array that pcap_list_datalinks allocates, and frees it on every return path of
// ChooseLiveLinkLayer.
struct DataLinkList {
  ~DataLinkList() {
    if (types != nullptr) pcap_free_datalinks(types);
  }
  int* types = nullptr;
};

}  // namespace

std::optional<LinkLayer> LinkLayerOf(int link_type) {
  switch (link_type) {
    case DLT_EN10MB: return LinkLayer::kEthernet;
    case DLT_LINUX_SLL: return LinkLayer::kLinuxSll;
    case DLT_LINUX_SLL2: return LinkLayer::kLinuxSll2;
    // A LINKTYPE_RAW (101) file reads as DLT_RAW; IPv4-only files as DLT_IPV4.
    case DLT_RAW:
    case DLT_IPV4:
      return LinkLayer::kRawIp;
    case DLT_BACNET_MS_TP: return LinkLayer::kMstp;
    default:
      return std::nullopt;
  }
}

int SnapshotLengthFor(LinkLayer layer) {
  if (layer == LinkLayer::kMstp) return static_cast<int>(mstp::kMaxFrameLength);
  // Example: Linux cooked v2 has a 20-octet header, so 1518 - 14 + 20 = 1524; raw IP gives 1518 -
  // 14 + 0 = 1504.
  return kEthernetSnapshotLength - kEthernetHeaderLength + static_cast<int>(FramingOf(layer).header_length);
}

int LiveSnapshotLength(const std::string& device) {
  return SnapshotLengthFor(device == "any" ? LinkLayer::kLinuxSll2 : LinkLayer::kEthernet);
}

std::optional<LinkLayer> ChooseLiveLinkLayer(pcap_t* adapter) {
  DataLinkList offered;
  const int count = pcap_list_datalinks(adapter, &offered.types);
  for (const int wanted : kLivePreference) {
    for (int i = 0; i < count; ++i) {
      if (offered.types[i] != wanted) continue;
      // A wanted type that the adapter will not switch to is skipped, and the search goes on to
      // the next preferred type.
      if (pcap_datalink(adapter) != wanted && pcap_set_datalink(adapter, wanted) != 0) continue;
      return LinkLayerOf(wanted);
    }
  }
  // Some adapters list nothing; what they deliver is what they deliver.
  return count > 0 ? std::nullopt : LinkLayerOf(pcap_datalink(adapter));
}

std::string LinkTypeWords(int link_type) {
  const char* name = pcap_datalink_val_to_name(link_type);
  const char* description = pcap_datalink_val_to_description(link_type);
  std::string words = name != nullptr ? name : "number " + std::to_string(link_type);
  if (description != nullptr) words += std::string(" (") + description + ")";
  return words;
}

}  // namespace talvik
