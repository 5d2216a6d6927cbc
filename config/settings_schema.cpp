/*
 * Builds the ordered list of settings.ini keys once, then answers lookups and conversions against
 * it. A fixed seed table of 70 entries comes first, written with two macros that stringize each
 * CaptureSettings field name. MakeSchema then appends one integer key for each switch that the
 * four FilterSwitchGroups report as added, holding back those listed in
 * kSwitchesAfterDeviceFilter, and follows them with the device filter's two keys, the held-back
 * switches and the MS/TP baud key. SettingsSchema caches the result for the program's life,
 * FindSettingsKey searches it by folded name, and the two value functions move a field to and from
 * text through the entry's member pointer.
 */
#include "config/settings_schema.h"

#include <algorithm>
#include <vector>

#include "filtering/filter_switches.h"
#include "config/ini_file.h"

namespace talvik {
namespace {

// Marks a key whose field keeps its current value when settings.ini cannot be read. Text keys must
// use it, because the fallback in the load writes through integer_field, which a text key leaves
// null.
constexpr std::optional<std::int32_t> kKeeps = std::nullopt;

// The key is the field's name; a few keys carry a trailing blank that the
// field's name has not.
#define TALVIK_INT_KEY(field, initial, unreadable)                                          \
  SettingsKey {                                                                              \
    #field, #field, SettingsValueKind::kInteger, &CaptureSettings::field, nullptr, initial, \
        unreadable                                                                           \
  }
// String literal concatenation gives the key a trailing blank that field_name lacks: key
// "filert_apdu_service_choice_subscribeCOV " against field name
// "filert_apdu_service_choice_subscribeCOV", and FindSettingsKey accepts either spelling.
#define TALVIK_INT_KEY_BLANK(field, initial, unreadable)                                        \
  SettingsKey {                                                                                  \
    #field " ", #field, SettingsValueKind::kInteger, &CaptureSettings::field, nullptr, initial, \
        unreadable                                                                               \
  }

// Loading looks each key up by name, so an entry's position decides only where SaveSettings writes
// it; moving an entry reorders saved files but does not change how they read.
constexpr SettingsKey kSeedSchema[] = {
    TALVIK_INT_KEY(setting_packets_before_flush, 10, kKeeps),
    SettingsKey{"DeviceName", "DeviceName", SettingsValueKind::kText, nullptr,
                &CaptureSettings::DeviceName, 0, kKeeps},
    TALVIK_INT_KEY(enable_filter_bacnetip, 1, 1),
    TALVIK_INT_KEY(enable_filter_bacnetip_ip_address, 0, kKeeps),
    TALVIK_INT_KEY(enable_filter_bacnetip_port, 1, kKeeps),
    TALVIK_INT_KEY(filter_bacnetip_port, 47808, 47808),
    TALVIK_INT_KEY(enable_filter_npdu_network, 0, 0),
    TALVIK_INT_KEY(filter_npdu_network, 0, 0),

    // Without a readable file every filter starts on, with all its switches on.
    TALVIK_INT_KEY(enable_filter_apdu_type, 0, 1),
    TALVIK_INT_KEY(filter_apdu_type_confirmed_request, 1, 1),
    TALVIK_INT_KEY(filter_apdu_type_unconfirmed_request, 1, 1),
    TALVIK_INT_KEY(filter_apdu_type_simple_ack, 1, 1),
    TALVIK_INT_KEY(filter_apdu_type_complex_ack, 1, 1),
    TALVIK_INT_KEY(filter_apdu_type_segment_ack, 1, 1),
    TALVIK_INT_KEY(filter_apdu_type_error, 1, 1),
    TALVIK_INT_KEY(filter_apdu_type_reject, 1, 1),
    TALVIK_INT_KEY(filter_apdu_type_abort, 1, 1),

    TALVIK_INT_KEY(enable_filter_apdu_service_choice_unconfirmed, 0, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_i_am, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_i_have, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_unconfirmedcovnotification, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_unconfirmedeventnotification, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_unconfirmedprivatetransfer, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_unconfirmedtextmessage, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_timesynchronization, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_who_has, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_who_is, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_utctimesynchronization, 1, 1),

    TALVIK_INT_KEY(enable_filter_apdu_service_choice, 0, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_read_property, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_read_property_conditional, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_read_property_multiple, 1, 1),
    TALVIK_INT_KEY(filter_apdu_service_choice_write_property, 1, 1),
    // These ten are left alone when the file cannot be read.
    TALVIK_INT_KEY(filert_apdu_service_choice_ack_alarm, 1, kKeeps),
    TALVIK_INT_KEY(filert_apdu_service_choice_confirmedCOVNotification, 1, kKeeps),
    TALVIK_INT_KEY_BLANK(filert_apdu_service_choice_confirmedEventNotification, 1, kKeeps),
    TALVIK_INT_KEY(filert_apdu_service_choice_getAlarmSummary, 1, kKeeps),
    TALVIK_INT_KEY(filert_apdu_service_choice__getEnrollmentSummary, 1, kKeeps),
    TALVIK_INT_KEY(filert_apdu_service_choice_getEventInformation, 1, kKeeps),
    TALVIK_INT_KEY_BLANK(filert_apdu_service_choice_subscribeCOV, 1, kKeeps),
    TALVIK_INT_KEY(filert_apdu_service_choice_subscribeCOVProperty, 1, kKeeps),
    TALVIK_INT_KEY(filter_apdu_service_choice_read_range, 1, kKeeps),
    TALVIK_INT_KEY_BLANK(filter_apdu_service_choice_write_property_multiple, 1, kKeeps),

    TALVIK_INT_KEY(enable_filter_apdu_object_type, 0, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_analog_input, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_analog_output, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_analog_value, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_binary_input, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_binary_output, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_binary_value, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_calendar, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_command, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_device, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_event_enrollment, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_file, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_group, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_life_safety_point, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_life_safety_zone, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_loop, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_multi_state_input, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_multi_state_output, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_multi_state_value, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_notification_class, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_program, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_schedule, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_averaging, 1, 1),
    TALVIK_INT_KEY(filter_apdu_object_type_trend_log, 1, 1),

    TALVIK_INT_KEY(enable_filter_apdu_object_instance, 0, 0),
    TALVIK_INT_KEY(filter_apdu_object_instance, 0, 3001),

    // Added after the first 69, so older files read the same; off without a file.
    TALVIK_INT_KEY(filter_keep_answers, 0, 0),
};

// The device filter, appended after the added switches so older files read
// the same; off without a file.
constexpr SettingsKey kDeviceFilterSchema[] = {
    TALVIK_INT_KEY(enable_filter_bacnet_device, 0, 0),
    SettingsKey{"filter_bacnet_device_list", "filter_bacnet_device_list", SettingsValueKind::kText, nullptr,
                &CaptureSettings::filter_bacnet_device_list, 0, kKeeps},
};

// The window's MS/TP baud rate, after every switch; 38400 without a file.
constexpr SettingsKey kMstpBaudKey = TALVIK_INT_KEY(mstp_baud, 38400, kKeeps);

#undef TALVIK_INT_KEY
#undef TALVIK_INT_KEY_BLANK

// Compilation stops if an entry is added to or removed from the seed table, so every new key must
// be placed by MakeSchema.
static_assert(std::size(kSeedSchema) == 70, "settings.ini held 70 keys before the added switches");

// The switches added after the seed's, one block after the first 70 keys:
// on from the start and without a readable file, and an older file that
// lacks them leaves them on. The device filter's keys follow them.
// Switches added after the device filter: their keys follow its keys.
constexpr Switch CaptureSettings::* kSwitchesAfterDeviceFilter[] = {&CaptureSettings::filter_apdu_type_mstp_control};

// Member pointers are compared, so a switch is held back only when its field is listed in
// kSwitchesAfterDeviceFilter; names play no part.
bool AddedAfterDeviceFilter(const FilterSwitch& entry) {
  return std::find(std::begin(kSwitchesAfterDeviceFilter), std::end(kSwitchesAfterDeviceFilter), entry.field) !=
         std::end(kSwitchesAfterDeviceFilter);
}

std::vector<SettingsKey> MakeSchema() {
  std::vector<SettingsKey> schema(std::begin(kSeedSchema), std::end(kSeedSchema));
  std::vector<SettingsKey> later;
  // The groups are walked in this fixed order, and each group's added() in its own order; together
  // these fix where the added keys fall in the saved file.
  for (const FilterSwitchGroup* group : {&kApduTypeSwitches, &kConfirmedServiceSwitches, &kUnconfirmedServiceSwitches,
                                         &kObjectTypeSwitches}) {
    for (const FilterSwitch& entry : group->added()) {
      // Added switches have no trailing-blank spelling, so key and field name are the same text;
      // each starts at 1 and takes 1 when the file is unreadable.
      const SettingsKey key{entry.field_name, entry.field_name, SettingsValueKind::kInteger, entry.field,
                            nullptr, 1, 1};
      (AddedAfterDeviceFilter(entry) ? later : schema).push_back(key);
    }
  }
  // Resulting order: the 70 seed keys, the added switches not held back, the two device-filter
  // keys, the held-back switches, and mstp_baud last.
  schema.insert(schema.end(), std::begin(kDeviceFilterSchema), std::end(kDeviceFilterSchema));
  schema.insert(schema.end(), later.begin(), later.end());
  schema.push_back(kMstpBaudKey);
  return schema;
}

}  // namespace

std::span<const SettingsKey> SettingsSchema() {
  // The vector is built on the first call only; C++ initialises a function-local static once even
  // with concurrent callers. It lives until the program ends, so the returned spans and the
  // pointers from FindSettingsKey stay valid.
  static const std::vector<SettingsKey> schema = MakeSchema();
  return schema;
}

const SettingsKey* FindSettingsKey(std::string_view name) {
  // Folding both sides lets "DEVICENAME" find DeviceName, and comparing against field_name lets a
  // caller leave out a trailing blank. The first entry that matches wins, and each call folds
  // every entry again in one linear pass.
  const std::string wanted = FoldAsciiCase(name);
  for (const SettingsKey& entry : SettingsSchema()) {
    if (FoldAsciiCase(entry.key) == wanted || FoldAsciiCase(entry.field_name) == wanted) {
      return &entry;
    }
  }
  return nullptr;
}

std::string SettingsValueText(const CaptureSettings& settings, const SettingsKey& key) {
  // kind picks which member pointer is set; the other one is null, so an entry's kind and its
  // filled pointer must agree. For example, 47808 is written as "47808".
  if (key.kind == SettingsValueKind::kText) return settings.*key.text_field;
  return std::to_string(settings.*key.integer_field);
}

void SetSettingsValueFromText(CaptureSettings& settings, const SettingsKey& key,
                              std::string_view text) {
  if (key.kind == SettingsValueKind::kText) {
    settings.*key.text_field = std::string(text);
  } else {
    // The IniTextToInt rules apply: "47808abc" gives 47808, an empty text gives 0, and
    // "99999999999" clamps to 2147483647.
    settings.*key.integer_field = IniTextToInt(text);
  }
}

}  // namespace talvik
