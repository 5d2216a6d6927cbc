// The one record of everything the user configures for a capture, and the
// five predicates that the classifier asks about decoded APDU fields.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace talvik {

// A switch is on when non-zero; the filter editor stores 0 or 1, a settings
// file may hold any integer.
using Switch = std::int32_t;

struct CaptureSettings {
  std::int32_t setting_packets_before_flush = 10;
  std::string DeviceName;
  Switch enable_filter_bacnetip = 1;
  Switch enable_filter_bacnetip_ip_address = 0;
  // Octets in transmission order, so it compares byte for byte with an IPv4 header.
  std::array<std::uint8_t, 4> filter_bacnetip_ip_address{0, 0, 0, 0};
  Switch enable_filter_bacnetip_port = 1;
  std::int32_t filter_bacnetip_port = 47808;
  Switch enable_filter_npdu_network = 0;
  std::int32_t filter_npdu_network = 0;
  Switch enable_filter_npdu_mac = 0;
  std::int32_t filter_npdu_mac = 0;

  Switch enable_filter_apdu_type = 0;
  Switch filter_apdu_type_confirmed_request = 1;
  Switch filter_apdu_type_unconfirmed_request = 1;
  Switch filter_apdu_type_simple_ack = 1;
  Switch filter_apdu_type_complex_ack = 1;
  Switch filter_apdu_type_segment_ack = 1;
  Switch filter_apdu_type_error = 1;
  Switch filter_apdu_type_reject = 1;
  Switch filter_apdu_type_abort = 1;

  Switch enable_filter_apdu_service_choice = 0;
  Switch filert_apdu_service_choice_ack_alarm = 1;
  Switch filert_apdu_service_choice_confirmedCOVNotification = 1;
  Switch filert_apdu_service_choice_confirmedEventNotification = 1;
  Switch filert_apdu_service_choice_getAlarmSummary = 1;
  Switch filert_apdu_service_choice__getEnrollmentSummary = 1;
  Switch filert_apdu_service_choice_getEventInformation = 1;
  Switch filert_apdu_service_choice_subscribeCOV = 1;
  Switch filert_apdu_service_choice_subscribeCOVProperty = 1;
  Switch filter_apdu_service_choice_read_property = 1;
  Switch filter_apdu_service_choice_read_property_conditional = 1;
  Switch filter_apdu_service_choice_read_property_multiple = 1;
  Switch filter_apdu_service_choice_read_range = 1;
  Switch filter_apdu_service_choice_write_property = 1;
  Switch filter_apdu_service_choice_write_property_multiple = 1;

  Switch enable_filter_apdu_service_choice_unconfirmed = 0;
  Switch filter_apdu_service_choice_i_am = 1;
  Switch filter_apdu_service_choice_i_have = 1;
  Switch filter_apdu_service_choice_unconfirmedcovnotification = 1;
  Switch filter_apdu_service_choice_unconfirmedeventnotification = 1;
  Switch filter_apdu_service_choice_unconfirmedprivatetransfer = 1;
  Switch filter_apdu_service_choice_unconfirmedtextmessage = 1;
  Switch filter_apdu_service_choice_timesynchronization = 1;
  Switch filter_apdu_service_choice_who_has = 1;
  Switch filter_apdu_service_choice_who_is = 1;
  Switch filter_apdu_service_choice_utctimesynchronization = 1;

  Switch enable_filter_apdu_object_type = 0;
  Switch filter_apdu_object_type_analog_input = 1;
  Switch filter_apdu_object_type_analog_output = 1;
  Switch filter_apdu_object_type_analog_value = 1;
  Switch filter_apdu_object_type_binary_input = 1;
  Switch filter_apdu_object_type_binary_output = 1;
  Switch filter_apdu_object_type_binary_value = 1;
  Switch filter_apdu_object_type_calendar = 1;
  Switch filter_apdu_object_type_command = 1;
  Switch filter_apdu_object_type_device = 1;
  Switch filter_apdu_object_type_event_enrollment = 1;
  Switch filter_apdu_object_type_file = 1;
  Switch filter_apdu_object_type_group = 1;
  Switch filter_apdu_object_type_life_safety_point = 1;
  Switch filter_apdu_object_type_life_safety_zone = 1;
  Switch filter_apdu_object_type_loop = 1;
  Switch filter_apdu_object_type_multi_state_input = 1;
  Switch filter_apdu_object_type_multi_state_output = 1;
  Switch filter_apdu_object_type_multi_state_value = 1;
  Switch filter_apdu_object_type_notification_class = 1;
  Switch filter_apdu_object_type_program = 1;
  Switch filter_apdu_object_type_schedule = 1;
  Switch filter_apdu_object_type_averaging = 1;
  Switch filter_apdu_object_type_trend_log = 1;

  Switch enable_filter_apdu_object_instance = 0;
  std::int32_t filter_apdu_object_instance = 0;

  // Keeps the answers to kept confirmed requests whatever the other filters
  // say (capture/answer_pairing.h).
  Switch filter_keep_answers = 0;

  // Added after the seed's switches (settings.ini keys after
  // filter_keep_answers), every one on: a service or object type without a
  // switch of its own was dropped whenever its filter was on.
  // The Message Type page: frames that carry no APDU.
  Switch filter_apdu_type_network_message = 1;
  Switch filter_apdu_type_bvlc = 1;
  // Confirmed services 0 to 33; `other` for every higher choice.
  Switch filter_apdu_service_choice_atomic_read_file = 1;
  Switch filter_apdu_service_choice_atomic_write_file = 1;
  Switch filter_apdu_service_choice_add_list_element = 1;
  Switch filter_apdu_service_choice_remove_list_element = 1;
  Switch filter_apdu_service_choice_create_object = 1;
  Switch filter_apdu_service_choice_delete_object = 1;
  Switch filter_apdu_service_choice_device_communication_control = 1;
  Switch filter_apdu_service_choice_confirmed_private_transfer = 1;
  Switch filter_apdu_service_choice_confirmed_text_message = 1;
  Switch filter_apdu_service_choice_reinitialize_device = 1;
  Switch filter_apdu_service_choice_vt_open = 1;
  Switch filter_apdu_service_choice_vt_close = 1;
  Switch filter_apdu_service_choice_vt_data = 1;
  Switch filter_apdu_service_choice_authenticate = 1;
  Switch filter_apdu_service_choice_request_key = 1;
  Switch filter_apdu_service_choice_life_safety_operation = 1;
  Switch filter_apdu_service_choice_subscribe_cov_property_multiple = 1;
  Switch filter_apdu_service_choice_confirmed_cov_notification_multiple = 1;
  Switch filter_apdu_service_choice_confirmed_audit_notification = 1;
  Switch filter_apdu_service_choice_audit_log_query = 1;
  Switch filter_apdu_service_choice_other = 1;
  // Unconfirmed services 0 to 14; `other` for every higher choice.
  Switch filter_apdu_service_choice_write_group = 1;
  Switch filter_apdu_service_choice_unconfirmed_cov_notification_multiple = 1;
  Switch filter_apdu_service_choice_unconfirmed_audit_notification = 1;
  Switch filter_apdu_service_choice_who_am_i = 1;
  Switch filter_apdu_service_choice_you_are = 1;
  Switch filter_apdu_service_choice_unconfirmed_other = 1;
  // Object types 0 to 63; `other` for the reserved and proprietary ones above.
  Switch filter_apdu_object_type_accumulator = 1;
  Switch filter_apdu_object_type_pulse_converter = 1;
  Switch filter_apdu_object_type_event_log = 1;
  Switch filter_apdu_object_type_global_group = 1;
  Switch filter_apdu_object_type_trend_log_multiple = 1;
  Switch filter_apdu_object_type_load_control = 1;
  Switch filter_apdu_object_type_structured_view = 1;
  Switch filter_apdu_object_type_access_door = 1;
  Switch filter_apdu_object_type_timer = 1;
  Switch filter_apdu_object_type_access_credential = 1;
  Switch filter_apdu_object_type_access_point = 1;
  Switch filter_apdu_object_type_access_rights = 1;
  Switch filter_apdu_object_type_access_user = 1;
  Switch filter_apdu_object_type_access_zone = 1;
  Switch filter_apdu_object_type_credential_data_input = 1;
  Switch filter_apdu_object_type_network_security = 1;
  Switch filter_apdu_object_type_bitstring_value = 1;
  Switch filter_apdu_object_type_characterstring_value = 1;
  Switch filter_apdu_object_type_date_pattern_value = 1;
  Switch filter_apdu_object_type_date_value = 1;
  Switch filter_apdu_object_type_datetime_pattern_value = 1;
  Switch filter_apdu_object_type_datetime_value = 1;
  Switch filter_apdu_object_type_integer_value = 1;
  Switch filter_apdu_object_type_large_analog_value = 1;
  Switch filter_apdu_object_type_octetstring_value = 1;
  Switch filter_apdu_object_type_positive_integer_value = 1;
  Switch filter_apdu_object_type_time_pattern_value = 1;
  Switch filter_apdu_object_type_time_value = 1;
  Switch filter_apdu_object_type_notification_forwarder = 1;
  Switch filter_apdu_object_type_alert_enrollment = 1;
  Switch filter_apdu_object_type_channel = 1;
  Switch filter_apdu_object_type_lighting_output = 1;
  Switch filter_apdu_object_type_binary_lighting_output = 1;
  Switch filter_apdu_object_type_network_port = 1;
  Switch filter_apdu_object_type_elevator_group = 1;
  Switch filter_apdu_object_type_escalator = 1;
  Switch filter_apdu_object_type_lift = 1;
  Switch filter_apdu_object_type_staging = 1;
  Switch filter_apdu_object_type_audit_log = 1;
  Switch filter_apdu_object_type_audit_reporter = 1;
  Switch filter_apdu_object_type_color = 1;
  Switch filter_apdu_object_type_other = 1;

  // Keeps only the traffic of these BACnet devices: instances and ranges,
  // "1001,2000-2010" (capture/device_filter.h).
  Switch enable_filter_bacnet_device = 0;
  std::string filter_bacnet_device_list;

  // The Message Type page's box for the MS/TP frames without an NPDU (Token,
  // Poll For Master, Test Request, Reply Postponed, ...); its settings.ini
  // key follows the device filter's.
  Switch filter_apdu_type_mstp_control = 1;

  // The baud rate of an MS/TP capture from a serial port chosen in the
  // window (9600 to 115200); its key follows the MS/TP control frames' key.
  std::int32_t mstp_baud = 38400;

  // A disabled APDU-type or instance filter admits everything; a disabled
  // service or object-type filter admits nothing. That asymmetry is intended.
  bool ApduTypeAllowed(std::uint8_t apdu_type) const;
  bool ConfirmedServiceAllowed(std::uint8_t service_choice) const;
  bool UnconfirmedServiceAllowed(std::uint8_t service_choice) const;
  bool ObjectTypeAllowed(std::int32_t object_type) const;
  bool ObjectInstanceAllowed(std::int32_t object_instance) const;
  // The object filters would pass any object: the type filter is on with
  // every switch (and "other") on, and the instance filter is off. Then a
  // Complex-ACK need not name its object to be kept.
  bool AnyObjectAllowed() const;
  // Frames without an APDU: boxes of the APDU-type page, so a disabled
  // APDU-type filter admits them too.
  bool NetworkMessageAllowed() const {
    return enable_filter_apdu_type == 0 || filter_apdu_type_network_message != 0;
  }
  bool BvlcMessageAllowed() const { return enable_filter_apdu_type == 0 || filter_apdu_type_bvlc != 0; }
  bool MstpControlAllowed() const { return enable_filter_apdu_type == 0 || filter_apdu_type_mstp_control != 0; }
};

// The process-wide record that the window, the headless program and the
// engine all share.
CaptureSettings& GlobalCaptureSettings();

}  // namespace talvik
