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

// Before any input is read: whether the --report-json path can be written.
// kExitSuccess, or the exit status after saying why on standard error (2 for
// a bad argument, 1 for a file that cannot be made).
int CheckReportPath(const CommandLine& command);

// At the end of a run: the text report to `stream` with --report, the JSON
// document with --report-json (standard output for "-", and then the text
// goes to standard error). False (said on standard
// error) when the JSON file could not be written.
bool TellReport(const CommandLine& command, const NetworkAnalysis& analysis, std::FILE* stream);

}  // namespace talvik::tool
