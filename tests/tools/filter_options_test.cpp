// The filter options in BACnet words: what each sets in the settings record
// the window edits, and the filters in force said back.
#include "tools/filter_options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "capture/filter_switches.h"

namespace talvik::tool {
namespace {

std::vector<std::string> Admitted(const FilterSwitchGroup& group, const CaptureSettings& settings) {
  std::vector<std::string> names;
  for (const FilterSwitch& entry : group.switches) {
    if (settings.*entry.field != 0) names.push_back(UserName(group, entry));
  }
  return names;
}

std::vector<const FilterSwitch*> List(const FilterSwitchGroup& group, const char* text) {
  std::vector<const FilterSwitch*> chosen;
  EXPECT_EQ(ParseSwitchList("--test", group, text, chosen), "");
  return chosen;
}

TEST(FilterOptionsTest, NamesMatchWithoutRegardToCaseHyphensAndUnderscores) {
  for (const char* spelling : {"writeProperty", "write-property", "WRITE_PROPERTY", "15"}) {
    const auto chosen = List(kConfirmedServiceSwitches, spelling);
    ASSERT_EQ(chosen.size(), 1u) << spelling;
    EXPECT_EQ(chosen[0]->field, &CaptureSettings::filter_apdu_service_choice_write_property) << spelling;
  }
  EXPECT_EQ(UserNames(kApduTypeSwitches),
            (std::vector<std::string>{"confirmed-request", "unconfirmed-request", "simple-ack", "complex-ack",
                                      "segment-ack", "error", "reject", "abort"}));
  EXPECT_EQ(List(kApduTypeSwitches, "ComplexACK")[0]->number, 3);
  EXPECT_EQ(List(kUnconfirmedServiceSwitches, "whois,i-am").size(), 2u);
}

TEST(FilterOptionsTest, AServiceListKeepsThoseRequestsAndNothingElse) {
  CaptureSettings settings;  // every filter as a partial settings.ini leaves it
  FilterChoices choices;
  choices.services = List(kConfirmedServiceSwitches, "writeProperty");
  ApplyFilterChoices(choices, settings);
  EXPECT_EQ(settings.enable_filter_apdu_service_choice, 1);
  EXPECT_EQ(Admitted(kConfirmedServiceSwitches, settings), std::vector<std::string>{"writeProperty"});
  EXPECT_EQ(settings.enable_filter_apdu_type, 1);
  EXPECT_EQ(Admitted(kApduTypeSwitches, settings), (std::vector<std::string>{"confirmed-request", "complex-ack"}));

  // Both service lists: the union of their request types.
  choices.unconfirmed_services = List(kUnconfirmedServiceSwitches, "who-Is");
  ApplyFilterChoices(choices, settings);
  EXPECT_EQ(Admitted(kApduTypeSwitches, settings),
            (std::vector<std::string>{"confirmed-request", "unconfirmed-request", "complex-ack"}));

  // An APDU-type list given as well always wins.
  choices.apdu_types = List(kApduTypeSwitches, "confirmed-request,error");
  ApplyFilterChoices(choices, settings);
  EXPECT_EQ(Admitted(kApduTypeSwitches, settings), (std::vector<std::string>{"confirmed-request", "error"}));
}

TEST(FilterOptionsTest, AddressPortNetworkMacAndInstance) {
  CaptureSettings settings;
  FilterChoices choices;
  choices.ip = std::array<std::uint8_t, 4>{10, 1, 2, 3};
  choices.port_given = true;  // "--port any"
  choices.network = 5;
  choices.mac = 0x1F;
  choices.instance = 3001;
  ApplyFilterChoices(choices, settings);
  EXPECT_EQ(settings.enable_filter_bacnetip_ip_address, 1);
  EXPECT_EQ(settings.filter_bacnetip_ip_address, (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
  EXPECT_EQ(settings.enable_filter_bacnetip_port, 0);
  EXPECT_EQ(settings.enable_filter_npdu_network, 1);
  EXPECT_EQ(settings.filter_npdu_network, 5);
  EXPECT_EQ(settings.enable_filter_npdu_mac, 1);
  EXPECT_EQ(settings.filter_npdu_mac, 0x1F);
  EXPECT_EQ(settings.enable_filter_apdu_object_instance, 1);
  EXPECT_EQ(settings.filter_apdu_object_instance, 3001);
  // Nothing else moved.
  EXPECT_EQ(settings.enable_filter_apdu_type, 0);
  EXPECT_EQ(settings.enable_filter_apdu_service_choice, 0);
}

TEST(FilterOptionsTest, TheFiltersInForceInWords) {
  CaptureSettings settings;
  FilterChoices choices;
  choices.services = List(kConfirmedServiceSwitches, "writeProperty");
  choices.ip = std::array<std::uint8_t, 4>{192, 168, 1, 20};
  ApplyFilterChoices(choices, settings);
  EXPECT_EQ(DescribeFilters(settings),
            (std::vector<std::string>{"IP address: 192.168.1.20 (source or destination)", "UDP port: 47808",
                                      "NPDU source network: any", "NPDU source MAC: any",
                                      "APDU types: confirmed-request, complex-ack only",
                                      "confirmed requests: writeProperty only",
                                      "unconfirmed requests: none (the filter is off)",
                                      "Complex-ACK object types: none (the filter is off)",
                                      "Complex-ACK object instance: any", "answers to kept requests: as filtered",
                                      "BACnet devices: any"}));
  // The device filter in words, and a list from settings.ini that does not read.
  choices.bacnet_devices = "1001";
  ApplyFilterChoices(choices, settings);
  EXPECT_EQ(DescribeFilters(settings).back(),
            "BACnet devices: only the traffic from or to device 1001, at the addresses their I-Am announces");
  settings.filter_bacnet_device_list = "1001,x";
  EXPECT_EQ(DescribeFilters(settings).back(),
            "BACnet devices: any (the list '1001,x' cannot be read: \"x\" is no device instance (0 to 4194303) or "
            "range of them (LOW-HIGH))");
  EXPECT_EQ(FilterWarnings(settings).back(),
            "The BACnet device list '1001,x' cannot be read (\"x\" is no device instance (0 to 4194303) or range of "
            "them (LOW-HIGH)): the device filter keeps every device.");
  settings.enable_filter_bacnetip = 0;
  EXPECT_EQ(DescribeFilters(settings),
            std::vector<std::string>{"BACnet/IP packets: none (the include switch is off)"});
}

// The window's warnings, one line each, only for what the other filters
// still let through.
TEST(FilterOptionsTest, WarningsForFiltersThatDropAWholeKind) {
  CaptureSettings settings;  // service and object-type filters off
  EXPECT_EQ(FilterWarnings(settings),
            (std::vector<std::string>{
                "Warning. The confirmed-service filter is off: every Confirmed-Request and Complex-ACK is dropped.",
                "Warning. The unconfirmed-service filter is off: every Unconfirmed-Request is dropped.",
                "Warning. The object-type filter is off: every Complex-ACK is dropped."}));
  FilterChoices choices;
  choices.unconfirmed_services = List(kUnconfirmedServiceSwitches, "who-Is");
  ApplyFilterChoices(choices, settings);
  EXPECT_TRUE(FilterWarnings(settings).empty()) << "only Unconfirmed-Requests are asked for";

  CaptureSettings address;
  address.enable_filter_apdu_service_choice = address.enable_filter_apdu_service_choice_unconfirmed =
      address.enable_filter_apdu_object_type = 1;
  address.enable_filter_bacnetip_ip_address = 1;
  EXPECT_EQ(FilterWarnings(address),
            std::vector<std::string>{"You have selected a filter that will only capture packets To/From IP Address "
                                     "0.0.0.0 This Filter may be too restrictive."});
  address.enable_filter_bacnetip = 0;
  EXPECT_EQ(FilterWarnings(address),
            std::vector<std::string>{"Filter is too restrictive no packets will be captured"});
}

}  // namespace
}  // namespace talvik::tool
