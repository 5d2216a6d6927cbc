// LoadSettings and SaveSettings: the record moved to and from settings.ini,
// key by key as the settings schema lists them.
#include "config/settings_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "filtering/capture_settings.h"
#include "config/ini_file.h"
#include "config/settings_schema.h"

namespace talvik {
namespace {

std::string& RecordedDirectory() {
  static std::string directory;
  return directory;
}

std::string& Refusal() {
  static std::string refusal;
  return refusal;
}

// Reading a device (/dev/zero) or a huge file would never end or fill
// memory; such a settings.ini is refused before it is opened.
std::string RefusalFor(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) return {};  // absent: the built-in values, as always
  if (S_ISDIR(info.st_mode)) return std::string(path) + " is a folder, not a settings file";
  if (!S_ISREG(info.st_mode)) return std::string(path) + " is not a regular file (a device or a pipe)";
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxSettingsFileBytes) {
    return std::string(path) + " is " + std::to_string(info.st_size) +
           " bytes, too large for a settings file (at most 1 MiB)";
  }
  return {};
}

std::string WorkingDirectory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  return error ? std::string() : directory.string();
}

}  // namespace

const std::string& SettingsDirectory() { return RecordedDirectory(); }
const std::string& SettingsFileRefusal() { return Refusal(); }

std::string SettingsSavePath() {
  std::string directory = RecordedDirectory();
  if (directory.empty()) directory = WorkingDirectory();
  if (directory.empty()) return {};
  if (directory.back() != '/') directory += '/';
  return directory + kSettingsFileName;
}

bool LoadSettings(CaptureSettings& settings) { return LoadSettingsFile(settings, kSettingsFileName); }

bool LoadSettingsFile(CaptureSettings& settings, const std::string& path) {
  CIniFile store(path);
  RecordedDirectory() = WorkingDirectory();
  Refusal() = RefusalFor(path.c_str());
  if (!Refusal().empty()) Refusal() += "; the built-in settings are used and the file is left as it is";
  if (!Refusal().empty() || !store.Load()) {
    // Whatever was read before the failure is not used.
    for (const SettingsKey& key : SettingsSchema()) {
      if (key.unreadable) settings.*key.integer_field = *key.unreadable;
    }
    return false;
  }
  // A missing key leaves its field as it is.
  for (const SettingsKey& key : SettingsSchema()) {
    if (key.kind == SettingsValueKind::kText) {
      settings.*key.text_field = store.GetText(kSettingsSection, key.key, settings.*key.text_field);
    } else {
      settings.*key.integer_field = store.GetInt(kSettingsSection, key.key, settings.*key.integer_field);
    }
  }
  return true;
}

bool SaveSettings(const CaptureSettings& settings) {
  const std::string path = SettingsSavePath();
  if (path.empty() || !Refusal().empty()) return false;
  // Never loaded first: the file holds exactly the keys of the schema.
  CIniFile store(path);
  for (const SettingsKey& key : SettingsSchema()) {
    if (key.kind == SettingsValueKind::kText) {
      store.SetText(kSettingsSection, key.key, settings.*key.text_field, true);
    } else {
      store.SetInt(kSettingsSection, key.key, settings.*key.integer_field);
    }
  }
  return store.Save();
}

}  // namespace talvik
