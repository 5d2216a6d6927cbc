// Adapter discovery against this machine's adapters and, through the
// sources seam, against adapters and free space set up by the test.
#include "capture/adapter_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "bacnet/ip_text.h"
#include "diag/logs.h"
#include "tests/engine/engine_fixture.h"

namespace talvik::test {
namespace {

// memcpy places the octets in memory in the order given, which is network byte order as an in_addr
// keeps it, whatever the host's endianness.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t octets[4] = {a, b, c, d};
  std::uint32_t address = 0;
  std::memcpy(&address, octets, sizeof address);
  return address;
}

// Each notification is stored as a string, so a test can compare the exact order of clear, append
// and select calls.
class RecordingAdapterObserver : public AdapterListObserver {
 public:
  void OnAdaptersCleared() override { events.push_back("cleared"); }
  void OnAdapterAppended(const AdapterRow& row) override { events.push_back("appended " + row.name); }
  void OnAdapterSelectionChanged(int row) override { events.push_back("selected " + std::to_string(row)); }
  std::vector<std::string> events;
};

class AdapterDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLogPathsForTesting(); }
  void TearDown() override { ResetLogPathsForTesting(); }

  // Sources with the given adapters, plenty of free space and a current libpcap.
  DiscoverySources Sources(std::vector<EnumeratedAdapter> adapters,
                           std::uint64_t free_bytes = 100ull * 1024 * 1024 * 1024) {
    // Each source is a lambda the test can replace one at a time after calling Sources.
    DiscoverySources sources;
    // The adapters are captured by value, so the lambda still works after Sources returns.
    sources.enumerate_adapters = [adapters] { return AdapterEnumeration{true, "", adapters}; };
    // The install directory is reported as the temporary directory, so the test can check the
    // logged path.
    sources.current_directory = [this]() -> std::optional<std::string> { return dir_.path().string(); };
    sources.free_space = [free_bytes](const std::string&) -> std::optional<std::uint64_t> { return free_bytes; };
    // The library version is a recent one, so no older-version error is logged unless a test
    // replaces it.
    sources.library_version = [] { return std::string("libpcap version 1.10.3 (with TPACKET_V3)"); };
    return sources;
  }
  std::string DebugLogText() { return ReadFileBytes(dir_ / "Debuglog.txt"); }
  // Looks for the text anywhere in the whole debug log.
  bool Logged(const std::string& text) { return DebugLogText().find(text) != std::string::npos; }

  // The debug log is read from this directory.
  TempDir dir_{true};
  // Constructing this member installs a presenter that records each box and answers OK; its
  // destructor removes the presenter at the end of the test.
  RecordedBoxes boxes_;
  // The list writes the chosen device name into these settings, and the tests read it back.
  CaptureSettings settings_;
};

TEST_F(AdapterDiscoveryTest, ListsThisMachinesLoopbackWithItsAddress) {
  AdapterList list(settings_);
  // With no sources passed, the real enumeration runs, so this test depends on the machine having
  // "lo" with 127.0.0.1.
  ASSERT_TRUE(list.DiscoverAdapters());
  const auto& rows = list.rows();
  const auto lo = std::find_if(rows.begin(), rows.end(), [](const AdapterRow& row) { return row.name == "lo"; });
  ASSERT_NE(lo, rows.end());
  EXPECT_EQ(lo->ip_text, "127.0.0.1");
  EXPECT_FALSE(lo->description.empty());
  EXPECT_TRUE(Logged("FYI. Searching for network devices "));
  EXPECT_TRUE(Logged("IP Address=[127.0.0.1]"));
  EXPECT_TRUE(Logged("Name=[lo]"));
  EXPECT_TRUE(Logged("FYI. Install directory=[" + dir_.path().string() + "]"));
  EXPECT_TRUE(Logged("FYI. Free space on write drive ["));
  EXPECT_TRUE(Logged(std::string("FYI. pcap_lib_version = [") + pcap_lib_version() + "]"));
  EXPECT_FALSE(Logged("Err. Older version")) << "this machine's libpcap is recent enough";
}

TEST_F(AdapterDiscoveryTest, RowsInReverseOrderWithCrossedColumns) {
  RecordingAdapterObserver observer;
  AdapterList list(settings_);
  list.SetObserver(&observer);
  // The enumeration gives ids 0, 1 and 2 in this order, and the rows come out reversed.
  ASSERT_TRUE(list.DiscoverAdapters(Sources({
      {"eth0", "Intel Network adapter PRO/1000 Network adapter ", {Address(10, 1, 2, 3)}, false},
      {"eth1", "", {Address(192, 168, 1, 20), Address(192, 168, 7, 7)}, false},
      {"tun0", "Tunnel", {}, false},
  })));
  const auto& rows = list.rows();
  ASSERT_EQ(rows.size(), 3u);
  // Highest id on top.
  EXPECT_EQ(rows[0].id, "2");
  EXPECT_EQ(rows[0].name, "tun0");
  // An adapter without an IPv4 address shows a placeholder in which each octet is padded to width
  // three.
  EXPECT_EQ(rows[0].ip_text, "  0.  0.  0.  0");
  EXPECT_EQ(rows[1].id, "1");
  // eth1 reports two addresses, and the last one is shown.
  EXPECT_EQ(rows[1].ip_text, "192.168.7.7") << "the last IPv4 address wins";
  EXPECT_EQ(rows[1].description, "eth1") << "no description: the name is shown";
  EXPECT_EQ(rows[2].id, "0");
  // Both occurrences of "Network adapter " are removed, and the trailing space stays.
  EXPECT_EQ(rows[2].description, "Intel PRO/1000 ");
  EXPECT_EQ(rows[2].name, "eth0");
  // The settings name no device, so nothing is selected, yet the observer still gets "selected -1"
  // after the three appends.
  EXPECT_EQ(list.selected_row(), -1);
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"cleared", "appended tun0", "appended eth1", "appended eth0", "selected -1"}));

  EXPECT_STREQ(kAdapterColumns[2].title, "Name");
  EXPECT_STREQ(kAdapterColumns[3].title, "Description");
  EXPECT_EQ(kAdapterColumns[3].width, 0);
  // The debug log has the description as reported, nothing removed.
  EXPECT_TRUE(Logged("    ID=[0] IP Address=[10.1.2.3] Description=[Intel Network adapter PRO/1000 Network adapter ] "
                     "Name=[eth0]"));
  EXPECT_TRUE(Logged("    ID=[1] IP Address=[192.168.7.7] Description=[] Name=[eth1]"));
  EXPECT_TRUE(Logged("    ID=[2] IP Address=[  0.  0.  0.  0] Description=[Tunnel] Name=[tun0]"));
  EXPECT_TRUE(boxes_.texts.empty());
}

// Serial ports follow the adapters and "any", their IDs going on from the
// enumeration's; remembered like an adapter and selected without a warning.
TEST_F(AdapterDiscoveryTest, SerialPortsListedLastForMstp) {
  // The remembered device is the second serial port, so discovery should select it.
  settings_.DeviceName = "/dev/ttyUSB0";
  RecordingAdapterObserver observer;
  AdapterList list(settings_);
  list.SetObserver(&observer);
  DiscoverySources sources = Sources({
      {"eth0", "", {Address(10, 0, 0, 1)}, false},
      {"any", "Pseudo-device that captures on all interfaces", {}, false},
  });
  // Serial ports come from their own source, which Sources leaves unset.
  sources.list_serial_ports = [] { return std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}; };
  ASSERT_TRUE(list.DiscoverAdapters(sources));
  const auto& rows = list.rows();
  // Four rows: eth0, then "any", then the two serial ports with ids 2 and 3, following the
  // enumeration's 0 and 1.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[1].all_adapters);
  EXPECT_FALSE(rows[1].serial);
  EXPECT_EQ(rows[2].id, "2");
  EXPECT_EQ(rows[2].name, "/dev/ttyS0");
  EXPECT_EQ(rows[2].description, "Serial port /dev/ttyS0 (BACnet MS/TP)");
  EXPECT_EQ(rows[2].ip_text, "") << "a serial port has no IP address";
  EXPECT_TRUE(rows[2].serial);
  EXPECT_EQ(rows[3].id, "3");
  EXPECT_EQ(rows[3].description, "Serial port /dev/ttyUSB0 (BACnet MS/TP)");
  EXPECT_EQ(list.selected_row(), 3);
  EXPECT_TRUE(list.serial_selected());
  EXPECT_EQ(observer.events.back(), "selected 3");

  // SelectRow writes the row's name into the settings, whether the row is a serial port or an
  // adapter.
  list.SelectRow(2);
  EXPECT_EQ(settings_.DeviceName, "/dev/ttyS0");
  EXPECT_TRUE(list.serial_selected());
  list.SelectRow(0);
  EXPECT_FALSE(list.serial_selected());
  // eth0 has an address and is not wireless, so selecting it shows no box either.
  EXPECT_TRUE(boxes_.texts.empty()) << "no IP-address or wireless warning for a serial port";
  EXPECT_TRUE(Logged("    ID=[3] Serial port=[/dev/ttyUSB0]"));
}

TEST_F(AdapterDiscoveryTest, RemembersTheAdapterWithoutRegardToLetterCase) {
  // The stored name differs from the listed one only in letter case.
  settings_.DeviceName = "ETH1";
  RecordingAdapterObserver observer;
  AdapterList list(settings_);
  list.SetObserver(&observer);
  ASSERT_TRUE(list.DiscoverAdapters(Sources({
      {"eth0", "", {Address(10, 0, 0, 1)}, false},
      {"eth1", "Wireless LAN", {}, true},  // would warn if it were a new choice
      {"eth2", "", {Address(10, 0, 0, 2)}, false},
  })));
  // Reversed order puts eth2, eth1 and eth0 in rows 0, 1 and 2, so eth1 is row 1.
  EXPECT_EQ(list.selected_row(), 1);
  EXPECT_EQ(list.rows()[1].name, "eth1");
  // After a match, the settings take the spelling of the listed name.
  EXPECT_EQ(settings_.DeviceName, "eth1");
  // eth1 is wireless, but selecting it during discovery shows no warning.
  EXPECT_TRUE(boxes_.texts.empty());
  EXPECT_EQ(observer.events.back(), "selected 1");
}

// The pseudo-devices that carry no IP are left out; the rest keep their
// enumeration ids and the list's order (last enumerated on top), with "any"
// moved below them.
TEST_F(AdapterDiscoveryTest, OnlyAdaptersUsableForBacnetIpAreListed) {
  // A device that is not up still gets listed, with " (down)" added to its description.
  EnumeratedAdapter down{"ifb0", "", {}, false};
  down.up = false;
  EnumeratedAdapter not_running{"eth1", "", {Address(10, 0, 0, 9)}, false};
  // A device that is up but not running is also shown as down.
  not_running.running = false;
  AdapterList list(settings_);
  ASSERT_TRUE(list.DiscoverAdapters(Sources({
      {"eth0", "", {Address(10, 0, 0, 1)}, false},
      {"any", "Pseudo-device that captures on all interfaces", {}, false},
      {"lo", "", {Address(127, 0, 0, 1)}, false},
      down,
      {"bluetooth-monitor", "Bluetooth Linux Monitor", {}, true},
      {"nflog", "Linux netfilter log (NFLOG) interface", {}, false},
      {"nfqueue", "Linux netfilter queue (NFQUEUE) interface", {}, false},
      {"dbus-system", "D-Bus system bus", {}, false},
      {"usbmon1", "USB bus number 1", {}, false},
      {"bluetooth0", "Bluetooth adapter number 0", {}, false},
      {"vcan0", "", {}, false},
      not_running,
      {"canary0", "", {}, false},
  })));
  std::vector<std::string> listed;
  for (const AdapterRow& row : list.rows()) listed.push_back(row.id + " " + row.name + " " + row.description);
  // Ids are enumeration positions, so 4 to 10 are missing where devices were left out. canary0
  // stays listed although vcan0 is left out.
  EXPECT_EQ(listed, (std::vector<std::string>{"12 canary0 canary0", "11 eth1 eth1 (down)", "3 ifb0 ifb0 (down)",
                                              "2 lo lo", "0 eth0 eth0",
                                              "1 any Pseudo-device that captures on all interfaces"}));
  EXPECT_TRUE(list.rows().back().all_adapters);
  // Row 2 is ifb0, which is down; row 0 is canary0, which is not.
  EXPECT_TRUE(list.rows()[2].down);
  EXPECT_FALSE(list.rows()[0].down);
  // Each device left out gets its own line in the debug log.
  EXPECT_TRUE(Logged("FYI. Not listed: no BACnet/IP capture on [dbus-system]"));
}

TEST_F(AdapterDiscoveryTest, ARememberedAdapterThatIsGoneStaysRemembered) {
  settings_.DeviceName = "usb-eth9";
  AdapterList list(settings_);
  ASSERT_TRUE(list.DiscoverAdapters(Sources({{"eth0", "", {Address(10, 0, 0, 1)}, false}})));
  // The remembered name matches no row, so nothing is selected and the setting keeps the missing
  // name.
  EXPECT_EQ(list.selected_row(), -1);
  EXPECT_EQ(settings_.DeviceName, "usb-eth9");
  list.SelectRow(-1);  // deselecting leaves the choice as it is
  EXPECT_EQ(settings_.DeviceName, "usb-eth9");
}

TEST_F(AdapterDiscoveryTest, SelectionWarnings) {
  const std::string kWireless =
      "Talvik does not support wireless network cards\r\nIt appears that you have selected a wireless network "
      "card. \r\n\r\nPlease select a different network card\r\n";
  const std::string kNoAddress =
      "This Network card does not have an IP address associated with it. \r\nPlease select a different network "
      "card.";
  struct Case {
    EnumeratedAdapter adapter;
    std::string previous_device;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases = {
      {{"wlan0", "Intel WIRELESS-AC 9560", {Address(10, 0, 0, 5)}, false}, "", {kWireless}},
      {{"wlan1", "", {Address(10, 0, 0, 5)}, true}, "", {kWireless}},  // flagged by libpcap
      {{"wlan2", "WiReLeSs adapter", {}, false}, "", {kWireless}},     // wireless wins over no address
      {{"eth3", "", {Address(0, 0, 0, 0)}, false}, "", {kNoAddress}},  // a reported 0.0.0.0
      {{"eth4", "", {}, false}, "", {}},  // the placeholder does not contain "0.0.0.0"
      {{"eth5", "", {Address(10, 0, 0, 0)}, false}, "", {}},
      {{"wlan3", "wireless", {}, true}, "WLAN3", {}},  // already the chosen adapter
      {{"eth6", "", {Address(192, 168, 1, 20)}, false}, "eth0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter.name);
    boxes_.texts.clear();
    // The name is cleared before discovery so that nothing is selected at the start. The previous
    // choice is set only afterwards, so SelectRow compares the new row against it.
    settings_.DeviceName = "";
    AdapterList list(settings_);
    ASSERT_TRUE(list.DiscoverAdapters(Sources({{"lo", "", {Address(127, 0, 0, 1)}, false}, c.adapter})));
    settings_.DeviceName = c.previous_device;
    list.SelectRow(0);  // above "lo"
    EXPECT_EQ(boxes_.texts, c.boxes);
    // The warnings are only shown; they do not stop the choice from being stored.
    EXPECT_EQ(settings_.DeviceName, c.adapter.name) << "the choice is remembered in every case";
  }
}

TEST_F(AdapterDiscoveryTest, FreeSpaceBelowTenMebibytesIsReported) {
  struct Case {
    std::uint64_t free_bytes;
    std::vector<std::string> boxes;
    std::string log_line;
  };
  for (const Case& c : {
           // 10485759 bytes gives 10239 KiB and 9 whole MiB, one byte below the 10 MiB limit,
           // which is 10485760 bytes and gets no box.
           Case{10485759, {"Not enugh free hard drive space\nFree space: 9 MB\nMinimum required free space: 10 MB"},
                "FYI. Free space on write drive [10239]k"},
           Case{10485760, {}, "FYI. Free space on write drive [10240]k"},
           Case{0, {"Not enugh free hard drive space\nFree space: 0 MB\nMinimum required free space: 10 MB"},
                "FYI. Free space on write drive [0]k"},
       }) {
    SCOPED_TRACE(c.free_bytes);
    boxes_.texts.clear();
    AdapterList list(settings_);
    // No adapters are needed: the free-space check runs even when the enumeration is empty.
    ASSERT_TRUE(list.DiscoverAdapters(Sources({}, c.free_bytes)));
    EXPECT_EQ(boxes_.texts, c.boxes);
    EXPECT_TRUE(Logged(c.log_line));
  }
}

TEST_F(AdapterDiscoveryTest, UnavailableDirectoryOrFreeSpaceOnlyLogs) {
  DiscoverySources sources = Sources({});
  // A free space that cannot be read is logged only.
  sources.free_space = [](const std::string&) -> std::optional<std::uint64_t> { return std::nullopt; };
  AdapterList list(settings_);
  ASSERT_TRUE(list.DiscoverAdapters(sources));
  EXPECT_TRUE(Logged("FYI. Could not detect current free space "));

  // The same list runs discovery a second time, now without a current directory, which is also
  // only logged.
  sources.current_directory = []() -> std::optional<std::string> { return std::nullopt; };
  ASSERT_TRUE(list.DiscoverAdapters(sources));
  EXPECT_TRUE(Logged("FYI. Could not detect install directory"));
  EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(AdapterDiscoveryTest, EnumerationFailureStopsEverythingElse) {
  DiscoverySources sources = Sources({});
  // A failed enumeration makes DiscoverAdapters return false after one box, and none of the later
  // steps log anything.
  sources.enumerate_adapters = [] { return AdapterEnumeration{false, "no sockets", {}}; };
  AdapterList list(settings_);
  EXPECT_FALSE(list.DiscoverAdapters(sources));
  EXPECT_EQ(boxes_.texts,
            std::vector<std::string>{"Error. Can not find any devices, Are you sure that Winpap is installed ?"});
  EXPECT_TRUE(list.rows().empty());
  EXPECT_FALSE(Logged("FYI. Searching for network devices"));
  EXPECT_FALSE(Logged("Install directory"));
  EXPECT_FALSE(Logged("pcap_lib_version"));
}

TEST_F(AdapterDiscoveryTest, LibraryVersionJudgedByItsOwnLayout) {
  struct Case {
    std::string version;
    bool older;
    bool judged;
  };
  for (const Case& c : {Case{"libpcap version 1.10.3 (with TPACKET_V3)", false, true},
                        Case{"libpcap version 1.9.0", false, true},
                        Case{"libpcap version 1.8.1", true, true},
                        Case{"libpcap version 0.9", true, true},
                        Case{"libpcap version 2.0.0-PRE-GIT", false, true},
                        Case{"WinPcap version 4.1.3 (packet.dll version 4.1.0.2980)", false, false}}) {
    SCOPED_TRACE(c.version);
    // Each case starts with a fresh debug log, so Logged sees only this case's lines.
    ResetLogPathsForTesting();
    std::filesystem::remove(dir_ / "Debuglog.txt");
    DiscoverySources sources = Sources({});
    // The lambda refers to c, which stays alive while this iteration's discovery runs.
    sources.library_version = [&c] { return c.version; };
    AdapterList list(settings_);
    ASSERT_TRUE(list.DiscoverAdapters(sources));
    EXPECT_TRUE(Logged("FYI. pcap_lib_version = [" + c.version + "]"));
    // From these cases, 1.9.0 and later, including a 2.0.0 pre-release, are not older, while 1.8.1
    // and 0.9 are.
    EXPECT_EQ(Logged("Err. Older version of pcap_lib version = [" + c.version + "]"), c.older);
    // A string that is not in libpcap's "libpcap version" layout is logged as not judged and never
    // reported as older.
    EXPECT_EQ(Logged("FYI. Could not judge pcap_lib version"), !c.judged);
  }
}

TEST(IpToTextTest, WritesDottedOctetsInTransmissionOrder) {
  EXPECT_STREQ(IpToText(Address(192, 168, 1, 20)), "192.168.1.20");
  EXPECT_STREQ(IpToText(Address(0, 0, 0, 0)), "0.0.0.0");
  EXPECT_STREQ(IpToText(Address(255, 255, 255, 255)), "255.255.255.255");
}

TEST(IpToTextTest, TwelveRotatingBuffers) {
  // Resetting starts the rotation from a known buffer, so the thirteenth call lands on the first
  // call's buffer.
  ResetIpToTextForTesting();
  std::vector<const char*> texts;
  for (std::uint8_t i = 1; i <= 13; ++i) texts.push_back(IpToText(Address(10, 0, 0, i)));
  // The first twelve calls return twelve different buffers.
  EXPECT_EQ(std::set<const char*>(texts.begin(), texts.begin() + 12).size(), 12u);
  EXPECT_EQ(texts[12], texts[0]) << "the thirteenth call reuses the first call's buffer";
  EXPECT_STREQ(texts[0], "10.0.0.13");
  EXPECT_STREQ(texts[11], "10.0.0.12") << "twelve further calls keep a text valid";
}

TEST(AdapterTextTest, NetworkAdapterWordsRemovedInOnePass) {
  // The phrase is removed together with its trailing space, leaving "Realtek ".
  EXPECT_EQ(StripNetworkAdapterWords("Realtek Network adapter "), "Realtek ");
  EXPECT_EQ(StripNetworkAdapterWords("network adapter X"), "network adapter X") << "exact letter case";
  // A single pass removes the inner "Network adapter " and does not scan the joined result again,
  // so "Network adapter " remains.
  EXPECT_EQ(StripNetworkAdapterWords("Network Network adapter adapter "), "Network adapter ");
  // The names must match in full, ignoring letter case.
  EXPECT_TRUE(SameDeviceName("eth0", "ETH0"));
  EXPECT_FALSE(SameDeviceName("eth0", "eth00"));
}

}  // namespace
}  // namespace talvik::test
