#include <gtest/gtest.h>

#include <set>

#include "capture/capture_settings.h"
#include "capture/filter_switches.h"

namespace talvik {
namespace {

struct GroupCase {
  const char* name;
  const FilterSwitchGroup* group;
  bool (*allowed)(const CaptureSettings&, int);
  bool when_disabled;
  std::size_t switch_count;
};

const GroupCase kGroups[] = {
    {"apdu type", &kApduTypeSwitches,
     [](const CaptureSettings& s, int v) { return s.ApduTypeAllowed(static_cast<std::uint8_t>(v)); },
     true, 8},
    {"confirmed service", &kConfirmedServiceSwitches,
     [](const CaptureSettings& s, int v) { return s.ConfirmedServiceAllowed(static_cast<std::uint8_t>(v)); },
     false, 14},
    {"unconfirmed service", &kUnconfirmedServiceSwitches,
     [](const CaptureSettings& s, int v) { return s.UnconfirmedServiceAllowed(static_cast<std::uint8_t>(v)); },
     false, 10},
    {"object type", &kObjectTypeSwitches,
     [](const CaptureSettings& s, int v) { return s.ObjectTypeAllowed(v); }, false, 23},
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

TEST(FilterPredicates, EnabledFilterAdmitsExactlyTheNumbersOfItsSwitches) {
  for (const GroupCase& c : kGroups) {
    EXPECT_EQ(c.group->switches.size(), c.switch_count) << c.name;
    CaptureSettings settings;
    settings.*c.group->enable = 1;
    std::set<int> numbers;
    for (const FilterSwitch& entry : c.group->switches) numbers.insert(entry.number);
    EXPECT_EQ(numbers.size(), c.switch_count) << c.name << ": each number has one switch";
    // Object types are ten bits wide; the other arguments are single octets.
    const int limit = c.group == &kObjectTypeSwitches ? 1024 : 256;
    for (int value = 0; value < limit; ++value) {
      EXPECT_EQ(c.allowed(settings, value), numbers.count(value) == 1) << c.name << " value " << value;
    }
  }
}

TEST(FilterPredicates, EachSwitchGuardsOnlyItsOwnNumber) {
  for (const GroupCase& c : kGroups) {
    for (const FilterSwitch& off : c.group->switches) {
      CaptureSettings settings;
      settings.*c.group->enable = 1;
      settings.*off.field = 0;
      for (const FilterSwitch& entry : c.group->switches) {
        EXPECT_EQ(c.allowed(settings, entry.number), entry.field != off.field)
            << c.name << ": " << off.field_name << " off, asking " << entry.field_name;
      }
    }
  }
}

TEST(FilterPredicates, AnyNonZeroSwitchValueCountsAsOn) {
  for (const int on : {1, 2, -1, 2147483647}) {
    CaptureSettings settings;
    settings.enable_filter_apdu_service_choice = on;
    settings.filter_apdu_service_choice_read_property = on;
    EXPECT_TRUE(settings.ConfirmedServiceAllowed(12)) << on;
    EXPECT_FALSE(settings.ConfirmedServiceAllowed(6)) << on;
  }
}

TEST(FilterPredicates, ObjectInstanceFilter) {
  CaptureSettings settings;
  EXPECT_TRUE(settings.ObjectInstanceAllowed(0));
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
  EXPECT_EQ(&GlobalCaptureSettings(), &GlobalCaptureSettings());
}

}  // namespace
}  // namespace talvik
