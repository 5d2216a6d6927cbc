// How talvik-capture tells the network health analysis: its options from the
// command line, the report at the end of a run (text, JSON file) and, live,
// each finding as it is first raised.
#pragma once

#include <cstdio>
#include <string>

#include "filtering/capture_settings.h"
#include "analysis/network_analysis.h"
#include "tools/command_line.h"

namespace talvik::tool {

// The analysis as the command line and the settings in force ask for it:
// the BACnet/IP port of the port filter (any port while it is off), the
// APDU timeout and the slow threshold.
AnalysisOptions AnalysisOptionsFor(const CommandLine& command, const CaptureSettings& settings);

// "finding: unanswered-requests 192.0.2.16:47808 (device 1001): 3 of 10 requests unanswered"
std::string FindingLine(const Finding& finding);

// At the end of a run: the text report to `stream` with --report, the JSON
// document written atomically with --report-json. False (said on standard
// error) when the JSON file could not be written.
bool TellReport(const CommandLine& command, const NetworkAnalysis& analysis, std::FILE* stream);

}  // namespace talvik::tool
