// The views of an analysis snapshot that leave the program: a report for a
// terminal and one JSON document. Both read only the AnalysisReport.
#pragma once

#include <string>

#include "capture/network_analysis.h"

namespace talvik {

// Findings worst first (each with who, how many, since when and what to
// do), then the device table; lines fit 120 columns.
std::string ReportText(const AnalysisReport& report);

// {"talvik_report": 1, "first_time": ..., "last_time": ..., "frames": N,
//  "bacnet_frames": N, "stations": [...], "findings": [...]}, times as
// seconds since the epoch with a fraction; ends with a newline.
std::string ReportJson(const AnalysisReport& report);

}  // namespace talvik
