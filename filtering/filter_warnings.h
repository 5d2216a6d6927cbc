// Warnings about filter choices that drop whole kinds of BACnet traffic
// without a word. The window shows them after the filter editor's OK;
// talvik-capture prints the same words when a run starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "filtering/capture_settings.h"

namespace talvik {

// A disabled service or object-type filter admits nothing (see
// CaptureSettings), so each of these drops a kind of APDU entirely.
std::optional<std::string> ConfirmedServiceFilterWarning(const CaptureSettings& settings);
std::optional<std::string> UnconfirmedServiceFilterWarning(const CaptureSettings& settings);
std::optional<std::string> ObjectTypeFilterWarning(const CaptureSettings& settings);

// The three above that apply, in that order.
std::vector<std::string> DroppedTrafficWarnings(const CaptureSettings& settings);

// Every warning the filter editor's OK gives, in its order: the master
// switch off (then nothing else), IP address 0.0.0.0, port 0, then the
// three above.
std::vector<std::string> RestrictiveFilterWarnings(const CaptureSettings& settings);

}  // namespace talvik
