/*
 * Turns the command line and capture settings into analysis options, formats each finding as one
 * line, and writes the end-of-run health report as text and as JSON. CheckReportPath runs before
 * input is read, so a bad --report-json path stops the program early. TellReport prepares the same
 * path again at the end and writes the document. When the JSON goes to standard output, other
 * output is kept off it: CheckReportPath refuses -w - alongside it, and TellReport moves the text
 * to standard error.
 */
#include "tools/health_report.h"

#include <cmath>

#include "analysis/analysis_report.h"
#include "capture_files/report_output.h"
#include "tools/commands.h"

namespace talvik::tool {

AnalysisOptions AnalysisOptionsFor(const CommandLine& command, const CaptureSettings& settings) {
  AnalysisOptions options;
  // Stays empty unless the port filter is on with a port in 1..65535; a port of 0 or 70000 leaves
  // the analysis on any port.
  options.bip_port.reset();
  if (settings.enable_filter_bacnetip_port != 0 && settings.filter_bacnetip_port > 0 &&
      settings.filter_bacnetip_port <= 65535) {
    options.bip_port = static_cast<std::uint16_t>(settings.filter_bacnetip_port);
  }
  // Seconds become whole microseconds, rounded to nearest: 2.5 gives 2500000.
  options.apdu_timeout_us = std::llround(command.apdu_timeout_seconds * 1e6);
  options.slow_ms = static_cast<std::int64_t>(command.slow_ms);
  return options;
}

std::string FindingLine(const Finding& finding) {
  std::string line = "finding: ";
  line += CheckIdentifier(finding.check);
  for (std::size_t i = 0; i < finding.stations.size(); ++i) {
    // The first station follows the check name after a space and later ones after commas, as in
    // "check A, B".
    line += (i == 0 ? " " : ", ") + StationText(finding.stations[i]);
  }
  if (!finding.instances.empty()) {
    line += finding.instances.size() == 1 ? " (device " : " (devices ";
    for (std::size_t i = 0; i < finding.instances.size(); ++i) {
      line += (i == 0 ? "" : ", ") + std::to_string(finding.instances[i]);
    }
    line += ")";
  }
  std::string text = finding.text;
  // One trailing period is dropped so the line does not end in one: "3 of 10 unanswered." loses
  // its final dot.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return line + ": " + text;
}

namespace {
bool ReportJsonToStandardOutput(const CommandLine& command) { return command.report_json == "-"; }
}  // namespace

int CheckReportPath(const CommandLine& command) {
  if (!command.report_json) return kExitSuccess;
  if (ReportJsonToStandardOutput(command) && command.output == "-") {
    std::fprintf(stderr, "%s: --report-json - and -w - cannot both write to standard output. See %s --help\n",
                 kProgramName, kProgramName);
    return kExitUsage;
  }
  ReportOutput output;
  std::string error;
  // Prepare runs here only as a test; TellReport prepares the path again before writing.
  switch (output.Prepare(*command.report_json, error)) {
    case ReportOutput::Check::kOk: return kExitSuccess;
    case ReportOutput::Check::kBadArgument:
      std::fprintf(stderr, "%s: --report-json %s. See %s --help\n", kProgramName, error.c_str(), kProgramName);
      return kExitUsage;
    case ReportOutput::Check::kCannotMake:
      std::fprintf(stderr, "%s: cannot write the report %s\n", kProgramName, error.c_str());
      return kExitFailure;
  }
  return kExitFailure;
}

bool TellReport(const CommandLine& command, const NetworkAnalysis& analysis, std::FILE* stream) {
  // Standard output carries the JSON document then; the text goes beside it.
  if (ReportJsonToStandardOutput(command)) stream = stderr;
  // The JSON document holds everything; the text alone needs only what a
  // terminal shows, and a large site's full report takes far longer to build.
  const AnalysisReport report = analysis.Report(command.report_json ? ReportLimits{} : TextReportLimits());
  if (command.report) {
    std::fputs(ReportText(report).c_str(), stream);
    std::fflush(stream);
  }
  if (!command.report_json) return true;
  ReportOutput output;
  std::string error;
  // A failure to prepare or to write is told the same way, and the false return makes EndCapture
  // exit with failure.
  if (output.Prepare(*command.report_json, error) != ReportOutput::Check::kOk ||
      !output.Write(ReportJson(report), error)) {
    std::fprintf(stderr, "%s: cannot write the report %s\n", kProgramName, error.c_str());
    return false;
  }
  return true;
}

}  // namespace talvik::tool
