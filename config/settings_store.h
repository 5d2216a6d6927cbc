// Where settings.ini lives. CaptureSettings::LoadSettings reads
// "settings.ini" from the working directory and records that directory;
// CaptureSettings::SaveSettings writes back to the same file, even when the
// working directory has changed in between.
#pragma once

#include <string>

namespace talvik {

inline constexpr const char* kSettingsFileName = "settings.ini";

// The working directory recorded by the last LoadSettings; empty before any
// load, or when the directory could not be obtained then.
const std::string& SettingsDirectory();

// The file SaveSettings writes: the recorded directory's settings.ini, or
// the current working directory's when none was recorded. Empty when no
// directory can be named at all.
std::string SettingsSavePath();

}  // namespace talvik
