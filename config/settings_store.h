// settings.ini and where it lives. LoadSettings reads "settings.ini" from
// the working directory and records that directory; SaveSettings writes back
// to the same file, even when the working directory has changed in between.
#pragma once

#include <cstdint>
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

// A settings.ini larger than this is no settings file (a log or capture
// saved over it by mistake): it is left unread.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 1 << 20;

// Why the last LoadSettings left settings.ini unread and used the built-in
// values: not a regular file (a device, a pipe, a folder) or larger than
// kMaxSettingsFileBytes. Empty when the file was read or does not exist.
// SaveSettings never writes over such a file.
const std::string& SettingsFileRefusal();

struct CaptureSettings;
// The record read from settings.ini, key by key as the settings schema lists
// them; a missing key leaves its field as it is. False when the file was not
// read (missing, refused or unreadable).
bool LoadSettings(CaptureSettings& settings);
// The record written to settings.ini; false when nothing was written.
bool SaveSettings(const CaptureSettings& settings);
// LoadSettings from another file than ./settings.ini (talvik-capture
// --settings); the same rules, and SaveSettings still writes ./settings.ini.
bool LoadSettingsFile(CaptureSettings& settings, const std::string& path);

}  // namespace talvik
