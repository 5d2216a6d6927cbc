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
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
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
// Said once a run, when the table of learned addresses first overflows.
std::string DeviceTableFullWords(std::size_t capacity);

class DeviceFilter {
 public:
  // Stations remembered at most. A full table makes room for a newly
  // announced address by forgetting an old one: first the older addresses
  // of instances that announced from several (a flood of one instance's
  // announcements pushes out its own addresses, not the other devices'),
  // then the oldest announced.
  static constexpr std::size_t kMaxStations = 65536;

  explicit DeviceFilter(std::size_t capacity = kMaxStations) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Takes the switch and the list from the settings (a new run); forgets
  // every address learned. A list that does not parse filters nothing: the
  // settings' checks refuse it before a run.
  void Configure(const CaptureSettings& settings);
  bool active() const { return active_; }

  // Learns the sender's address from an I-Am of a listed instance; an I-Am
  // of another instance from a learned address releases it (the device
  // moved, and whoever took the address is not kept). True the once in a
  // run that the table is full and an address has to be forgotten.
  bool Learn(const FrameFacts& facts);
  // The decision with the device filter applied: a frame the classifier
  // keeps is dropped unless its sender or receiver is a learned station.
  // While some listed instance has not announced itself the drop says that
  // its address is not known yet (the frame may be that device's).
  Decision Apply(Decision classified, const FrameFacts& facts) const;

  std::size_t stations_learned() const { return stations_.size(); }
  std::size_t capacity() const { return capacity_; }
  // Addresses forgotten to make room in a full table.
  std::uint64_t stations_forgotten() const { return forgotten_; }
  // The lowest listed instance not heard from yet; nullopt when every one was.
  std::optional<std::uint32_t> first_unknown() const { return first_unknown_; }

 private:
  struct Entry;
  using Stations = std::map<StationAddress, Entry>;
  // Oldest first.
  using Ages = std::list<Stations::iterator>;
  struct Entry {
    std::uint32_t instance = 0;
    bool newest = false;  // the latest address its instance announced from
    Ages::iterator age;
  };

  bool Matches(const StationAddress& station) const { return stations_.count(station) != 0; }
  // `station` becomes the newest address of its instance.
  void Refresh(Stations::iterator station);
  void Forget(Stations::iterator station);
  // Marks `instance` heard and moves first_unknown_ past it.
  void Heard(std::uint32_t instance);
  // The lowest listed instance at or above `from` not heard yet.
  void FindFirstUnknown(std::uint64_t from);

  std::size_t capacity_;
  bool active_ = false;
  DeviceList list_;
  Stations stations_;
  Ages newest_;  // the newest address of each instance
  Ages older_;   // the others: forgotten first
  std::unordered_map<std::uint32_t, Stations::iterator> newest_of_;
  std::uint64_t forgotten_ = 0;
  // One bit per instance up to the highest listed: announced this run.
  std::vector<std::uint64_t> heard_;
  std::optional<std::uint32_t> first_unknown_;
  std::string unknown_message_;  // names first_unknown_
};

}  // namespace talvik
