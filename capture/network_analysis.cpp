#include "capture/network_analysis.h"

namespace talvik {

struct NetworkAnalysis::State {
  AnalysisOptions options;
};

NetworkAnalysis::NetworkAnalysis(const AnalysisOptions& options) : state_(std::make_unique<State>()) {
  state_->options = options;
}
NetworkAnalysis::~NetworkAnalysis() = default;
NetworkAnalysis::NetworkAnalysis(NetworkAnalysis&&) noexcept = default;
NetworkAnalysis& NetworkAnalysis::operator=(NetworkAnalysis&&) noexcept = default;

void NetworkAnalysis::Observe(const FrameFacts&, std::int64_t) {}
void NetworkAnalysis::AdvanceTo(std::int64_t) {}
AnalysisReport NetworkAnalysis::Report() const { return {}; }
std::vector<Finding> NetworkAnalysis::TakeNewFindings() { return {}; }
const AnalysisOptions& NetworkAnalysis::options() const { return state_->options; }

StationAddress StationAddress::Local(const BipAddress&) { return {}; }
StationAddress StationAddress::Routed(const NpciAddress&) { return {}; }
std::string MacHex(const StationAddress&) { return {}; }
std::string StationText(const StationAddress&) { return {}; }
std::string IpText(const std::array<std::uint8_t, 4>&) { return {}; }
std::string_view SeverityName(Severity) { return {}; }
std::string_view CheckIdentifier(Check) { return {}; }

}  // namespace talvik
