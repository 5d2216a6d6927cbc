// The table of settings.ini keys: consistent with the record, with the
// filter switch tables, and found by the names a user types.
#include "config/settings_schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filtering/filter_switches.h"

namespace talvik {
namespace {

// Walks the whole table once and checks that no key and no field name repeats. Each key must equal
// its field name, except keys that end in one blank, whose field name is the key less that blank.
// It also counts the "filert_" spellings, the double-underscore key and the trailing-blank keys,
// so renaming or dropping any of those rows changes a count.
TEST(SettingsSchema, HoldsEveryKeyOnce) {
  const auto schema = SettingsSchema();
  // The fixed indexes below are zero-based positions in this array, so inserting a row anywhere
  // before them shifts every one of them.
  ASSERT_EQ(schema.size(), 145u);
  std::set<std::string> keys;
  std::set<std::string> fields;
  int filert = 0;
  int double_underscore = 0;
  int trailing_blank = 0;
  for (const SettingsKey& key : schema) {
    // The second member of set::insert's result is false when the name is already present, so a
    // duplicate fails here and the message names it.
    EXPECT_TRUE(keys.insert(std::string(key.key)).second) << key.key;
    EXPECT_TRUE(fields.insert(std::string(key.field_name)).second) << key.field_name;
    if (key.key.starts_with("filert_")) ++filert;
    if (key.key.find("__") != std::string_view::npos) ++double_underscore;
    if (key.key.ends_with(' ')) {
      ++trailing_blank;
      // For example, field filert_apdu_service_choice_subscribeCOV is saved under
      // "filert_apdu_service_choice_subscribeCOV ", which has one extra blank.
      EXPECT_EQ(std::string(key.field_name) + " ", key.key);
    } else {
      EXPECT_EQ(key.field_name, key.key);
    }
  }
  EXPECT_EQ(filert, 8);
  EXPECT_EQ(double_underscore, 1);
  EXPECT_EQ(trailing_blank, 3);
  EXPECT_EQ(schema.front().key, "setting_packets_before_flush");
  EXPECT_EQ(schema[1].key, "DeviceName");
  EXPECT_EQ(schema[68].key, "filter_apdu_object_instance");
  EXPECT_EQ(schema[69].key, "filter_keep_answers");
  // The switches added later follow in one block, each on from the start and without a file.
  EXPECT_EQ(schema[70].key, "filter_apdu_type_network_message");
  EXPECT_EQ(schema[71].key, "filter_apdu_type_bvlc");
  EXPECT_EQ(schema[72].key, "filter_apdu_service_choice_atomic_read_file");
  EXPECT_EQ(schema[140].key, "filter_apdu_object_type_other");
  // subspan(70, 71) covers indexes 70 through 140. That is exactly the block bounded by
  // filter_apdu_type_network_message and filter_apdu_object_type_other, which are checked just
  // above.
  for (const SettingsKey& key : schema.subspan(70, 71)) {
    EXPECT_EQ(key.initial, 1) << key.key;
    EXPECT_EQ(key.unreadable, 1) << key.key;
  }
  // The device filter's two keys follow; the MS/TP control-frame switch,
  // added after them, is on from the start and without a file; the
  // window's MS/TP baud rate comes last, 38400 from the start.
  EXPECT_EQ(schema[141].key, "enable_filter_bacnet_device");
  EXPECT_EQ(schema[142].key, "filter_bacnet_device_list");
  EXPECT_EQ(schema[143].key, "filter_apdu_type_mstp_control");
  EXPECT_EQ(schema[143].initial, 1);
  EXPECT_EQ(schema[143].unreadable, 1);
  // An unreadable value of nullopt means a failed load leaves the field as the caller had it; the
  // next test counts such rows as kept.
  EXPECT_EQ(schema.back().key, "mstp_baud");
  EXPECT_EQ(schema.back().initial, 38400);
  EXPECT_EQ(schema.back().unreadable, std::nullopt);
}

// Every row's initial value must be what a default-constructed CaptureSettings holds. Each row
// uses exactly one of its two member pointers: the two text rows use text_field and start empty,
// and every other row uses integer_field.
TEST(SettingsSchema, InitialIsTheConstructionValue) {
  const CaptureSettings fresh;
  for (const SettingsKey& key : SettingsSchema()) {
    if (key.kind == SettingsValueKind::kText) {
      EXPECT_TRUE(key.text_field == &CaptureSettings::DeviceName ||
                  key.text_field == &CaptureSettings::filter_bacnet_device_list)
          << key.key;
      EXPECT_EQ(key.integer_field, nullptr);
      // The .* operator reads, from fresh, the member that the row's pointer names.
      EXPECT_EQ(fresh.*key.text_field, "");
    } else {
      ASSERT_NE(key.integer_field, nullptr) << key.key;
      EXPECT_EQ(key.text_field, nullptr) << key.key;
      EXPECT_EQ(fresh.*key.integer_field, key.initial) << key.key;
    }
  }
}

// The device list is text, as DeviceName is: an unreadable file leaves it, and
// switches its filter off.
TEST(SettingsSchema, UnreadableValuesDifferInFiveRowsAndSpareSixteen) {
  std::set<int> different;
  std::set<int> kept;
  const auto schema = SettingsSchema();
  for (std::size_t i = 0; i < schema.size(); ++i) {
    // Rows are counted from one here, unlike the zero-based indexes in the other tests. So row 69
    // is schema[68] (filter_apdu_object_instance) and row 145 is mstp_baud.
    const int row = static_cast<int>(i) + 1;
    // A row with no unreadable value counts as kept. A row whose unreadable value equals its
    // initial value goes into neither set.
    if (!schema[i].unreadable) {
      kept.insert(row);
    } else if (*schema[i].unreadable != schema[i].initial) {
      different.insert(row);
    }
  }
  EXPECT_EQ(different, (std::set<int>{9, 18, 29, 44, 69}));
  // The MS/TP baud rate (the last row), like the adapter, stays as chosen.
  EXPECT_EQ(kept, (std::set<int>{1, 2, 4, 5, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 143, 145}));
  // schema[141] is enable_filter_bacnet_device. It reads 0 from an unreadable file, the same as
  // its initial value, so it is in neither set. Row 143, its text list, is in the kept set.
  EXPECT_EQ(*schema[141].unreadable, 0);
  // Row 69 differs because it reads 3001 from an unreadable file, while the store tests show it is
  // 0 at construction.
  EXPECT_EQ(*schema[68].unreadable, 3001);
}

// For each of the four groups, the enable key must exist, point at the group's member, start at 0
// and read 1 from an unreadable file. Every switch in the group must be found by its field name,
// point at the same member and start at 1. A switch added to a group but not to the table fails
// here.
TEST(SettingsSchema, AgreesWithTheFilterSwitchTables) {
  for (const FilterSwitchGroup* group : {&kApduTypeSwitches, &kConfirmedServiceSwitches,
                                         &kUnconfirmedServiceSwitches, &kObjectTypeSwitches}) {
    const SettingsKey* enable = FindSettingsKey(group->enable_name);
    ASSERT_NE(enable, nullptr) << group->enable_name;
    EXPECT_EQ(enable->integer_field, group->enable);
    EXPECT_EQ(enable->initial, 0);
    EXPECT_EQ(enable->unreadable, 1);
    for (const FilterSwitch& entry : group->switches) {
      // The lookup uses the field name, so switches whose key ends in a blank are found only
      // because FindSettingsKey accepts a name that lacks that one blank.
      const SettingsKey* key = FindSettingsKey(entry.field_name);
      ASSERT_NE(key, nullptr) << entry.field_name;
      EXPECT_EQ(key->field_name, entry.field_name);
      EXPECT_EQ(key->integer_field, entry.field) << entry.field_name;
      EXPECT_EQ(key->initial, 1) << entry.field_name;
    }
  }
}

// FindSettingsKey ignores letter case and accepts a name that lacks the single trailing blank of a
// key that has one. It rejects an extra blank, a leading blank, a second trailing blank, the name
// of a field with no key, the corrected "filter_" spelling and the empty name.
TEST(SettingsSchema, FindsKeysByTheNamesAUserTypes) {
  struct Case {
    const char* name;
    const char* expected_key;  // nullptr: no such key
  };
  const Case cases[] = {
      {"filert_apdu_service_choice_subscribeCOV ", "filert_apdu_service_choice_subscribeCOV "},
      {"filert_apdu_service_choice_subscribeCOV", "filert_apdu_service_choice_subscribeCOV "},
      {"FILERT_APDU_SERVICE_CHOICE_SUBSCRIBECOV", "filert_apdu_service_choice_subscribeCOV "},
      {"filert_apdu_service_choice_subscribeCOVProperty",
       "filert_apdu_service_choice_subscribeCOVProperty"},
      {"devicename", "DeviceName"},
      {"Enable_Filter_BACnetIP", "enable_filter_bacnetip"},
      {"filter_apdu_object_instance", "filter_apdu_object_instance"},
      {"enable_filter_bacnetip ", nullptr},  // a blank the key does not have
      {"filert_apdu_service_choice_subscribeCOV  ", nullptr},
      {" enable_filter_bacnetip", nullptr},
      {"filter_npdu_mac", nullptr},  // a field that is never saved
      {"filter_bacnetip_ip_address", nullptr},
      {"filter_apdu_service_choice_ack_alarm", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const SettingsKey* key = FindSettingsKey(c.name);
    if (c.expected_key == nullptr) {
      EXPECT_EQ(key, nullptr) << '"' << c.name << '"';
    } else {
      ASSERT_NE(key, nullptr) << '"' << c.name << '"';
      // The found key's text is compared, so a name that is a prefix of another, subscribeCOV
      // beside subscribeCOVProperty, must pick its own row and not the longer one.
      EXPECT_EQ(key->key, c.expected_key);
    }
  }
}

// Integer rows parse an optional minus sign and leading digits and ignore whatever follows. Text
// rows store the text byte for byte, and SettingsValueText gives the same text back.
TEST(SettingsSchema, ValuesAsText) {
  CaptureSettings settings;
  const SettingsKey* flush = FindSettingsKey("setting_packets_before_flush");
  const SettingsKey* device = FindSettingsKey("DeviceName");
  ASSERT_NE(flush, nullptr);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->kind, SettingsValueKind::kText);

  SetSettingsValueFromText(settings, *flush, "-25");
  EXPECT_EQ(settings.setting_packets_before_flush, -25);
  EXPECT_EQ(SettingsValueText(settings, *flush), "-25");
  // Parsing stops at the first non-digit, so "12abc" stores 12.
  SetSettingsValueFromText(settings, *flush, "12abc");
  EXPECT_EQ(settings.setting_packets_before_flush, 12);

  // Blanks at either end are kept, not trimmed.
  SetSettingsValueFromText(settings, *device, " eth0 ");
  EXPECT_EQ(settings.DeviceName, " eth0 ");
  EXPECT_EQ(SettingsValueText(settings, *device), " eth0 ");
}

}  // namespace
}  // namespace talvik
