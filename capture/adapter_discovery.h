// The adapter list: what the capture library can open for BACnet/IP and the
// serial ports for BACnet MS/TP, the remembered adapter re-selected, and the warnings when the user picks an
// adapter. Filling the list runs the start-up checks (startup_checks.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "filtering/capture_settings.h"
#include "capture/startup_checks.h"

namespace talvik {

// One adapter as the enumeration reports it.
struct EnumeratedAdapter {
  std::string name;         // what DeviceName holds and Start opens
  std::string description;  // often empty on Linux
  // IPv4 addresses in the order of the adapter's address list, each in
  // transmission order (as in_addr.s_addr holds it).
  std::vector<std::uint32_t> ipv4_addresses;
  bool wireless = false;  // the library's PCAP_IF_WIRELESS flag
  bool up = true;         // PCAP_IF_UP
  bool running = true;    // PCAP_IF_RUNNING
};

// libpcap's pseudo-device that captures on every adapter at once.
inline constexpr const char* kAllAdaptersDevice = "any";

// False for the pseudo-devices that never carry BACnet/IP frames a capture
// run could read (D-Bus, netfilter log and queue, Bluetooth and USB
// monitors, CAN buses). Judged by libpcap's fixed device names, so that
// discovery does not have to open every adapter.
bool UsableForBacnetIp(const EnumeratedAdapter& adapter);

struct AdapterEnumeration {
  bool ok = false;
  std::string error;  // the library's text when !ok
  std::vector<EnumeratedAdapter> adapters;
};

// Where discovery gets its facts, the start-up checks' among them; tests
// replace any of them.
struct DiscoverySources : StartupSources {
  std::function<AdapterEnumeration()> enumerate_adapters;
  // The serial ports' paths (libserialport's list; it cannot see
  // pseudo-terminals, which tests name here).
  std::function<std::vector<std::string>()> list_serial_ports;
};
// libpcap's pcap_findalldevs, libserialport's port list and the system's
// start-up sources.
DiscoverySources SystemDiscoverySources();
AdapterEnumeration EnumerateSystemAdapters();

// One row of the list. The column titled "Name" shows the description and
// the hidden column titled "Description" holds the name: titles and contents
// are crossed.
struct AdapterRow {
  std::string id;             // column 0 "ID": position in the enumeration
  std::string ip_text;        // column 1 "IP Address"
  std::string description;    // column 2 "Name"; " (down)" ends it for a down adapter
  std::string name;           // column 3 "Description" (hidden): the device name
  bool wireless = false;      // flagged by the library
  bool down = false;          // not up, or up but not running
  bool all_adapters = false;  // the "any" pseudo-device
  bool serial = false;        // a serial port: Start captures BACnet MS/TP from it
};

struct AdapterColumn {
  const char* title;
  int width;  // pixels; 0 hides the column
};
inline constexpr AdapterColumn kAdapterColumns[4] = {
    {"ID", 25}, {"IP Address", 103}, {"Name", 500}, {"Description", 0}};

inline constexpr const char* kNoIpAddressText = "  0.  0.  0.  0";

// "Serial port /dev/ttyUSB0 (BACnet MS/TP)": a serial port's row caption.
std::string SerialPortCaption(const std::string& path);

// Whoever shows the list mirrors it.
class AdapterListObserver {
 public:
  virtual ~AdapterListObserver() = default;
  virtual void OnAdaptersCleared() = 0;
  // `row` was added at the bottom of the list.
  virtual void OnAdapterAppended(const AdapterRow& row) = 0;
  // Discovery re-selected the remembered adapter at `row`, or -1 when it is
  // not listed (selections made through SelectRow come from the view and are
  // not echoed back).
  virtual void OnAdapterSelectionChanged(int row) = 0;
};

class AdapterList {
 public:
  explicit AdapterList(CaptureSettings& settings) : settings_(settings) {}

  // Fills the list with the usable adapters in enumeration order, "any"
  // after them and the serial ports last, re-selects the remembered adapter and runs the free-space and
  // library-version checks. False when the enumeration failed. The caller
  // stops its discovery timer.
  bool DiscoverAdapters(const DiscoverySources& sources = SystemDiscoverySources());

  // The user selected `row` (-1: nothing selected). Warns about a wireless
  // adapter or one without an IPv4 address, then remembers it in DeviceName.
  void SelectRow(int row);
  // Handler of the list's selection change: acts on the selected row.
  void OnAdapterSelected();

  const std::vector<AdapterRow>& rows() const { return rows_; }
  int selected_row() const { return selected_; }
  // Whether the selected row is a serial port (the window then offers the
  // baud rate).
  bool serial_selected() const;
  void SetObserver(AdapterListObserver* observer) { observer_ = observer; }

 private:
  void ListAdapters(const std::vector<EnumeratedAdapter>& adapters);
  void ListSerialRows(const std::vector<std::string>& paths, int first_id);
  AdapterRow MakeRow(const EnumeratedAdapter& adapter, int id);
  void AppendRow(const AdapterRow& row);
  void SelectRemembered();

  CaptureSettings& settings_;
  std::vector<AdapterRow> rows_;  // index 0 is the top row
  int selected_ = -1;
  AdapterListObserver* observer_ = nullptr;
};

// Text with every occurrence of "Network adapter " removed.
std::string StripNetworkAdapterWords(const std::string& description);
// Equal without regard to letter case.
bool SameDeviceName(const std::string& a, const std::string& b);

}  // namespace talvik
