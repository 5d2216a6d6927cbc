/*
 * Declares four row tables that tie each filter switch field of CaptureSettings to its BACnet
 * number, BACnet name and page caption. From the rows it builds, at compile time, arrays indexed
 * by number. It exports one FilterSwitchGroup per table: the group's enable field and its name,
 * the rows, a count of leading rows, the lookup array, and the catch-all "other" row or nullptr.
 * SwitchAdmits in capture_settings.cpp reads a group through its enable field and SwitchOf. Static
 * asserts check that every standard number has exactly one row and that "other" is each service
 * and object table's last row.
 */
#include "filtering/filter_switches.h"

#include <array>

namespace talvik {
namespace {

// `#field` stringizes the member name, so a row's text name is always the field's own spelling,
// for example "filter_apdu_type_bvlc". The member pointer and the name cannot drift apart. The
// macro is undefined after the tables, so it serves only these rows.
#define TALVIK_SWITCH(field, number, bacnet, caption) \
  FilterSwitch { &CaptureSettings::field, number, #field, bacnet, caption }

// Rows 0 to 7 feed kApduTypeByNumber. The three kNoNumber rows, for network messages, BVLC and
// MS/TP control frames, are skipped by ByNumber and reach no number lookup. They still count among
// the group's rows. Their fields are read directly by NetworkMessageAllowed, BvlcMessageAllowed
// and MstpControlAllowed.
constexpr FilterSwitch kApduTypes[] = {
    TALVIK_SWITCH(filter_apdu_type_confirmed_request, 0, "BACnet-Confirmed-Request-PDU", "Confirmed Request"),
    TALVIK_SWITCH(filter_apdu_type_unconfirmed_request, 1, "BACnet-Unconfirmed-Request-PDU", "Unconfirmed Request"),
    TALVIK_SWITCH(filter_apdu_type_simple_ack, 2, "BACnet-SimpleACK-PDU", "Simple Ack"),
    TALVIK_SWITCH(filter_apdu_type_complex_ack, 3, "BACnet-ComplexACK-PDU", "Complex Ack"),
    TALVIK_SWITCH(filter_apdu_type_segment_ack, 4, "BACnet-SegmentACK-PDU", "Segment Ack"),
    TALVIK_SWITCH(filter_apdu_type_error, 5, "BACnet-Error-PDU", "Error"),
    TALVIK_SWITCH(filter_apdu_type_reject, 6, "BACnet-Reject-PDU", "Reject"),
    TALVIK_SWITCH(filter_apdu_type_abort, 7, "BACnet-Abort-PDU", "Abort"),
    // Added after the seed's switches.
    TALVIK_SWITCH(filter_apdu_type_network_message, kNoNumber, "Network-Message", "Network layer messages"),
    TALVIK_SWITCH(filter_apdu_type_bvlc, kNoNumber, "BVLC", "BVLC messages without NPDU"),
    TALVIK_SWITCH(filter_apdu_type_mstp_control, kNoNumber, "MSTP-Control", "MS/TP control frames"),
};

// Row order need not follow the numbers, since lookups go through the array ByNumber builds: 29
// and 28 sit among the first fourteen rows, and 6 to 11 come later. The rows cover 0 to 33 once
// each. The last row must stay the "other" row, which the group points at.
constexpr FilterSwitch kConfirmedServices[] = {
    TALVIK_SWITCH(filert_apdu_service_choice_ack_alarm, 0, "acknowledgeAlarm", "acknowledge Alarm"),
    TALVIK_SWITCH(filert_apdu_service_choice_confirmedCOVNotification, 1, "confirmedCOVNotification", "confirmedCOVNotification"),
    TALVIK_SWITCH(filert_apdu_service_choice_confirmedEventNotification, 2, "confirmedEventNotification", "confirmedEvtNotification"),
    TALVIK_SWITCH(filert_apdu_service_choice_getAlarmSummary, 3, "getAlarmSummary", "get Alarm Summary"),
    TALVIK_SWITCH(filert_apdu_service_choice__getEnrollmentSummary, 4, "getEnrollmentSummary", "get Enrollment Summary"),
    TALVIK_SWITCH(filert_apdu_service_choice_getEventInformation, 29, "getEventInformation", "get Event Information "),
    TALVIK_SWITCH(filert_apdu_service_choice_subscribeCOV, 5, "subscribeCOV", "subscribe COV"),
    TALVIK_SWITCH(filert_apdu_service_choice_subscribeCOVProperty, 28, "subscribeCOVProperty", "subscribe COV Property"),
    TALVIK_SWITCH(filter_apdu_service_choice_read_property, 12, "readProperty", "read property"),
    TALVIK_SWITCH(filter_apdu_service_choice_read_property_conditional, 13, "readPropertyConditional", "read property conditional"),
    TALVIK_SWITCH(filter_apdu_service_choice_read_property_multiple, 14, "readPropertyMultiple", "read property multiple"),
    TALVIK_SWITCH(filter_apdu_service_choice_read_range, 26, "readRange", "read range"),
    TALVIK_SWITCH(filter_apdu_service_choice_write_property, 15, "writeProperty", "write property"),
    TALVIK_SWITCH(filter_apdu_service_choice_write_property_multiple, 16, "writePropertyMultiple", "write property multiple"),
    // Added after the seed's switches.
    TALVIK_SWITCH(filter_apdu_service_choice_atomic_read_file, 6, "atomicReadFile", "atomic read file"),
    TALVIK_SWITCH(filter_apdu_service_choice_atomic_write_file, 7, "atomicWriteFile", "atomic write file"),
    TALVIK_SWITCH(filter_apdu_service_choice_add_list_element, 8, "addListElement", "add list element"),
    TALVIK_SWITCH(filter_apdu_service_choice_remove_list_element, 9, "removeListElement", "remove list element"),
    TALVIK_SWITCH(filter_apdu_service_choice_create_object, 10, "createObject", "create object"),
    TALVIK_SWITCH(filter_apdu_service_choice_delete_object, 11, "deleteObject", "delete object"),
    TALVIK_SWITCH(filter_apdu_service_choice_device_communication_control, 17, "deviceCommunicationControl", "device communication control"),
    TALVIK_SWITCH(filter_apdu_service_choice_confirmed_private_transfer, 18, "confirmedPrivateTransfer", "confirmed private transfer"),
    TALVIK_SWITCH(filter_apdu_service_choice_confirmed_text_message, 19, "confirmedTextMessage", "confirmed text message"),
    TALVIK_SWITCH(filter_apdu_service_choice_reinitialize_device, 20, "reinitializeDevice", "reinitialize device"),
    TALVIK_SWITCH(filter_apdu_service_choice_vt_open, 21, "vtOpen", "VT open"),
    TALVIK_SWITCH(filter_apdu_service_choice_vt_close, 22, "vtClose", "VT close"),
    TALVIK_SWITCH(filter_apdu_service_choice_vt_data, 23, "vtData", "VT data"),
    TALVIK_SWITCH(filter_apdu_service_choice_authenticate, 24, "authenticate", "authenticate"),
    TALVIK_SWITCH(filter_apdu_service_choice_request_key, 25, "requestKey", "request key"),
    TALVIK_SWITCH(filter_apdu_service_choice_life_safety_operation, 27, "lifeSafetyOperation", "life safety operation"),
    TALVIK_SWITCH(filter_apdu_service_choice_subscribe_cov_property_multiple, 30, "subscribeCOVPropertyMultiple", "subscribe COV property multiple"),
    TALVIK_SWITCH(filter_apdu_service_choice_confirmed_cov_notification_multiple, 31, "confirmedCOVNotificationMultiple", "confirmed COV notification multiple"),
    TALVIK_SWITCH(filter_apdu_service_choice_confirmed_audit_notification, 32, "confirmedAuditNotification", "confirmed audit notification"),
    TALVIK_SWITCH(filter_apdu_service_choice_audit_log_query, 33, "auditLogQuery", "audit log query"),
    TALVIK_SWITCH(filter_apdu_service_choice_other, kNoNumber, "other", "other (proprietary or reserved)"),
};

// Rows 0 to 14 in numeric order, then "other". A service choice of 15 or more has no numbered row.
constexpr FilterSwitch kUnconfirmedServices[] = {
    TALVIK_SWITCH(filter_apdu_service_choice_i_am, 0, "i-Am", "I am"),
    TALVIK_SWITCH(filter_apdu_service_choice_i_have, 1, "i-Have", "I have"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmedcovnotification, 2, "unconfirmedCOVNotification", "unconfirmed cov notification"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmedeventnotification, 3, "unconfirmedEventNotification", "unconfirmed event notification"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmedprivatetransfer, 4, "unconfirmedPrivateTransfer", "unconfirmed private transfer"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmedtextmessage, 5, "unconfirmedTextMessage", "unconfirmed textmessage"),
    TALVIK_SWITCH(filter_apdu_service_choice_timesynchronization, 6, "timeSynchronization", "Time synchronization"),
    TALVIK_SWITCH(filter_apdu_service_choice_who_has, 7, "who-Has", "who has"),
    TALVIK_SWITCH(filter_apdu_service_choice_who_is, 8, "who-Is", "who is"),
    TALVIK_SWITCH(filter_apdu_service_choice_utctimesynchronization, 9, "utcTimeSynchronization", "UTCtime synchronization"),
    // Added after the seed's switches.
    TALVIK_SWITCH(filter_apdu_service_choice_write_group, 10, "writeGroup", "write group"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmed_cov_notification_multiple, 11, "unconfirmedCOVNotificationMultiple", "unconfirmed COV notification multiple"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmed_audit_notification, 12, "unconfirmedAuditNotification", "unconfirmed audit notification"),
    TALVIK_SWITCH(filter_apdu_service_choice_who_am_i, 13, "who-Am-I", "who am I"),
    TALVIK_SWITCH(filter_apdu_service_choice_you_are, 14, "you-Are", "you are"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmed_other, kNoNumber, "other", "other (proprietary or reserved)"),
};

// Numbers 21, 22 and 19 appear out of order among the first 23 rows, which together cover 0 to 22.
// The later rows add 23 to 63, and "other" closes the table for higher types.
constexpr FilterSwitch kObjectTypes[] = {
    TALVIK_SWITCH(filter_apdu_object_type_analog_input, 0, "analog-input", "Analog input"),
    TALVIK_SWITCH(filter_apdu_object_type_analog_output, 1, "analog-output", "Analog output"),
    TALVIK_SWITCH(filter_apdu_object_type_analog_value, 2, "analog-value", "Analog value"),
    TALVIK_SWITCH(filter_apdu_object_type_binary_input, 3, "binary-input", "Binary input"),
    TALVIK_SWITCH(filter_apdu_object_type_binary_output, 4, "binary-output", "Binary output"),
    TALVIK_SWITCH(filter_apdu_object_type_binary_value, 5, "binary-value", "Binary value"),
    TALVIK_SWITCH(filter_apdu_object_type_calendar, 6, "calendar", "Calendar"),
    TALVIK_SWITCH(filter_apdu_object_type_command, 7, "command", "Command"),
    TALVIK_SWITCH(filter_apdu_object_type_device, 8, "device", "Device"),
    TALVIK_SWITCH(filter_apdu_object_type_event_enrollment, 9, "event-enrollment", "Event enrollment"),
    TALVIK_SWITCH(filter_apdu_object_type_file, 10, "file", "File"),
    TALVIK_SWITCH(filter_apdu_object_type_group, 11, "group", "Group"),
    TALVIK_SWITCH(filter_apdu_object_type_life_safety_point, 21, "life-safety-point", "Life safety point"),
    TALVIK_SWITCH(filter_apdu_object_type_life_safety_zone, 22, "life-safety-zone", "Life safety zone"),
    TALVIK_SWITCH(filter_apdu_object_type_loop, 12, "loop", "Loop"),
    TALVIK_SWITCH(filter_apdu_object_type_multi_state_input, 13, "multi-state-input", "Multi state input"),
    TALVIK_SWITCH(filter_apdu_object_type_multi_state_output, 14, "multi-state-output", "Multi state output"),
    TALVIK_SWITCH(filter_apdu_object_type_multi_state_value, 19, "multi-state-value", "Multi state value"),
    TALVIK_SWITCH(filter_apdu_object_type_notification_class, 15, "notification-class", "Notification class"),
    TALVIK_SWITCH(filter_apdu_object_type_program, 16, "program", "Program"),
    TALVIK_SWITCH(filter_apdu_object_type_schedule, 17, "schedule", "Schedule"),
    TALVIK_SWITCH(filter_apdu_object_type_averaging, 18, "averaging", "Averaging"),
    TALVIK_SWITCH(filter_apdu_object_type_trend_log, 20, "trend-log", "Trend log"),
    // Added after the seed's switches.
    TALVIK_SWITCH(filter_apdu_object_type_accumulator, 23, "accumulator", "Accumulator"),
    TALVIK_SWITCH(filter_apdu_object_type_pulse_converter, 24, "pulse-converter", "Pulse converter"),
    TALVIK_SWITCH(filter_apdu_object_type_event_log, 25, "event-log", "Event log"),
    TALVIK_SWITCH(filter_apdu_object_type_global_group, 26, "global-group", "Global group"),
    TALVIK_SWITCH(filter_apdu_object_type_trend_log_multiple, 27, "trend-log-multiple", "Trend log multiple"),
    TALVIK_SWITCH(filter_apdu_object_type_load_control, 28, "load-control", "Load control"),
    TALVIK_SWITCH(filter_apdu_object_type_structured_view, 29, "structured-view", "Structured view"),
    TALVIK_SWITCH(filter_apdu_object_type_access_door, 30, "access-door", "Access door"),
    TALVIK_SWITCH(filter_apdu_object_type_timer, 31, "timer", "Timer"),
    TALVIK_SWITCH(filter_apdu_object_type_access_credential, 32, "access-credential", "Access credential"),
    TALVIK_SWITCH(filter_apdu_object_type_access_point, 33, "access-point", "Access point"),
    TALVIK_SWITCH(filter_apdu_object_type_access_rights, 34, "access-rights", "Access rights"),
    TALVIK_SWITCH(filter_apdu_object_type_access_user, 35, "access-user", "Access user"),
    TALVIK_SWITCH(filter_apdu_object_type_access_zone, 36, "access-zone", "Access zone"),
    TALVIK_SWITCH(filter_apdu_object_type_credential_data_input, 37, "credential-data-input", "Credential data input"),
    TALVIK_SWITCH(filter_apdu_object_type_network_security, 38, "network-security", "Network security"),
    TALVIK_SWITCH(filter_apdu_object_type_bitstring_value, 39, "bitstring-value", "Bitstring value"),
    TALVIK_SWITCH(filter_apdu_object_type_characterstring_value, 40, "characterstring-value", "Characterstring value"),
    TALVIK_SWITCH(filter_apdu_object_type_date_pattern_value, 41, "date-pattern-value", "Date pattern value"),
    TALVIK_SWITCH(filter_apdu_object_type_date_value, 42, "date-value", "Date value"),
    TALVIK_SWITCH(filter_apdu_object_type_datetime_pattern_value, 43, "datetime-pattern-value", "Datetime pattern value"),
    TALVIK_SWITCH(filter_apdu_object_type_datetime_value, 44, "datetime-value", "Datetime value"),
    TALVIK_SWITCH(filter_apdu_object_type_integer_value, 45, "integer-value", "Integer value"),
    TALVIK_SWITCH(filter_apdu_object_type_large_analog_value, 46, "large-analog-value", "Large analog value"),
    TALVIK_SWITCH(filter_apdu_object_type_octetstring_value, 47, "octetstring-value", "Octetstring value"),
    TALVIK_SWITCH(filter_apdu_object_type_positive_integer_value, 48, "positive-integer-value", "Positive integer value"),
    TALVIK_SWITCH(filter_apdu_object_type_time_pattern_value, 49, "time-pattern-value", "Time pattern value"),
    TALVIK_SWITCH(filter_apdu_object_type_time_value, 50, "time-value", "Time value"),
    TALVIK_SWITCH(filter_apdu_object_type_notification_forwarder, 51, "notification-forwarder", "Notification forwarder"),
    TALVIK_SWITCH(filter_apdu_object_type_alert_enrollment, 52, "alert-enrollment", "Alert enrollment"),
    TALVIK_SWITCH(filter_apdu_object_type_channel, 53, "channel", "Channel"),
    TALVIK_SWITCH(filter_apdu_object_type_lighting_output, 54, "lighting-output", "Lighting output"),
    TALVIK_SWITCH(filter_apdu_object_type_binary_lighting_output, 55, "binary-lighting-output", "Binary lighting output"),
    TALVIK_SWITCH(filter_apdu_object_type_network_port, 56, "network-port", "Network port"),
    TALVIK_SWITCH(filter_apdu_object_type_elevator_group, 57, "elevator-group", "Elevator group"),
    TALVIK_SWITCH(filter_apdu_object_type_escalator, 58, "escalator", "Escalator"),
    TALVIK_SWITCH(filter_apdu_object_type_lift, 59, "lift", "Lift"),
    TALVIK_SWITCH(filter_apdu_object_type_staging, 60, "staging", "Staging"),
    TALVIK_SWITCH(filter_apdu_object_type_audit_log, 61, "audit-log", "Audit log"),
    TALVIK_SWITCH(filter_apdu_object_type_audit_reporter, 62, "audit-reporter", "Audit reporter"),
    TALVIK_SWITCH(filter_apdu_object_type_color, 63, "color", "Color"),
    TALVIK_SWITCH(filter_apdu_object_type_other, kNoNumber, "other", "Other (proprietary or reserved)"),
};

#undef TALVIK_SWITCH

// The switch of each number 0 to kCount - 1, from the rows; a number with
// two switches, or a switch numbered past the end, fails the build.
template <std::size_t kCount, std::size_t kRows>
constexpr std::array<const FilterSwitch*, kCount> ByNumber(const FilterSwitch (&rows)[kRows]) {
  // `{}` starts every slot as nullptr. Null slots are both how a repeated number is detected and
  // what EveryNumberHasASwitch looks for.
  std::array<const FilterSwitch*, kCount> table{};
  for (const FilterSwitch& row : rows) {
    // kNoNumber rows have no slot and are left for the group's "other" pointer or for direct field
    // reads.
    if (row.number == kNoNumber) continue;
    // The negative check guards the cast to size_t, and the bound check keeps `table[row.number]`
    // inside the array. A second row with the same number finds its slot already filled.
    if (row.number < 0 || static_cast<std::size_t>(row.number) >= kCount || table[row.number] != nullptr) {
      // A throw reached during constant evaluation is not a constant expression. Every call
      // initialises a constexpr variable, so a bad row stops the build instead of running.
      throw "a switch numbered twice or out of range";
    }
    // The slot keeps the row's address inside the static rows array, and SwitchOf-style lookups
    // return it.
    table[row.number] = &row;
  }
  return table;
}

// Complements ByNumber: ByNumber forbids two rows for one number, and this rejects a number with
// none. Together they give exactly one row per number 0 to kCount - 1. For example, deleting the
// row numbered 29 leaves slot 29 null and fails the assert.
template <std::size_t kCount>
constexpr bool EveryNumberHasASwitch(const std::array<const FilterSwitch*, kCount>& table) {
  for (const FilterSwitch* row : table) {
    // One empty slot is enough to fail, whatever its position.
    if (row == nullptr) return false;
  }
  return true;
}

// The seed's switches come first: this many in each table.
constexpr std::size_t kSeedApduTypes = 8;
// Each count is passed to its group and equals the rows before that table's later additions: 8
// APDU types, 14 confirmed services, 10 unconfirmed services and 23 object types. A row inserted
// among those leading rows needs its count changed.
constexpr std::size_t kSeedConfirmedServices = 14;
// The ten leading unconfirmed rows are numbers 0 to 9.
constexpr std::size_t kSeedUnconfirmedServices = 10;
// The 23 leading object-type rows cover numbers 0 to 22, not in numeric order.
constexpr std::size_t kSeedObjectTypes = 23;

// The "other" switch is each table's last.
static_assert(kConfirmedServices[std::size(kConfirmedServices) - 1].number == kNoNumber);
// Each group receives `&rows[size - 1]` as its "other" row. A numbered row appended after "other"
// would turn that pointer into a numbered switch, which these asserts forbid.
static_assert(kUnconfirmedServices[std::size(kUnconfirmedServices) - 1].number == kNoNumber);
// kApduTypes needs no such assert: its group passes nullptr, and its last rows are the kNoNumber
// message-kind rows.
static_assert(kObjectTypes[std::size(kObjectTypes) - 1].number == kNoNumber);

// Standard numbers: APDU types 0-7, confirmed services 0-33, unconfirmed
// services 0-14, object types 0-63.
constexpr auto kApduTypeByNumber = ByNumber<8>(kApduTypes);
// The template argument is the count of standard numbers, so it sets both the array size and the
// bound in ByNumber: 34 here covers confirmed services 0 to 33. Raising it without adding rows
// fails the asserts below.
constexpr auto kConfirmedByNumber = ByNumber<34>(kConfirmedServices);
// 15 slots for unconfirmed services 0 to 14.
constexpr auto kUnconfirmedByNumber = ByNumber<15>(kUnconfirmedServices);
// 64 slots for object types 0 to 63. Numbered rows must stay under 64, and every number under 64
// needs a row.
constexpr auto kObjectTypeByNumber = ByNumber<64>(kObjectTypes);
// Any slot left null fails here, so each of the four arrays is checked in full at compile time,
// before any lookup can reach a null row.
static_assert(EveryNumberHasASwitch(kApduTypeByNumber));
static_assert(EveryNumberHasASwitch(kConfirmedByNumber));
static_assert(EveryNumberHasASwitch(kUnconfirmedByNumber));
static_assert(EveryNumberHasASwitch(kObjectTypeByNumber));

}  // namespace

// APDU types 8 to 15 are reserved and have no switch: the filter refuses them.
const FilterSwitchGroup kApduTypeSwitches{&CaptureSettings::enable_filter_apdu_type,
                                          "enable_filter_apdu_type",
                                          kApduTypes,
                                          kSeedApduTypes,
                                          kApduTypeByNumber,
                                          nullptr};
// The last argument is the "other" row. Going by the header, it admits confirmed service choices
// above 33, which the array does not cover.
const FilterSwitchGroup kConfirmedServiceSwitches{&CaptureSettings::enable_filter_apdu_service_choice,
                                                  "enable_filter_apdu_service_choice",
                                                  kConfirmedServices,
                                                  kSeedConfirmedServices,
                                                  kConfirmedByNumber,
                                                  &kConfirmedServices[std::size(kConfirmedServices) - 1]};
// Same layout as the confirmed group. Its "other" row is the table's last and stands for choices
// of 15 and above.
const FilterSwitchGroup kUnconfirmedServiceSwitches{&CaptureSettings::enable_filter_apdu_service_choice_unconfirmed,
                                                    "enable_filter_apdu_service_choice_unconfirmed",
                                                    kUnconfirmedServices,
                                                    kSeedUnconfirmedServices,
                                                    kUnconfirmedByNumber,
                                                    &kUnconfirmedServices[std::size(kUnconfirmedServices) - 1]};
// The object-type group's rows also drive AnyObjectAllowed, which requires every row here to be
// on, the "other" row included, so every named type and the catch-all must be set.
const FilterSwitchGroup kObjectTypeSwitches{&CaptureSettings::enable_filter_apdu_object_type,
                                            "enable_filter_apdu_object_type",
                                            kObjectTypes,
                                            kSeedObjectTypes,
                                            kObjectTypeByNumber,
                                            &kObjectTypes[std::size(kObjectTypes) - 1]};

}  // namespace talvik
