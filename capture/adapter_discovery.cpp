#include "capture/adapter_discovery.h"

#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include "bacnet/ip_text.h"
#include "capture/serial_port.h"
#include "capture_files/pcap_handles.h"
#include "diag/logs.h"

namespace talvik {
namespace {

std::string ToLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

AdapterEnumeration EnumerateSystemAdapters() {
  AdapterEnumeration result;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* first = nullptr;
  if (pcap_findalldevs(&first, errbuf) != 0) {
    result.error = errbuf;
    return result;
  }
  PcapDeviceList devices(first);
  result.ok = true;
  for (const pcap_if_t* device = first; device != nullptr; device = device->next) {
    EnumeratedAdapter adapter;
    adapter.name = device->name != nullptr ? device->name : "";
    adapter.description = device->description != nullptr ? device->description : "";
    adapter.wireless = (device->flags & PCAP_IF_WIRELESS) != 0;
    adapter.up = (device->flags & PCAP_IF_UP) != 0;
    adapter.running = (device->flags & PCAP_IF_RUNNING) != 0;
    for (const pcap_addr_t* entry = device->addresses; entry != nullptr; entry = entry->next) {
      if (entry->addr != nullptr && entry->addr->sa_family == AF_INET) {
        sockaddr_in address{};
        std::memcpy(&address, entry->addr, sizeof address);
        adapter.ipv4_addresses.push_back(address.sin_addr.s_addr);
      }
    }
    result.adapters.push_back(std::move(adapter));
  }
  return result;
}

DiscoverySources SystemDiscoverySources() {
  return DiscoverySources{SystemStartupSources(), EnumerateSystemAdapters, ListSerialPorts};
}

std::string SerialPortCaption(const std::string& path) { return "Serial port " + path + " (BACnet MS/TP)"; }

bool UsableForBacnetIp(const EnumeratedAdapter& adapter) {
  // libpcap's pseudo-devices and buses whose link types carry no IP: the
  // name is the prefix alone, or the prefix and a number ("usbmon1") or a
  // suffix after a dash ("dbus-system", "bluetooth-monitor").
  static constexpr std::string_view kNotIpPrefixes[] = {
      "dbus", "nflog", "nfqueue", "bluetooth", "usbmon", "can", "vcan", "vxcan", "slcan",
  };
  const std::string_view name = adapter.name;
  for (std::string_view prefix : kNotIpPrefixes) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = name.substr(prefix.size());
    const bool number = !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
    if (rest.empty() || number || rest.front() == '-') return false;
  }
  return true;
}

std::string StripNetworkAdapterWords(const std::string& description) {
  static constexpr std::string_view kWords = "Network adapter ";
  std::string result;
  result.reserve(description.size());
  std::size_t position = 0;
  while (true) {
    const std::size_t found = description.find(kWords, position);
    if (found == std::string::npos) break;
    result.append(description, position, found - position);
    position = found + kWords.size();
  }
  result.append(description, position, std::string::npos);
  return result;
}

bool SameDeviceName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

bool AdapterList::DiscoverAdapters(const DiscoverySources& sources) {
  rows_.clear();
  selected_ = -1;
  if (observer_) observer_->OnAdaptersCleared();

  const AdapterEnumeration enumeration =
      sources.enumerate_adapters ? sources.enumerate_adapters() : AdapterEnumeration{};
  if (!enumeration.ok) {
    DebugLog("Err. pcap_findalldevs() errbuf=[%s]", enumeration.error.c_str());
    AlertAndLog("Error. Can not find any devices, Are you sure that Winpap is installed ?");
    return false;
  }
  DebugLog("FYI. Searching for network devices ");
  ListAdapters(enumeration.adapters);
  if (sources.list_serial_ports) {
    ListSerialRows(sources.list_serial_ports(), static_cast<int>(enumeration.adapters.size()));
  }
  SelectRemembered();
  RunStartupChecks(sources);
  return true;
}

void AdapterList::ListAdapters(const std::vector<EnumeratedAdapter>& adapters) {
  // Each adapter is looked at (and logged) in enumeration order; the list
  // shows them the other way round, the last enumerated on top, with "any"
  // below all the real adapters.
  std::vector<AdapterRow> listed;
  std::optional<AdapterRow> all_adapters;
  for (int id = 0; const EnumeratedAdapter& adapter : adapters) {
    if (!UsableForBacnetIp(adapter)) {
      DebugLog("FYI. Not listed: no BACnet/IP capture on [%s]", adapter.name.c_str());
    } else if (adapter.name == kAllAdaptersDevice) {
      all_adapters = MakeRow(adapter, id);
    } else {
      listed.push_back(MakeRow(adapter, id));
    }
    ++id;
  }
  for (auto row = listed.rbegin(); row != listed.rend(); ++row) AppendRow(*row);
  if (all_adapters) AppendRow(*all_adapters);
}

void AdapterList::ListSerialRows(const std::vector<std::string>& paths, int first_id) {
  // Their IDs go on from the adapters'; a serial port has no IP address.
  for (int id = first_id; const std::string& path : paths) {
    AdapterRow row;
    row.id = std::to_string(id++);
    row.description = SerialPortCaption(path);
    row.name = path;
    row.serial = true;
    DebugLog("    ID=[%s] Serial port=[%s]", row.id.c_str(), path.c_str());
    AppendRow(row);
  }
}

AdapterRow AdapterList::MakeRow(const EnumeratedAdapter& adapter, int id) {
  std::string ip_text = kNoIpAddressText;
  // The last IPv4 address of the list wins.
  for (std::uint32_t address : adapter.ipv4_addresses) ip_text = IpToText(address);

  AdapterRow row;
  row.id = std::to_string(id);
  row.ip_text = ip_text;
  // libpcap on Linux rarely has a description: show the name instead.
  row.description = StripNetworkAdapterWords(adapter.description.empty() ? adapter.name : adapter.description);
  row.name = adapter.name;
  row.wireless = adapter.wireless;
  row.down = !adapter.up || !adapter.running;
  row.all_adapters = adapter.name == kAllAdaptersDevice;
  if (row.down) row.description += " (down)";

  DebugLog("    ID=[%d] IP Address=[%s] Description=[%s] Name=[%s]", id, ip_text.c_str(),
           adapter.description.c_str(), adapter.name.c_str());
  return row;
}

void AdapterList::AppendRow(const AdapterRow& row) {
  rows_.push_back(row);
  if (observer_) observer_->OnAdapterAppended(row);
}

void AdapterList::SelectRemembered() {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!SameDeviceName(rows_[i].name, settings_.DeviceName)) continue;
    selected_ = static_cast<int>(i);
    if (observer_) observer_->OnAdapterSelectionChanged(selected_);
    OnAdapterSelected();
    return;
  }
  if (observer_) observer_->OnAdapterSelectionChanged(-1);
}

bool AdapterList::serial_selected() const {
  return selected_ >= 0 && rows_[static_cast<std::size_t>(selected_)].serial;
}

void AdapterList::SelectRow(int row) {
  selected_ = (row >= 0 && static_cast<std::size_t>(row) < rows_.size()) ? row : -1;
  OnAdapterSelected();
}

void AdapterList::OnAdapterSelected() {
  if (rows_.empty() || selected_ < 0) return;
  const AdapterRow& row = rows_[static_cast<std::size_t>(selected_)];
  if (!SameDeviceName(row.name, settings_.DeviceName)) {
    if (row.wireless || ToLowerAscii(row.description).find("wireless") != std::string::npos) {
      AlertAndLog(
          "Talvik does not support wireless network cards\r\nIt appears that you have selected a wireless "
          "network card. \r\n\r\nPlease select a different network card\r\n");
    } else if (row.ip_text == "0.0.0.0") {
      // Only a reported address of 0.0.0.0 warns; the placeholder of an
      // adapter without any IPv4 address does not.
      AlertAndLog(
          "This Network card does not have an IP address associated with it. \r\nPlease select a different "
          "network card.");
    }
  }
  // Remembered in every case: the warnings do not undo the choice.
  settings_.DeviceName = row.name;
}

}  // namespace talvik
