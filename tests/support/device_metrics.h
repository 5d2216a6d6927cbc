// The per-device counters the metrics publish, each with the station figure
// it must carry: what both the metrics text and a scraped run are held to.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "analysis/analysis_snapshot.h"

namespace talvik::test {

inline std::array<std::pair<const char*, std::uint64_t>, 8> DeviceCounterFigures(const StationReport& station) {
  return {{
      {"talvik_device_requests_received_total", station.requests_received},
      {"talvik_device_requests_answered_total", station.answered},
      {"talvik_device_requests_unanswered_total", station.unanswered},
      {"talvik_device_retries_received_total", station.retries_received},
      {"talvik_device_errors_sent_total", station.errors_sent},
      {"talvik_device_rejects_sent_total", station.rejects_sent},
      {"talvik_device_aborts_sent_total", station.aborts_sent},
      {"talvik_device_response_seconds_count", station.response.count},
  }};
}

}  // namespace talvik::test
