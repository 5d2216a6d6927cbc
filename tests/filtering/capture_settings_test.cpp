/*
 * Checks CaptureSettings' allow predicates against the FilterSwitchGroup tables. Each GroupCase
 * row records, for one group, how its predicate answers while the group's enable is 0, how many
 * switches the table holds and which numbers have a switch of their own. The tests switch a group
 * on through its enable member pointer and turn single switches off through each row's field
 * pointer. They then compare the predicate with the row Deciding picks. Further tests cover the
 * boxes for messages without an APDU, the object-instance filter and the values a new
 * CaptureSettings holds.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filtering/capture_settings.h"
#include "filtering/filter_switches.h"

namespace talvik {
namespace {

// One row per filter group. `allowed` adapts each predicate to an int so one loop can ask every
// group, and `when_disabled` is the answer expected for every value while the group's enable is 0.
struct GroupCase {
  const char* name;
  const FilterSwitchGroup* group;
  bool (*allowed)(const CaptureSettings&, int);
  bool when_disabled;
  std::size_t switch_count;
  int standard_numbers;  // 0 to this - 1 have a switch each
  bool has_other;        // and a switch for every number above
};

// Only the APDU types admit everything while disabled and lack an "other" switch. Their table
// holds 11 rows but gives only the numbers 0 to 7 a switch.
const GroupCase kGroups[] = {
    {"apdu type", &kApduTypeSwitches,
     [](const CaptureSettings& s, int v) { return s.ApduTypeAllowed(static_cast<std::uint8_t>(v)); },
     true, 11, 8, false},
    {"confirmed service", &kConfirmedServiceSwitches,
     [](const CaptureSettings& s, int v) { return s.ConfirmedServiceAllowed(static_cast<std::uint8_t>(v)); },
     false, 35, 34, true},
    {"unconfirmed service", &kUnconfirmedServiceSwitches,
     [](const CaptureSettings& s, int v) { return s.UnconfirmedServiceAllowed(static_cast<std::uint8_t>(v)); },
     false, 16, 15, true},
    {"object type", &kObjectTypeSwitches,
     [](const CaptureSettings& s, int v) { return s.ObjectTypeAllowed(v); }, false, 65, 64, true},
};

TEST(FilterPredicates, DisabledFilterAnswersTheSameForEveryValue) {
  for (const GroupCase& c : kGroups) {
    CaptureSettings settings;
    ASSERT_EQ(settings.*c.group->enable, 0) << c.name;
    for (int value = 0; value < 256; ++value) {
      EXPECT_EQ(c.allowed(settings, value), c.when_disabled) << c.name << " value " << value;
    }
  }
}

// The row that decides about `value`: its own number's, or past the
// standard numbers the group's "other" switch.
const FilterSwitch* Deciding(const GroupCase& c, int value) {
  for (const FilterSwitch& entry : c.group->switches) {
    if (entry.number == value) return &entry;
  }
  // Below standard_numbers a value without its own row is undecided. A group without an "other"
  // switch leaves higher values undecided too, so they are refused.
  if (value < c.standard_numbers || !c.has_other) return nullptr;
  for (const FilterSwitch& entry : c.group->switches) {
    // The "other" row carries kNoNumber and the name "other". Unnumbered rows with any other name
    // never decide a value.
    if (entry.number == kNoNumber && std::string(entry.bacnet_name) == "other") return &entry;
  }
  return nullptr;
}

// Object types are ten bits wide; the other arguments are single octets.
int Limit(const GroupCase& c) { return c.group == &kObjectTypeSwitches ? 1024 : 256; }

TEST(FilterPredicates, EveryStandardNumberHasASwitchAndTheRestTheirGroupsOther) {
  for (const GroupCase& c : kGroups) {
    EXPECT_EQ(c.group->switches.size(), c.switch_count) << c.name;
    std::set<int> numbers;
    for (const FilterSwitch& entry : c.group->switches) {
      if (entry.number != kNoNumber) numbers.insert(entry.number);
    }
    // The distinct count and the largest number are checked together: for the confirmed services,
    // 34 distinct numbers with 33 the largest.
    EXPECT_EQ(static_cast<int>(numbers.size()), c.standard_numbers) << c.name << ": each number has one switch";
    EXPECT_EQ(*numbers.rbegin(), c.standard_numbers - 1) << c.name;
    CaptureSettings settings;
    // Enabling the group leaves every switch at its constructed 1, so only values no row decides
    // are refused: for the APDU types, 8 and above.
    settings.*c.group->enable = 1;
    for (int value = 0; value < Limit(c); ++value) {
      // Every switch on: the APDU types 8 to 15 alone have none.
      EXPECT_EQ(c.allowed(settings, value), value < c.standard_numbers || c.has_other) << c.name << " value " << value;
    }
  }
}

TEST(FilterPredicates, EachSwitchGuardsOnlyItsOwnNumbers) {
  for (const GroupCase& c : kGroups) {
    for (const FilterSwitch& off : c.group->switches) {
      CaptureSettings settings;
      settings.*c.group->enable = 1;
      // With exactly one switch off, every value it decides must now be refused and every other
      // value keep its all-on answer.
      settings.*off.field = 0;
      for (int value = 0; value < Limit(c); ++value) {
        const FilterSwitch* deciding = Deciding(c, value);
        EXPECT_EQ(c.allowed(settings, value), deciding != nullptr && deciding != &off)
            << c.name << ": " << off.field_name << " off, asking " << value;
      }
    }
  }
}

TEST(FilterPredicates, AnyNonZeroSwitchValueCountsAsOn) {
  for (const int on : {1, 2, -1, 2147483647}) {
    CaptureSettings settings;
    settings.enable_filter_apdu_service_choice = on;
    settings.filter_apdu_service_choice_read_property = on;
    // With the group on, 12 (read-property) stays allowed. Setting atomic-read-file to 0 must
    // refuse 6, so only zero counts as off, for -1 and INT_MAX alike.
    EXPECT_TRUE(settings.ConfirmedServiceAllowed(12)) << on;
    settings.filter_apdu_service_choice_atomic_read_file = 0;
    EXPECT_FALSE(settings.ConfirmedServiceAllowed(6)) << on;
  }
}

TEST(FilterPredicates, MessagesWithoutAnApduFollowTheirOwnBoxWhileTheTypeFilterIsOn) {
  for (const int type_filter : {0, 1}) {
    for (const int box : {0, 1}) {
      CaptureSettings settings;
      settings.enable_filter_apdu_type = type_filter;
      settings.filter_apdu_type_network_message = box;
      settings.filter_apdu_type_bvlc = box;
      settings.filter_apdu_type_mstp_control = box;
      // The three boxes matter only while the APDU-type filter is on. With that filter off, each
      // message is allowed whatever its box holds.
      EXPECT_EQ(settings.NetworkMessageAllowed(), type_filter == 0 || box != 0);
      EXPECT_EQ(settings.BvlcMessageAllowed(), type_filter == 0 || box != 0);
      EXPECT_EQ(settings.MstpControlAllowed(), type_filter == 0 || box != 0);
    }
  }
}

TEST(FilterPredicates, ObjectInstanceFilter) {
  CaptureSettings settings;
  EXPECT_TRUE(settings.ObjectInstanceAllowed(0));
  // 4194303 is the largest 22-bit instance; with the filter off it passes like 0.
  EXPECT_TRUE(settings.ObjectInstanceAllowed(4194303));
  settings.enable_filter_apdu_object_instance = 1;
  EXPECT_TRUE(settings.ObjectInstanceAllowed(0));
  EXPECT_FALSE(settings.ObjectInstanceAllowed(1));
  settings.filter_apdu_object_instance = 3001;
  EXPECT_TRUE(settings.ObjectInstanceAllowed(3001));
  EXPECT_FALSE(settings.ObjectInstanceAllowed(0));
}

TEST(CaptureSettingsRecord, ConstructionValues) {
  const CaptureSettings settings;
  EXPECT_EQ(settings.setting_packets_before_flush, 10);
  EXPECT_EQ(settings.DeviceName, "");
  EXPECT_EQ(settings.enable_filter_bacnetip, 1);
  EXPECT_EQ(settings.enable_filter_bacnetip_ip_address, 0);
  EXPECT_EQ(settings.filter_bacnetip_ip_address, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(settings.enable_filter_bacnetip_port, 1);
  EXPECT_EQ(settings.filter_bacnetip_port, 47808);
  EXPECT_EQ(settings.enable_filter_npdu_network, 0);
  EXPECT_EQ(settings.filter_npdu_network, 0);
  EXPECT_EQ(settings.enable_filter_npdu_mac, 0);
  EXPECT_EQ(settings.filter_npdu_mac, 0);
  EXPECT_EQ(settings.enable_filter_apdu_object_instance, 0);
  EXPECT_EQ(settings.filter_apdu_object_instance, 0);
  for (const GroupCase& c : kGroups) {
    EXPECT_EQ(settings.*c.group->enable, 0) << c.name;
    for (const FilterSwitch& entry : c.group->switches) EXPECT_EQ(settings.*entry.field, 1) << entry.field_name;
  }
  // GlobalCaptureSettings hands back the same object on every call.
  EXPECT_EQ(&GlobalCaptureSettings(), &GlobalCaptureSettings());
}

}  // namespace
}  // namespace talvik
