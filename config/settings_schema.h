// The keys of settings.ini: one table, in the order a saved file lists them,
// that ties each key to its CaptureSettings field with the value the field
// starts from and the value it takes when no settings file can be read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "filtering/capture_settings.h"

namespace talvik {

// The one section that holds every key.
inline constexpr std::string_view kSettingsSection = "Talvik";

enum class SettingsValueKind { kInteger, kText };

struct SettingsKey {
  // Exactly as settings.ini spells it; three keys end in a blank.
  std::string_view key;
  // The field's name: the key without its trailing blank.
  std::string_view field_name;
  SettingsValueKind kind;
  std::int32_t CaptureSettings::*integer_field;  // kInteger only
  std::string CaptureSettings::*text_field;      // kText only
  // The field's construction value (integer keys; a text field starts empty).
  std::int32_t initial;
  // The value set when settings.ini cannot be read; nullopt when the field
  // then keeps whatever it holds.
  std::optional<std::int32_t> unreadable;
};

// All 143 keys in settings.ini order (which differs from the record's order):
// the seed's 70, then the switches added after them
// (FilterSwitchGroup::added(): the Message Type page's, the confirmed and
// unconfirmed services', the object types'), then the device filter's two.
std::span<const SettingsKey> SettingsSchema();

// The key named by its settings.ini text (its trailing blank may be left
// out) or by its field name, letters compared without regard to case as the
// INI store compares them. nullptr when no key has that name.
const SettingsKey* FindSettingsKey(std::string_view name);

// The field's value as settings.ini writes it: decimal for an integer, the
// text itself for DeviceName.
std::string SettingsValueText(const CaptureSettings& settings, const SettingsKey& key);

// Sets the field from text read the way settings.ini is read: an integer
// field takes the number the text starts with (0 when there is none, clamped
// to the 32-bit range); DeviceName takes the text unchanged.
void SetSettingsValueFromText(CaptureSettings& settings, const SettingsKey& key,
                              std::string_view text);

}  // namespace talvik
