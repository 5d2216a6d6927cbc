#include "capture/filter_switches.h"

namespace talvik {
namespace {

#define TALVIK_SWITCH(field, number, bacnet) \
  FilterSwitch { &CaptureSettings::field, number, #field, bacnet }

constexpr FilterSwitch kApduTypes[] = {
    TALVIK_SWITCH(filter_apdu_type_confirmed_request, 0, "BACnet-Confirmed-Request-PDU"),
    TALVIK_SWITCH(filter_apdu_type_unconfirmed_request, 1, "BACnet-Unconfirmed-Request-PDU"),
    TALVIK_SWITCH(filter_apdu_type_simple_ack, 2, "BACnet-SimpleACK-PDU"),
    TALVIK_SWITCH(filter_apdu_type_complex_ack, 3, "BACnet-ComplexACK-PDU"),
    TALVIK_SWITCH(filter_apdu_type_segment_ack, 4, "BACnet-SegmentACK-PDU"),
    TALVIK_SWITCH(filter_apdu_type_error, 5, "BACnet-Error-PDU"),
    TALVIK_SWITCH(filter_apdu_type_reject, 6, "BACnet-Reject-PDU"),
    TALVIK_SWITCH(filter_apdu_type_abort, 7, "BACnet-Abort-PDU"),
};

constexpr FilterSwitch kConfirmedServices[] = {
    TALVIK_SWITCH(filert_apdu_service_choice_ack_alarm, 0, "acknowledgeAlarm"),
    TALVIK_SWITCH(filert_apdu_service_choice_confirmedCOVNotification, 1, "confirmedCOVNotification"),
    TALVIK_SWITCH(filert_apdu_service_choice_confirmedEventNotification, 2, "confirmedEventNotification"),
    TALVIK_SWITCH(filert_apdu_service_choice_getAlarmSummary, 3, "getAlarmSummary"),
    TALVIK_SWITCH(filert_apdu_service_choice__getEnrollmentSummary, 4, "getEnrollmentSummary"),
    TALVIK_SWITCH(filert_apdu_service_choice_getEventInformation, 29, "getEventInformation"),
    TALVIK_SWITCH(filert_apdu_service_choice_subscribeCOV, 5, "subscribeCOV"),
    TALVIK_SWITCH(filert_apdu_service_choice_subscribeCOVProperty, 28, "subscribeCOVProperty"),
    TALVIK_SWITCH(filter_apdu_service_choice_read_property, 12, "readProperty"),
    TALVIK_SWITCH(filter_apdu_service_choice_read_property_conditional, 13, "readPropertyConditional"),
    TALVIK_SWITCH(filter_apdu_service_choice_read_property_multiple, 14, "readPropertyMultiple"),
    TALVIK_SWITCH(filter_apdu_service_choice_read_range, 26, "readRange"),
    TALVIK_SWITCH(filter_apdu_service_choice_write_property, 15, "writeProperty"),
    TALVIK_SWITCH(filter_apdu_service_choice_write_property_multiple, 16, "writePropertyMultiple"),
};

constexpr FilterSwitch kUnconfirmedServices[] = {
    TALVIK_SWITCH(filter_apdu_service_choice_i_am, 0, "i-Am"),
    TALVIK_SWITCH(filter_apdu_service_choice_i_have, 1, "i-Have"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmedcovnotification, 2, "unconfirmedCOVNotification"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmedeventnotification, 3, "unconfirmedEventNotification"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmedprivatetransfer, 4, "unconfirmedPrivateTransfer"),
    TALVIK_SWITCH(filter_apdu_service_choice_unconfirmedtextmessage, 5, "unconfirmedTextMessage"),
    TALVIK_SWITCH(filter_apdu_service_choice_timesynchronization, 6, "timeSynchronization"),
    TALVIK_SWITCH(filter_apdu_service_choice_who_has, 7, "who-Has"),
    TALVIK_SWITCH(filter_apdu_service_choice_who_is, 8, "who-Is"),
    TALVIK_SWITCH(filter_apdu_service_choice_utctimesynchronization, 9, "utcTimeSynchronization"),
};

constexpr FilterSwitch kObjectTypes[] = {
    TALVIK_SWITCH(filter_apdu_object_type_analog_input, 0, "analog-input"),
    TALVIK_SWITCH(filter_apdu_object_type_analog_output, 1, "analog-output"),
    TALVIK_SWITCH(filter_apdu_object_type_analog_value, 2, "analog-value"),
    TALVIK_SWITCH(filter_apdu_object_type_binary_input, 3, "binary-input"),
    TALVIK_SWITCH(filter_apdu_object_type_binary_output, 4, "binary-output"),
    TALVIK_SWITCH(filter_apdu_object_type_binary_value, 5, "binary-value"),
    TALVIK_SWITCH(filter_apdu_object_type_calendar, 6, "calendar"),
    TALVIK_SWITCH(filter_apdu_object_type_command, 7, "command"),
    TALVIK_SWITCH(filter_apdu_object_type_device, 8, "device"),
    TALVIK_SWITCH(filter_apdu_object_type_event_enrollment, 9, "event-enrollment"),
    TALVIK_SWITCH(filter_apdu_object_type_file, 10, "file"),
    TALVIK_SWITCH(filter_apdu_object_type_group, 11, "group"),
    TALVIK_SWITCH(filter_apdu_object_type_life_safety_point, 21, "life-safety-point"),
    TALVIK_SWITCH(filter_apdu_object_type_life_safety_zone, 22, "life-safety-zone"),
    TALVIK_SWITCH(filter_apdu_object_type_loop, 12, "loop"),
    TALVIK_SWITCH(filter_apdu_object_type_multi_state_input, 13, "multi-state-input"),
    TALVIK_SWITCH(filter_apdu_object_type_multi_state_output, 14, "multi-state-output"),
    TALVIK_SWITCH(filter_apdu_object_type_multi_state_value, 19, "multi-state-value"),
    TALVIK_SWITCH(filter_apdu_object_type_notification_class, 15, "notification-class"),
    TALVIK_SWITCH(filter_apdu_object_type_program, 16, "program"),
    TALVIK_SWITCH(filter_apdu_object_type_schedule, 17, "schedule"),
    TALVIK_SWITCH(filter_apdu_object_type_averaging, 18, "averaging"),
    TALVIK_SWITCH(filter_apdu_object_type_trend_log, 20, "trend-log"),
};

#undef TALVIK_SWITCH

}  // namespace

const FilterSwitchGroup kApduTypeSwitches{
    &CaptureSettings::enable_filter_apdu_type, "enable_filter_apdu_type", kApduTypes};
const FilterSwitchGroup kConfirmedServiceSwitches{
    &CaptureSettings::enable_filter_apdu_service_choice, "enable_filter_apdu_service_choice",
    kConfirmedServices};
const FilterSwitchGroup kUnconfirmedServiceSwitches{
    &CaptureSettings::enable_filter_apdu_service_choice_unconfirmed,
    "enable_filter_apdu_service_choice_unconfirmed", kUnconfirmedServices};
const FilterSwitchGroup kObjectTypeSwitches{
    &CaptureSettings::enable_filter_apdu_object_type, "enable_filter_apdu_object_type",
    kObjectTypes};

}  // namespace talvik
