/*
 * Answers the CaptureSettings filter questions by looking a decoded number up in a switch table
 * from filter_switches and reading the matching field through a member pointer, and holds the one
 * process-wide settings record. A disabled group returns the default its caller picks: true for
 * APDU types, false for services and object types.
 */
#include "filtering/capture_settings.h"

#include <algorithm>

#include "filtering/filter_switches.h"

namespace talvik {
namespace {

// While the filter is on, a number passes when its switch (or, past the
// standard numbers, the group's "other" switch) is on.
bool SwitchAdmits(const CaptureSettings& settings, const FilterSwitchGroup& group,
                  std::int32_t number, bool when_disabled) {
  // `group.enable` and `entry->field` are pointers to CaptureSettings members, so one helper
  // serves all four groups, and any non-zero value counts as on.
  if (settings.*group.enable == 0) return when_disabled;
  const FilterSwitch* entry = group.SwitchOf(number);
  return entry != nullptr && settings.*entry->field != 0;
}

}  // namespace

bool CaptureSettings::ApduTypeAllowed(std::uint8_t apdu_type) const {
  return SwitchAdmits(*this, kApduTypeSwitches, apdu_type, true);
}

bool CaptureSettings::ConfirmedServiceAllowed(std::uint8_t service_choice) const {
  return SwitchAdmits(*this, kConfirmedServiceSwitches, service_choice, false);
}

bool CaptureSettings::UnconfirmedServiceAllowed(std::uint8_t service_choice) const {
  return SwitchAdmits(*this, kUnconfirmedServiceSwitches, service_choice, false);
}

bool CaptureSettings::ObjectTypeAllowed(std::int32_t object_type) const {
  return SwitchAdmits(*this, kObjectTypeSwitches, object_type, false);
}

bool CaptureSettings::ObjectInstanceAllowed(std::int32_t object_instance) const {
  if (enable_filter_apdu_object_instance == 0) return true;
  return object_instance == filter_apdu_object_instance;
}

bool CaptureSettings::AnyObjectAllowed() const {
  // With the instance filter on, only one instance passes, so not every object does; with the type
  // filter off, ObjectTypeAllowed admits nothing, so the answer is false there too.
  if (enable_filter_apdu_object_type == 0 || enable_filter_apdu_object_instance != 0) return false;
  return std::all_of(kObjectTypeSwitches.switches.begin(), kObjectTypeSwitches.switches.end(),
                     [this](const FilterSwitch& entry) { return this->*entry.field != 0; });
}

CaptureSettings& GlobalCaptureSettings() {
  static CaptureSettings settings;
  return settings;
}

}  // namespace talvik
