// --set FIELD=VALUE: one field of the settings record changed for this run
// only. Fields are named as settings.ini names them or as the record does,
// including the three that settings.ini does not keep.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filtering/capture_settings.h"

namespace talvik::tool {

// Applies "FIELD=VALUE" to `settings`. Returns an empty text on success, or
// one line saying what is wrong (unknown field, value not a number, address
// not dotted IPv4); `settings` is then unchanged.
std::string ApplySettingOverride(CaptureSettings& settings, std::string_view assignment);

// Checks the settings a run would use, after settings.ini and the overrides:
// one line naming the setting and its value when one cannot work (a port
// filter on a port outside 1 to 65535); empty when all can.
std::string CheckSettingsInForce(const CaptureSettings& settings);

// Applies each in order; stops at the first error and returns it.
std::string ApplySettingOverrides(CaptureSettings& settings,
                                  const std::vector<std::string>& assignments);

}  // namespace talvik::tool
