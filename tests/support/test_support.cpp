/*
 * Builds test inputs for the capture tool and drives the system around it. The byte builders nest
 * outward: Npdu makes the NPCI plus APDU, Bvlc or ForwardedNpdu wraps that, and UdpFrame puts
 * Ethernet, IPv4 and UDP headers around it. The Linux cooked and raw-IP helpers then re-frame a
 * finished Ethernet frame. Capture files go through libpcap both ways, and live tests use a
 * private network namespace, veth adapters, and UDP and packet sockets. The HTTP helpers share one
 * libcurl routine, and the parsers read metrics pages and tshark-style TSV output back into maps.
 */
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <curl/curl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace talvik::test {
namespace {

// Writes big-endian (network order) whatever the host order is, e.g. 47808 becomes 0xBA, 0xC0.
void PutU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The DNET bit (0x20) and SNET bit (0x08) are set from the optional fields on top of
// extra_control. This means extra_control can also claim a DNET or SNET whose fields are never
// written. Example: dnet 5, dadr {0x0A} and no snet give 01 20 00 05 01 0A FF, then the APDU.
Bytes Npdu(const NpduFields& fields, const Bytes& apdu) {
  std::uint8_t control = fields.extra_control;
  if (fields.dnet) control |= 0x20;
  if (fields.snet) control |= 0x08;
  Bytes out{fields.version, control};
  if (fields.dnet) {
    PutU16(out, *fields.dnet);
    // DLEN is the address size cut to one octet; an empty dadr writes 0 and no address octets.
    out.push_back(static_cast<std::uint8_t>(fields.dadr.size()));
    out.insert(out.end(), fields.dadr.begin(), fields.dadr.end());
  }
  if (fields.snet) {
    PutU16(out, *fields.snet);
    out.push_back(static_cast<std::uint8_t>(fields.sadr.size()));
    out.insert(out.end(), fields.sadr.begin(), fields.sadr.end());
  }
  // The hop count comes after the source fields and is written only when a DNET is present.
  if (fields.dnet) out.push_back(fields.hop_count);
  out.insert(out.end(), apdu.begin(), apdu.end());
  return out;
}

Bytes LocalNpdu(const Bytes& apdu) { return Npdu({}, apdu); }

Bytes Bvlc(std::uint8_t function, const Bytes& payload) {
  Bytes out{0x81, function};
  // The length counts the 4-octet header too: a 10-octet payload gives 14.
  PutU16(out, static_cast<std::uint16_t>(payload.size() + 4));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes ForwardedNpdu(std::array<std::uint8_t, 6> origin, const Bytes& npdu) {
  Bytes payload(origin.begin(), origin.end());
  payload.insert(payload.end(), npdu.begin(), npdu.end());
  return Bvlc(kBvlcForwardedNpdu, payload);
}

Bytes UdpFrame(const Bytes& udp_payload, const FrameFields& fields) {
  // Fixed destination and source MAC addresses; only the tags, EtherType and IP part vary.
  Bytes frame{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
  if (fields.vlan_tag) {
    PutU16(frame, 0x8100);
    PutU16(frame, *fields.vlan_tag);
  }
  for (const auto& [protocol, control] : fields.vlan_tags) {
    PutU16(frame, protocol);
    PutU16(frame, control);
  }
  PutU16(frame, fields.ether_type);
  // IHL is counted in 32-bit words: 20 octets give 0x45, and 4 option octets give 24 octets and
  // 0x46. That is why ip_options must be a multiple of 4.
  const std::size_t ip_header = 20 + fields.ip_options.size();
  const std::size_t udp_length = 8 + udp_payload.size();
  frame.push_back(static_cast<std::uint8_t>(0x40 | (ip_header / 4)));
  frame.push_back(0);
  // The total length covers the IP header, UDP header and payload: no options and 10 payload
  // octets give 20 + 18 = 38.
  PutU16(frame, static_cast<std::uint16_t>(ip_header + udp_length));
  PutU16(frame, 0x1234);  // identification
  PutU16(frame, 0x4000);  // don't fragment
  frame.push_back(64);    // TTL
  // The protocol and ether_type are taken as given, so tests can build non-UDP or non-IPv4 frames
  // with the same layout.
  frame.push_back(fields.protocol);
  PutU16(frame, 0);  // header checksum, not examined
  frame.insert(frame.end(), fields.src_ip.begin(), fields.src_ip.end());
  frame.insert(frame.end(), fields.dst_ip.begin(), fields.dst_ip.end());
  frame.insert(frame.end(), fields.ip_options.begin(), fields.ip_options.end());
  PutU16(frame, fields.src_port);
  PutU16(frame, fields.dst_port);
  PutU16(frame, static_cast<std::uint16_t>(udp_length));
  // A UDP checksum of 0, which in IPv4 means none was computed.
  PutU16(frame, 0);
  frame.insert(frame.end(), udp_payload.begin(), udp_payload.end());
  return frame;
}

Bytes BipFrame(const Bytes& npdu, const FrameFields& fields) {
  return UdpFrame(Bvlc(kBvlcOriginalUnicast, npdu), fields);
}

Bytes LinuxSllFrame(const Bytes& ethernet_frame) {
  // Packet type 0 (to us), ARPHRD_ETHER, 6-octet address padded to 8, protocol.
  const Bytes header{0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x66, 0x77, 0x88, 0x99, 0xAA, 0x00, 0x00};
  // Keeps the frame from offset 12 on, so the 14 fixed octets plus the Ethernet EtherType make the
  // 16-octet v1 header. The frame needs at least 12 octets.
  return Concat({header, Bytes(ethernet_frame.begin() + 12, ethernet_frame.end())});
}

Bytes LinuxSll2Frame(const Bytes& ethernet_frame) {
  // Protocol, reserved, interface index 1, ARPHRD_ETHER, packet type 0,
  // address length 6, address padded to 8.
  const Bytes rest{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x06,
                   0x00, 0x66, 0x77, 0x88, 0x99, 0xAA, 0x00, 0x00};
  // The EtherType at offsets 12–13 moves to the front, the 18 fixed octets follow, then the frame
  // from offset 14 on: 20 header octets in all.
  return Concat({Bytes(ethernet_frame.begin() + 12, ethernet_frame.begin() + 14), rest,
                 Bytes(ethernet_frame.begin() + 14, ethernet_frame.end())});
}

// Drops the 14-octet Ethernet header, leaving the IPv4 packet when the frame is untagged.
Bytes RawIpFrame(const Bytes& ethernet_frame) { return Bytes(ethernet_frame.begin() + 14, ethernet_frame.end()); }

void WriteCaptureFile(const std::filesystem::path& path, int link_type, int snapshot_length,
                      const std::vector<Bytes>& frames) {
  // A dead handle only carries the link type and snapshot length for the dumper; nothing is
  // captured.
  pcap_t* dead = pcap_open_dead(link_type, snapshot_length);
  // An ASSERT_ in a void function returns at once on failure, so no file is written.
  ASSERT_NE(dead, nullptr);
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  ASSERT_NE(dumper, nullptr) << pcap_geterr(dead);
  // Each frame gets the next whole second with zero microseconds: frame n is n seconds after this
  // fixed start.
  std::int64_t second = 1700000000;
  for (const Bytes& frame : frames) {
    pcap_pkthdr header{};
    header.ts.tv_sec = second++;
    // caplen equals len, so every frame is recorded as complete.
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.data());
  }
  pcap_dump_close(dumper);
  pcap_close(dead);
}

CaptureFile ReadCaptureFile(const std::filesystem::path& path) {
  CaptureFile file;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_open_offline(path.c_str(), errbuf);
  // On an open failure the test is marked failed and an empty result returns, with link_type still
  // -1.
  if (handle == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << errbuf;
    return file;
  }
  file.link_type = pcap_datalink(handle);
  file.snapshot_length = pcap_snapshot(handle);
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int result = 0;
  // pcap_next_ex yields 1 per packet and a negative value at end of file or on error. Only
  // PCAP_ERROR counts as a failure; end of file ends the loop quietly.
  while ((result = pcap_next_ex(handle, &header, &data)) == 1) {
    // The data is copied up to caplen while len is kept as wire_length, so truncated frames stay
    // visible.
    file.frames.push_back(CapturedFrame{header->ts.tv_sec, header->ts.tv_usec, header->len,
                                        Bytes(data, data + header->caplen)});
  }
  if (result == PCAP_ERROR) ADD_FAILURE() << "error reading " << path << ": " << pcap_geterr(handle);
  pcap_close(handle);
  return file;
}

std::filesystem::path TestDataFile(const std::string& relative_path) {
  const std::filesystem::path path = std::filesystem::path(TALVIK_TEST_DATA_DIR) / relative_path;
  std::error_code error;
  // The error_code form does not throw, so a path that cannot be examined also counts as missing.
  if (!std::filesystem::is_regular_file(path, error)) {
    throw std::runtime_error("test data file missing: " + path.string());
  }
  return path;
}

std::filesystem::path RecordedCapture(const std::string& name) { return TestDataFile("captures/" + name); }

TempDir::TempDir(bool enter) {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvik-test-XXXXXX").string();
  // mkdtemp replaces the six X's in the buffer, so afterwards pattern holds the created path;
  // data() is writable from C++17 on.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // previous_ is set only when the folder is entered, so the destructor restores the working
  // directory only then.
  if (enter) {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Leaves the folder first, so the process does not stay inside a deleted directory. Errors are
  // ignored because a destructor must not throw.
  if (previous_) std::filesystem::current_path(*previous_, ignored);
  // Gives the owner full rights on the folder itself, so a test that removed them does not stop
  // remove_all.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

bool EnterOwnNetworkNamespace() {
  // unshare gives the calling thread a new network namespace in which loopback starts down. The ip
  // command started afterwards through system inherits that namespace, so it can bring lo up
  // there.
  if (unshare(CLONE_NEWNET) != 0) return false;
  return RunIp("link set lo up");
}

bool RunIp(const std::string& arguments) {
  // The output of ip is discarded; only the exit status reports. system returns 0 only when the
  // shell and ip both succeeded.
  const std::string command = "ip " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool AddTestVeth(const std::string& name, const std::string& peer) {
  // The steps run in order and && stops at the first failure, leaving earlier steps, such as the
  // created pair, in place. The static neighbour entry removes any wait for address resolution
  // before packets go to the peer address.
  return RunIp("link add " + name + " type veth peer name " + peer) && RunIp("link set " + name + " up") &&
         RunIp("link set " + peer + " up") && RunIp("addr add 10.99.0.1/24 dev " + name) &&
         RunIp(std::string("neigh add ") + kTestVethPeerAddress + " lladdr 02:00:00:00:00:02 dev " + name);
}

bool SendUdp(const std::string& address, std::uint16_t port, const Bytes& payload) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // inet_pton accepts only a numeric IPv4 address, so a host name fails. A short send also counts
  // as a failure.
  const bool ok = inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1 &&
                  sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                      static_cast<ssize_t>(payload.size());
  close(fd);
  return ok;
}

bool SendEthernetFrame(const std::string& device, const Bytes& frame) {
  const int fd = socket(AF_PACKET, SOCK_RAW, 0);  // protocol 0: sends only, receives nothing
  if (fd < 0) return false;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  // if_nametoindex gives 0 for an unknown adapter; the check below stops before sendto is reached.
  to.sll_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
  to.sll_halen = 6;
  // sll_addr takes the destination MAC from the frame's first six octets. A SOCK_RAW packet socket
  // sends the frame, Ethernet header included, as given.
  std::copy_n(frame.begin(), std::min<std::size_t>(frame.size(), 6), to.sll_addr);
  const bool ok = to.sll_ifindex != 0 && sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                                sizeof to) == static_cast<ssize_t>(frame.size());
  close(fd);
  return ok;
}

namespace {

// The libcurl write callback appends each chunk to the std::string given as WRITEDATA. Returning
// the full size*count tells libcurl everything was taken; any other value would abort the
// transfer.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

HttpAnswer HttpRequest(const std::string& url, const std::string* post_body, std::chrono::milliseconds timeout,
                       const std::filesystem::path* ca_file = nullptr, const std::string* user_password = nullptr) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  // If libcurl cannot start, the answer keeps status 0, the same as no answer at all.
  if (curl == nullptr) return answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (ca_file != nullptr) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str());
  // An empty user_password means no authentication, which is how HttpsGet asks for none.
  if (user_password != nullptr && !user_password->empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERPWD, user_password->c_str());
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when tests run
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // NOPROXY "*" bypasses any proxy set in the environment, so requests to local test servers go
  // direct.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (post_body != nullptr) {
    // libcurl does not copy POSTFIELDS, so the body must outlive curl_easy_perform, which the
    // caller's string does. The explicit size means a body holding NUL octets is sent whole.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  // The status and content type are read only after success. On failure the status stays 0, while
  // the body may hold whatever arrived.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    const char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) answer.content_type = type;
  }
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace

HttpAnswer HttpGet(const std::string& url, std::chrono::milliseconds timeout) {
  return HttpRequest(url, nullptr, timeout);
}
HttpAnswer HttpPost(const std::string& url, const std::string& body, std::chrono::milliseconds timeout) {
  return HttpRequest(url, &body, timeout);
}
HttpAnswer HttpsGet(const std::string& url, const std::filesystem::path& ca_file, const std::string& user_password,
                    std::chrono::milliseconds timeout) {
  return HttpRequest(url, nullptr, timeout, &ca_file, &user_password);
}

bool MakeTestCertificate(const std::filesystem::path& folder) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" + (folder / "server.key").string() + "' -out '" +
      (folder / "server.crt").string() + "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string BcryptHash(const std::string& password, unsigned long cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // The "$2b$" prefix selects bcrypt. With null random bytes, crypt_gensalt_rn gets its own
  // randomness, so two hashes of one password differ. Any failure returns an empty string.
  if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt) == nullptr) return {};
  // crypt_data is large, so it lives on the heap rather than the stack.
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
  return hash == nullptr ? std::string() : std::string(hash);
}

std::map<std::string, double> MetricSamples(const std::string& page) {
  std::map<std::string, double> samples;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) {
    // Skips blank lines and comment lines such as # HELP and # TYPE.
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space (label values here hold none after "}").
    const std::size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    const std::string value = line.substr(space + 1);
    // Example: the line requests_total{code="200"} 7 gives the key requests_total{code="200"} and
    // the value 7. A key seen twice keeps the later value.
    samples[line.substr(0, space)] = value == "+Inf" ? HUGE_VAL : std::stod(value);
  }
  return samples;
}

std::vector<TsvRow> ReadTsv(const std::filesystem::path& path) {
  // A file that cannot be opened yields no rows.
  std::ifstream in(path);
  std::vector<std::string> header;
  std::vector<TsvRow> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
      // Splitting "a<TAB><TAB>b" gives a, "" and b, and a trailing tab gives an empty last cell.
      const auto tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // The first line becomes the header, even when it is blank.
    if (header.empty()) {
      header = cells;
      continue;
    }
    TsvRow row;
    // Cells beyond the header are dropped, and columns past a short row's last cell are absent.
    // With duplicate column names, the later cell wins.
    for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::string& Cell(const TsvRow& row, const std::string& name) {
  // A static empty string, so the returned reference stays valid for a missing column.
  static const std::string empty;
  const auto it = row.find(name);
  return it == row.end() ? empty : it->second;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Streams the whole file in binary; a missing file gives an empty string.
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  // trunc replaces any earlier content; write failures are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace talvik::test
