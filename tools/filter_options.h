// The filters of talvik-capture in the user's words: BACnet names for the
// switch tables, the choices the filter options make, what they set in the
// settings record, and the filters in force said back in words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filtering/capture_settings.h"
#include "filtering/filter_switches.h"
#include "capture_files/pcapng_writer.h"

namespace talvik::tool {

// The name a user types for a switch: the table's BACnet name, or for an
// APDU type its short form ("complex-ack" for "BACnet-ComplexACK-PDU").
std::string UserName(const FilterSwitchGroup& group, const FilterSwitch& entry);
// The group's switches that are on, in words: "all", "none",
// "readProperty, writeProperty only" or "all but vtOpen, vtClose" (the shorter).
std::string SwitchesInWords(const FilterSwitchGroup& group, const CaptureSettings& settings);
// Every name of the group, in table order.
std::vector<std::string> UserNames(const FilterSwitchGroup& group);

// Reads a comma-separated LIST of names (letter case, hyphens and
// underscores do not count) or numbers. Empty text on success; otherwise
// one line naming what is wrong and listing the valid names.
std::string ParseSwitchList(std::string_view option, const FilterSwitchGroup& group, std::string_view list,
                            std::vector<const FilterSwitch*>& chosen);

// What the filter options of one command line ask for; unset is "as
// settings.ini says".
struct FilterChoices {
  std::optional<std::array<std::uint8_t, 4>> ip;
  bool port_given = false;
  std::optional<std::int32_t> port;  // empty with port_given: "any" (port filter off)
  std::optional<std::int32_t> network;
  std::optional<std::int32_t> mac;
  std::optional<std::int32_t> instance;
  std::optional<std::vector<const FilterSwitch*>> apdu_types;
  std::optional<std::vector<const FilterSwitch*>> services;
  std::optional<std::vector<const FilterSwitch*>> unconfirmed_services;
  std::optional<std::vector<const FilterSwitch*>> object_types;
  bool answers = false;
  std::optional<std::string> bacnet_devices;  // a device list as settings.ini keeps it
};

// Sets the switches of the one settings record that the window edits.
// Filters narrow as a display filter naming the same field would: a service
// list without an APDU-type list also limits the APDU types to the request
// types it names.
void ApplyFilterChoices(const FilterChoices& choices, CaptureSettings& settings);

// The filters in force, one line each ("confirmed requests: writeProperty only").
std::vector<std::string> DescribeFilters(const CaptureSettings& settings);

// The device filter in words: "any", or the devices whose traffic is kept.
std::string DeviceFilterWords(const CaptureSettings& settings);
// What a pcapng output says about how it was made: program and version,
// `source` ("from site.pcapng", "on adapter eth0") and the filters in force
// in DescribeFilters' words.
CaptureOutputNotes OutputNotes(const std::string& source, const CaptureSettings& settings);

// Settings that drop a whole kind of traffic, in the window's words, each
// on one line.
std::vector<std::string> FilterWarnings(const CaptureSettings& settings);

}  // namespace talvik::tool
