#include "capture/analysis_report.h"

namespace talvik {

std::string ReportText(const AnalysisReport&) { return {}; }
std::string ReportJson(const AnalysisReport&) { return {}; }

}  // namespace talvik
