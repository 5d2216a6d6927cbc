// The views of an analysis snapshot that leave the program: a report for a
// terminal and one JSON document. Both read only the AnalysisReport.
#pragma once

#include <string>

#include "analysis/analysis_snapshot.h"

namespace talvik {

// Findings worst first (each with who, how many, since when and what to
// do), then the device table; lines fit 120 columns. A report limited to
// TextReportLimits gives the same text as a full one.
std::string ReportText(const AnalysisReport& report);
ReportLimits TextReportLimits();

// From a full report: {"talvik_report": 1, "first_time": ..., "last_time": ..., "frames": N,
//  "bacnet_frames": N, "stations": [...], "findings": [...]}, times as
// seconds since the epoch with a fraction; ends with a newline.
std::string ReportJson(const AnalysisReport& report);

// From a full report: the device table as CSV (RFC 4180, CRLF line ends): a header row, then one
// row per station of the table in the report's order; absent figures are
// empty cells, times as ReportTimeText writes them.
std::string DeviceTableCsv(const AnalysisReport& report);
// "2026-12-14 01:00:05.123 UTC"
std::string ReportTimeText(std::int64_t time_us);

}  // namespace talvik
