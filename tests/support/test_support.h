// Shared test helpers: a builder for Ethernet/IPv4/UDP/BVLC/NPDU frames,
// capture-file reading, and temporary working directories.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvik::test {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts);

struct NpduFields {
  std::uint8_t version = 1;
  std::uint8_t extra_control = 0;  // bits OR-ed into the control octet
  std::optional<std::uint16_t> dnet;
  Bytes dadr;
  std::optional<std::uint16_t> snet;
  Bytes sadr;
  std::uint8_t hop_count = 255;
};
// NPCI built from the fields, then the APDU octets.
Bytes Npdu(const NpduFields& fields, const Bytes& apdu);
Bytes LocalNpdu(const Bytes& apdu);  // version 1, control 0

// BVLC header (0x81, function, length) in front of the payload.
inline constexpr std::uint8_t kBvlcOriginalUnicast = 0x0A;
inline constexpr std::uint8_t kBvlcOriginalBroadcast = 0x0B;
inline constexpr std::uint8_t kBvlcForwardedNpdu = 0x04;
Bytes Bvlc(std::uint8_t function, const Bytes& payload);
// Forwarded-NPDU: BVLC header, 6-octet B/IP address of the originator, NPDU.
Bytes ForwardedNpdu(std::array<std::uint8_t, 6> origin, const Bytes& npdu);

struct FrameFields {
  std::array<std::uint8_t, 4> src_ip{192, 168, 1, 10};
  std::array<std::uint8_t, 4> dst_ip{192, 168, 1, 20};
  std::uint16_t src_port = 47808;
  std::uint16_t dst_port = 47808;
  Bytes ip_options;                         // multiple of 4 octets
  std::optional<std::uint16_t> vlan_tag;    // 802.1Q tag in front of the EtherType
  // More tags, outermost first, after vlan_tag: tag protocol (0x8100,
  // 0x88A8, 0x9100) and tag control.
  std::vector<std::array<std::uint16_t, 2>> vlan_tags;
  std::uint16_t ether_type = 0x0800;
  std::uint8_t protocol = 17;
};
// Ethernet II + IPv4 + UDP around the UDP payload.
Bytes UdpFrame(const Bytes& udp_payload, const FrameFields& fields = {});
// The common case: a B/IP original-unicast frame carrying this NPDU.
Bytes BipFrame(const Bytes& npdu, const FrameFields& fields = {});

// The same frame as other link layers deliver it: the Ethernet header
// replaced by a Linux cooked header (v1: 16 octets, protocol last; v2: 20
// octets, protocol first) carrying the same EtherType, or by nothing (raw IP).
Bytes LinuxSllFrame(const Bytes& ethernet_frame);
Bytes LinuxSll2Frame(const Bytes& ethernet_frame);
Bytes RawIpFrame(const Bytes& ethernet_frame);

// Writes a classic pcap file of this link type with these frames, through
// libpcap (time stamps 1 s apart).
void WriteCaptureFile(const std::filesystem::path& path, int link_type, int snapshot_length,
                      const std::vector<Bytes>& frames);

struct CapturedFrame {
  std::int64_t ts_sec = 0;
  std::int64_t ts_usec = 0;
  std::uint32_t wire_length = 0;
  Bytes data;
};
struct CaptureFile {
  int link_type = -1;
  int snapshot_length = 0;
  std::vector<CapturedFrame> frames;
};
// Reads a pcap or pcapng file with libpcap; fails the test when it cannot.
CaptureFile ReadCaptureFile(const std::filesystem::path& path);
// A file of the project's test data folder (tests/data/), by its path
// inside that folder. Throws, naming the file, when it is missing, so a test
// without its data fails with that message instead of reading nothing.
std::filesystem::path TestDataFile(const std::string& relative_path);
// The recorded third-party traffic in tests/data/captures/.
std::filesystem::path RecordedCapture(const std::string& name = "bacnet-peers.pcap");

// The rows of a tab-separated file whose first line names the columns (as
// tshark -T fields -E header=y writes it): column name to cell.
using TsvRow = std::map<std::string, std::string>;
std::vector<TsvRow> ReadTsv(const std::filesystem::path& path);
// A row's cell; "" for a column the row does not have.
const std::string& Cell(const TsvRow& row, const std::string& name);

// A fresh directory under /tmp, removed on destruction; optionally the
// working directory while it lives.
class TempDir {
 public:
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::optional<std::filesystem::path> previous_;
};

// Moves this test process, and the programs it starts from now on, into a
// network namespace of its own with lo up: live tests see only their own
// traffic and may add and delete adapters. False (nothing changed) when the
// system does not permit it; the caller skips.
bool EnterOwnNetworkNamespace();
// In a gtest body: a namespace of the test's own, or a skip saying why not.
#define ENTER_OWN_NETWORK_OR_SKIP()                                                                   \
  do {                                                                                               \
    if (!::talvik::test::EnterOwnNetworkNamespace()) {                                              \
      GTEST_SKIP() << "needs root for a network namespace of its own";                              \
    }                                                                                                \
  } while (0)
// Runs "ip ARGUMENTS" (iproute2) in the current namespace; true on success.
bool RunIp(const std::string& arguments);
// A veth pair "name"/"peer", both up, "name" holding 10.99.0.1/24 and a
// static neighbour 10.99.0.2, so datagrams to that address leave through it
// at once. In the test's own namespace only.
bool AddTestVeth(const std::string& name, const std::string& peer);
inline constexpr const char* kTestVethPeerAddress = "10.99.0.2";

// One UDP datagram from this process to address:port.
bool SendUdp(const std::string& address, std::uint16_t port, const Bytes& payload);
// A whole Ethernet frame, as it is, out of the adapter `device` through a
// packet socket (needs CAP_NET_RAW): a capture on that adapter sees it.
bool SendEthernetFrame(const std::string& device, const Bytes& frame);

// One HTTP request with libcurl (GET, or POST with a body); status 0 when
// nothing answered within the timeout.
struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string content_type;
};
HttpAnswer HttpGet(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// GET over HTTPS trusting only `ca_file`, with basic authentication when
// `user_password` ("user:password") is given.
HttpAnswer HttpsGet(const std::string& url, const std::filesystem::path& ca_file, const std::string& user_password,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A self-signed certificate for 127.0.0.1 and its key, made now by openssl
// into `folder` as server.crt and server.key; false when openssl is absent.
bool MakeTestCertificate(const std::filesystem::path& folder);
// A bcrypt hash of `password` by the system's crypt (the cost given).
std::string BcryptHash(const std::string& password, unsigned long cost = 5);
HttpAnswer HttpPost(const std::string& url, const std::string& body,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The samples of a Prometheus text page: `name{labels}` as written (or
// `name` alone) to the value.
std::map<std::string, double> MetricSamples(const std::string& page);

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace talvik::test
