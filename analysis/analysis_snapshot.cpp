/*
 * Decides which stations are device-table rows, orders those rows by trouble for views that show
 * only some, and names each severity.
 */
#include "analysis/analysis_snapshot.h"

namespace talvik {

bool InDeviceTable(const StationReport& s) {
  // A station is a row if it announced itself as a device, or if it sent or received any confirmed
  // request or any answer to one.
  return s.device || s.requests_received > 0 || s.requests_sent > 0 || s.errors_sent > 0 || s.rejects_sent > 0 ||
         s.aborts_sent > 0 || s.simple_acks_sent > 0 || s.complex_acks_sent > 0;
}

bool MoreTroubleFirst(const StationReport& a, const StationReport& b) {
  const auto trouble = [](const StationReport& s) {
    return s.unanswered + s.retries_received + s.errors_sent + s.rejects_sent + s.aborts_sent;
  };
  // The sum of unanswered, retries received, errors, rejects and aborts ranks first: 3 unanswered
  // loses to 2 errors plus 2 rejects (4). Ties go to more requests received, then the lower
  // address.
  if (trouble(a) != trouble(b)) return trouble(a) > trouble(b);
  if (a.requests_received != b.requests_received) return a.requests_received > b.requests_received;
  return a.address < b.address;
}

std::string_view SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kInfo:
      return "info";
  }
  // The fallback for a value outside the enum's three cases.
  return "info";
}

}  // namespace talvik
