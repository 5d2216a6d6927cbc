// Keeps only the traffic of chosen BACnet devices, named by instance. A
// device behind a router has no IP address of its own, and Talvik never asks
// a device who it is: the address of each listed device is learned from the
// I-Am it sends (SNET/SADR for a routed device, else its B/IP address, a
// Forwarded-NPDU's originator for a forwarded one). A frame is kept when its
// sending or receiving station is such an address.
//
// Per-run state beside the classifier, as the answer pairing is: the
// classifier stays a pure function of the settings and one frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "filtering/capture_settings.h"
#include "filtering/frame_classifier.h"
#include "bacnet/frame_facts.h"
#include "bacnet/station_address.h"

namespace talvik {

inline constexpr std::uint32_t kMaxDeviceInstance = 4194303;  // 22 bits; 4194303 is "no instance"

// Instances and ranges of instances, as "1001,2000-2010" gives them.
struct DeviceRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  bool operator==(const DeviceRange&) const = default;
};
using DeviceList = std::vector<DeviceRange>;

// Reads a list: comma-separated instances (0 to 4194303) and ranges
// "LOW-HIGH" with LOW <= HIGH; blanks around the items are allowed. False
// with `error` in words for an empty list or a bad item.
bool ParseDeviceList(std::string_view text, DeviceList& list, std::string& error);
// The list in the same form, sorted, overlapping ranges joined.
std::string DeviceListText(const DeviceList& list);
bool DeviceListed(const DeviceList& list, std::uint32_t instance);

class DeviceFilter {
 public:
  // Stations remembered at most; an I-Am beyond that is not learned.
  static constexpr std::size_t kMaxStations = 65536;

  // Takes the switch and the list from the settings (a new run); forgets
  // every address learned. A list that does not parse filters nothing: the
  // settings' checks refuse it before a run.
  void Configure(const CaptureSettings& settings);
  bool active() const { return active_; }

  // Learns the sender's address from an I-Am of a listed instance.
  void Learn(const FrameFacts& facts);
  // The decision with the device filter applied: a frame the classifier
  // keeps is dropped unless its sender or receiver is a learned station.
  // While some listed instance has not announced itself the drop says that
  // its address is not known yet (the frame may be that device's).
  Decision Apply(Decision classified, const FrameFacts& facts) const;

  std::size_t stations_learned() const { return stations_.size(); }
  // The lowest listed instance not heard from yet; nullopt when every one was.
  std::optional<std::uint32_t> first_unknown() const { return first_unknown_; }

 private:
  bool Matches(const StationAddress& station) const { return stations_.count(station) != 0; }
  void UpdateFirstUnknown();

  bool active_ = false;
  DeviceList list_;
  std::set<StationAddress> stations_;
  std::set<std::uint32_t> instances_;
  std::optional<std::uint32_t> first_unknown_;
  std::string unknown_message_;  // names first_unknown_
};

}  // namespace talvik
