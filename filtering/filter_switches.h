// The four tables of filter switches: which field admits which BACnet number,
// its BACnet name and its box's caption. Written once and used by the
// predicates, the settings schema, the filter editor and talvik-capture's
// options.
#pragma once

#include <cstdint>
#include <span>

#include "filtering/capture_settings.h"

namespace talvik {

// The number of a switch that no single number on the wire selects: the
// "other" switch of a group, or a Message Type box for frames without an APDU.
inline constexpr std::int32_t kNoNumber = -1;

struct FilterSwitch {
  Switch CaptureSettings::*field;
  std::int32_t number;      // APDU type, service choice or object type; kNoNumber
  const char* field_name;   // as the record and settings.ini name it
  const char* bacnet_name;  // the protocol's own name
  const char* caption;      // the filter editor's box
};

// A switch group: the enabling switch and its switches, the seed's first (in
// record order), then those added after them (in settings.ini order).
struct FilterSwitchGroup {
  Switch CaptureSettings::*enable;
  const char* enable_name;
  std::span<const FilterSwitch> switches;
  std::size_t seed_count;  // switches.first(seed_count) are the seed's
  // The switch of each number from 0 up to the highest with one of its own
  // (nullptr: none); `other` (nullptr: none) decides every number above.
  std::span<const FilterSwitch* const> by_number;
  const FilterSwitch* other;

  std::span<const FilterSwitch> added() const { return switches.subspan(seed_count); }
  // The switch that decides about `number`; nullptr when none does.
  const FilterSwitch* SwitchOf(std::int32_t number) const {
    if (number < 0) return nullptr;
    if (static_cast<std::size_t>(number) < by_number.size()) return by_number[static_cast<std::size_t>(number)];
    return other;
  }
};

extern const FilterSwitchGroup kApduTypeSwitches;
extern const FilterSwitchGroup kConfirmedServiceSwitches;
extern const FilterSwitchGroup kUnconfirmedServiceSwitches;
extern const FilterSwitchGroup kObjectTypeSwitches;

}  // namespace talvik
