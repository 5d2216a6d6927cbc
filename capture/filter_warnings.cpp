#include "capture/filter_warnings.h"

namespace talvik {

std::optional<std::string> ConfirmedServiceFilterWarning(const CaptureSettings& settings) {
  if (settings.enable_filter_apdu_service_choice != 0) return std::nullopt;
  return "Warning. The confirmed-service filter is off: every Confirmed-Request and Complex-ACK is dropped.";
}

std::optional<std::string> UnconfirmedServiceFilterWarning(const CaptureSettings& settings) {
  if (settings.enable_filter_apdu_service_choice_unconfirmed != 0) return std::nullopt;
  return "Warning. The unconfirmed-service filter is off: every Unconfirmed-Request is dropped.";
}

std::optional<std::string> ObjectTypeFilterWarning(const CaptureSettings& settings) {
  if (settings.enable_filter_apdu_object_type != 0) return std::nullopt;
  return "Warning. The object-type filter is off: every Complex-ACK is dropped.";
}

std::vector<std::string> DroppedTrafficWarnings(const CaptureSettings& settings) {
  std::vector<std::string> warnings;
  for (auto warning : {ConfirmedServiceFilterWarning, UnconfirmedServiceFilterWarning, ObjectTypeFilterWarning}) {
    if (std::optional<std::string> text = warning(settings)) warnings.push_back(std::move(*text));
  }
  return warnings;
}

}  // namespace talvik
