#include "tools/settings_overrides.h"

#include <gtest/gtest.h>

namespace talvik::tool {
namespace {

TEST(SettingsOverridesTest, NamesAFieldAsSettingsIniOrTheRecordDoes) {
  CaptureSettings settings;
  // The key text with its trailing blank, the field name without it, and
  // letters in any case, as settings.ini is read.
  EXPECT_EQ(ApplySettingOverride(settings, "filert_apdu_service_choice_subscribeCOV =0"), "");
  EXPECT_EQ(settings.filert_apdu_service_choice_subscribeCOV, 0);
  EXPECT_EQ(ApplySettingOverride(settings, "filter_apdu_service_choice_write_property_multiple=0"), "");
  EXPECT_EQ(settings.filter_apdu_service_choice_write_property_multiple, 0);
  EXPECT_EQ(ApplySettingOverride(settings, "ENABLE_FILTER_APDU_TYPE=-1"), "");
  EXPECT_EQ(settings.enable_filter_apdu_type, -1);
  EXPECT_EQ(ApplySettingOverride(settings, "setting_packets_before_flush=+25"), "");
  EXPECT_EQ(settings.setting_packets_before_flush, 25);
  EXPECT_EQ(ApplySettingOverride(settings, "DeviceName=eth0"), "");
  EXPECT_EQ(settings.DeviceName, "eth0");
  // The device list is read as --bacnet-device reads it, and kept tidy.
  EXPECT_EQ(ApplySettingOverride(settings, "filter_bacnet_device_list=2000-2010, 1001"), "");
  EXPECT_EQ(settings.filter_bacnet_device_list, "1001,2000-2010");
}

TEST(SettingsOverridesTest, ReachesTheThreeFieldsSettingsIniDoesNotKeep) {
  CaptureSettings settings;
  EXPECT_EQ(ApplySettingOverride(settings, "filter_bacnetip_ip_address=192.168.1.20"), "");
  EXPECT_EQ(settings.filter_bacnetip_ip_address, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
  EXPECT_EQ(ApplySettingOverride(settings, "enable_filter_npdu_mac=1"), "");
  EXPECT_EQ(ApplySettingOverride(settings, "filter_npdu_mac=276"), "");
  EXPECT_EQ(settings.enable_filter_npdu_mac, 1);
  EXPECT_EQ(settings.filter_npdu_mac, 276);
}

struct BadOverride {
  const char* assignment;
  const char* named;
};
// Test names show the assignment rather than the struct's bytes.
void PrintTo(const BadOverride& bad, std::ostream* out) { *out << bad.assignment; }

class SettingsOverrideErrorTest : public testing::TestWithParam<BadOverride> {};

TEST_P(SettingsOverrideErrorTest, IsRefusedAndChangesNothing) {
  CaptureSettings settings;
  const CaptureSettings before = settings;
  const std::string error = ApplySettingOverride(settings, GetParam().assignment);
  EXPECT_NE(error.find(GetParam().named), std::string::npos) << error;
  EXPECT_EQ(settings.filter_bacnetip_ip_address, before.filter_bacnetip_ip_address);
  EXPECT_EQ(settings.filter_npdu_mac, before.filter_npdu_mac);
  EXPECT_EQ(settings.filter_npdu_network, before.filter_npdu_network);
  EXPECT_EQ(settings.enable_filter_bacnetip, before.enable_filter_bacnetip);
  EXPECT_EQ(settings.filter_bacnet_device_list, before.filter_bacnet_device_list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsOverrideErrorTest,
    testing::Values(BadOverride{"no_such_field=1", "no_such_field"},
                    BadOverride{"enable_filter_bacnetip", "enable_filter_bacnetip"},
                    BadOverride{"=1", "=1"},
                    BadOverride{"filter_npdu_network=ten", "ten"},
                    BadOverride{"filter_npdu_network=", "filter_npdu_network"},
                    BadOverride{"filter_npdu_network=12abc", "12abc"},
                    BadOverride{"filter_npdu_network=4294967296", "4294967296"},
                    BadOverride{"filter_npdu_mac=0x114", "0x114"},
                    BadOverride{"enable_filter_bacnetip=1.5", "1.5"},
                    BadOverride{"filter_bacnetip_ip_address=300.1.1.1", "300.1.1.1"},
                    BadOverride{"filter_bacnetip_ip_address=10.1.1", "10.1.1"},
                    BadOverride{"filter_bacnetip_ip_address=host", "host"},
                    BadOverride{"filter_bacnet_device_list=1001,x", "\"x\" is no device instance"},
                    BadOverride{"filter_bacnet_device_list=", "no device instance given"}));

}  // namespace
}  // namespace talvik::tool
