// The four tables of filter switches: which field admits which BACnet number.
// Written once and used by the predicates, the settings schema and the
// filter editor.
#pragma once

#include <cstdint>
#include <span>

#include "capture/capture_settings.h"

namespace talvik {

struct FilterSwitch {
  Switch CaptureSettings::*field;
  std::int32_t number;      // APDU type, service choice or object type
  const char* field_name;   // as the record and settings.ini name it
  const char* bacnet_name;  // the protocol's own name
};

// A switch group: the enabling switch and its switches in record order.
struct FilterSwitchGroup {
  Switch CaptureSettings::*enable;
  const char* enable_name;
  std::span<const FilterSwitch> switches;
};

extern const FilterSwitchGroup kApduTypeSwitches;
extern const FilterSwitchGroup kConfirmedServiceSwitches;
extern const FilterSwitchGroup kUnconfirmedServiceSwitches;
extern const FilterSwitchGroup kObjectTypeSwitches;

}  // namespace talvik
