// The filter options in BACnet words: what each sets in the settings record
// the window edits, and the filters in force said back.
#include "tools/filter_options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "filtering/filter_switches.h"
#include "tools/run_report.h"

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
                                      "segment-ack", "error", "reject", "abort", "network-message", "bvlc",
                                      "mstp-control"}));
  EXPECT_EQ(List(kApduTypeSwitches, "ComplexACK")[0]->number, 3);
  EXPECT_EQ(List(kUnconfirmedServiceSwitches, "whois,i-am").size(), 2u);
}

// Every standard service and object type by its BACnet name or number, and
// "other" by its name only.
TEST(FilterOptionsTest, EveryStandardNumberAndOtherHaveNames) {
  struct Case {
    const FilterSwitchGroup& group;
    const char* list;
    std::vector<Switch CaptureSettings::*> fields;
  };
  const Case cases[] = {
      {kConfirmedServiceSwitches, "reinitializeDevice,20,deviceCommunicationControl,atomic-read-file,AUDIT_LOG_QUERY",
       {&CaptureSettings::filter_apdu_service_choice_reinitialize_device,
        &CaptureSettings::filter_apdu_service_choice_device_communication_control,
        &CaptureSettings::filter_apdu_service_choice_atomic_read_file,
        &CaptureSettings::filter_apdu_service_choice_audit_log_query}},
      {kConfirmedServiceSwitches, "other", {&CaptureSettings::filter_apdu_service_choice_other}},
      {kUnconfirmedServiceSwitches, "who-Am-I,you-Are,10,other",
       {&CaptureSettings::filter_apdu_service_choice_who_am_i, &CaptureSettings::filter_apdu_service_choice_you_are,
        &CaptureSettings::filter_apdu_service_choice_write_group,
        &CaptureSettings::filter_apdu_service_choice_unconfirmed_other}},
      {kObjectTypeSwitches, "network-port,structured-view,63,other",
       {&CaptureSettings::filter_apdu_object_type_network_port, &CaptureSettings::filter_apdu_object_type_structured_view,
        &CaptureSettings::filter_apdu_object_type_color, &CaptureSettings::filter_apdu_object_type_other}},
      {kApduTypeSwitches, "network-message,BVLC",
       {&CaptureSettings::filter_apdu_type_network_message, &CaptureSettings::filter_apdu_type_bvlc}},
  };
  for (const Case& c : cases) {
    std::vector<Switch CaptureSettings::*> fields;
    for (const FilterSwitch* entry : List(c.group, c.list)) fields.push_back(entry->field);
    EXPECT_EQ(fields, c.fields) << c.list;
  }
  std::vector<const FilterSwitch*> chosen;
  // Past the standard numbers only "other" names them; -1 is no switch's number.
  for (const char* unknown : {"34", "-1", "200"}) {
    EXPECT_NE(ParseSwitchList("--service", kConfirmedServiceSwitches, unknown, chosen), "") << unknown;
  }
  EXPECT_NE(ParseSwitchList("--object-type", kObjectTypeSwitches, "64", chosen), "");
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
  // ... and names the network and BVLC messages when it wants them.
  choices.apdu_types = List(kApduTypeSwitches, "network-message,bvlc");
  ApplyFilterChoices(choices, settings);
  EXPECT_EQ(Admitted(kApduTypeSwitches, settings), (std::vector<std::string>{"network-message", "bvlc"}));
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
  // Never a count that reads as "all": all, what passes, or what does not.
  settings.enable_filter_apdu_type = 0;
  settings.enable_filter_apdu_service_choice = 1;
  for (const FilterSwitch& entry : kConfirmedServiceSwitches.switches) settings.*entry.field = 1;
  EXPECT_EQ(DescribeFilters(settings)[5], "confirmed requests: all");
  settings.filter_apdu_service_choice_vt_open = settings.filter_apdu_service_choice_vt_close = 0;
  EXPECT_EQ(DescribeFilters(settings)[5], "confirmed requests: all but vtOpen, vtClose");
  EXPECT_EQ(SwitchesInWords(kConfirmedServiceSwitches, settings), "all but vtOpen, vtClose");
  for (const FilterSwitch& entry : kConfirmedServiceSwitches.switches) settings.*entry.field = 0;
  EXPECT_EQ(DescribeFilters(settings)[5], "confirmed requests: none");
  settings.enable_filter_bacnetip = 0;
  EXPECT_EQ(DescribeFilters(settings),
            std::vector<std::string>{"BACnet/IP packets: none (the include switch is off)"});
}

// The start line names the switches as --show-settings does: never a count
// that reads as "all" when it is not.
TEST(FilterOptionsTest, TheStartLineSaysAllOrNamesTheSwitchesOff) {
  CaptureSettings settings;
  settings.enable_filter_apdu_service_choice = 1;
  settings.enable_filter_apdu_object_type = 1;
  EXPECT_EQ(FiltersInShort(settings), "BACnet/IP: port 47808, all confirmed services, all object types");
  settings.filter_apdu_service_choice_reinitialize_device = 0;
  settings.filter_apdu_object_type_other = 0;
  EXPECT_EQ(FiltersInShort(settings),
            "BACnet/IP: port 47808, confirmed services all but reinitializeDevice, object types all but other");
  FilterChoices choices;
  choices.services = List(kConfirmedServiceSwitches, "writeProperty");
  ApplyFilterChoices(choices, settings);
  EXPECT_EQ(FiltersInShort(settings),
            "BACnet/IP: port 47808, APDU types confirmed-request, complex-ack only, confirmed services writeProperty "
            "only, object types all but other");
  choices = {};
  choices.bacnet_devices = "1001,2000-2010";
  ApplyFilterChoices(choices, settings);
  EXPECT_EQ(FiltersInShort(settings),
            "BACnet/IP: port 47808, APDU types confirmed-request, complex-ack only, confirmed services writeProperty "
            "only, object types all but other, devices 1001,2000-2010");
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
