/*
 * Builds warning texts for filter settings that would drop whole kinds of BACnet traffic. Each
 * single warning fires only when its filter's enable switch is 0 and the APDU-type filter still
 * admits an APDU type that filter decides. RestrictiveFilterWarnings checks the master switch
 * first, then a zero IP address and port, then appends DroppedTrafficWarnings' list. The functions
 * keep no state and may be called in any order.
 */
#include "filtering/filter_warnings.h"

#include "bacnet/apdu_codes.h"

namespace talvik {

using namespace apdu;

// Each warns only while the APDU-type filter still admits the kind it is
// about: a user who narrowed the APDU types meant to drop the rest.
std::optional<std::string> ConfirmedServiceFilterWarning(const CaptureSettings& settings) {
  if (settings.enable_filter_apdu_service_choice != 0) return std::nullopt;
  // Stays silent only when both Confirmed-Request and Complex-ACK are refused, because confirmed
  // service choices reach both kinds.
  if (!settings.ApduTypeAllowed(kConfirmedRequest) && !settings.ApduTypeAllowed(kComplexAck)) return std::nullopt;
  return "Warning. The confirmed-service filter is off: every Confirmed-Request and Complex-ACK is dropped.";
}

std::optional<std::string> UnconfirmedServiceFilterWarning(const CaptureSettings& settings) {
  if (settings.enable_filter_apdu_service_choice_unconfirmed != 0) return std::nullopt;
  if (!settings.ApduTypeAllowed(kUnconfirmedRequest)) return std::nullopt;
  return "Warning. The unconfirmed-service filter is off: every Unconfirmed-Request is dropped.";
}

std::optional<std::string> ObjectTypeFilterWarning(const CaptureSettings& settings) {
  if (settings.enable_filter_apdu_object_type != 0) return std::nullopt;
  // Only Complex-ACKs pass the object-type test, so no other APDU type matters here.
  if (!settings.ApduTypeAllowed(kComplexAck)) return std::nullopt;
  return "Warning. The object-type filter is off: every Complex-ACK is dropped.";
}

std::vector<std::string> RestrictiveFilterWarnings(const CaptureSettings& settings) {
  // With the master switch off every frame is dropped, so the finer warnings would add nothing and
  // are skipped.
  if (settings.enable_filter_bacnetip == 0) return {"Filter is too restrictive no packets will be captured "};
  std::vector<std::string> warnings;
  const auto& ip = settings.filter_bacnetip_ip_address;
  // The zero address only warns while its filter is enabled; a disabled filter ignores the octets.
  if (settings.enable_filter_bacnetip_ip_address != 0 && ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] == 0) {
    warnings.push_back(
        "You have selected a filter that will only capture packets To/From IP Address 0.0.0.0\n"
        "This Filter may be too restrictive.");
  }
  if (settings.enable_filter_bacnetip_port != 0 && settings.filter_bacnetip_port == 0) {
    warnings.push_back(
        "You have selected a filter that will only capture packets To/From port 0\n"
        "This Filter may be too restrictive.");
  }
  for (std::string& warning : DroppedTrafficWarnings(settings)) warnings.push_back(std::move(warning));
  return warnings;
}

std::vector<std::string> DroppedTrafficWarnings(const CaptureSettings& settings) {
  std::vector<std::string> warnings;
  // The order of this list fixes the order of the returned warnings.
  for (auto warning : {ConfirmedServiceFilterWarning, UnconfirmedServiceFilterWarning, ObjectTypeFilterWarning}) {
    if (std::optional<std::string> text = warning(settings)) warnings.push_back(std::move(*text));
  }
  return warnings;
}

}  // namespace talvik
