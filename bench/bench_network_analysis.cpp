// The network health analysis over a mixed capture: the generated faulty
// site (requests, answers, retries, time-outs, discovery, routing, BBMD
// traffic) followed by the recorded third-party frames, decoded once. Each
// pass moves the capture time on, so transactions keep opening, closing and
// timing out. Compare BM_Observe with BM_DecodeFrame, the decode every run
// pays anyway, to judge the cost of --report.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/recorded_frames.h"
#include "analysis/analysis_report.h"
#include "bacnet/frame_facts.h"
#include "analysis/network_analysis.h"
#include "tests/support/faulty_site.h"

namespace {

struct MixedCapture {
  std::vector<std::vector<std::uint8_t>> frames;  // owns what the facts point into
  std::vector<std::int64_t> times_us;
  std::vector<talvik::FrameFacts> facts;
  std::int64_t span_us = 0;
};

const MixedCapture& Mix() {
  static const MixedCapture mix = [] {
    MixedCapture m;
    for (auto& frame : talvik::test::FaultySite(true)) {
      m.times_us.push_back(frame.time_us);
      m.frames.push_back(std::move(frame.frame));
    }
    // The recorded frames follow, 1 ms apart.
    std::int64_t t = m.times_us.back();
    for (auto& frame : talvik::bench::LoadRecordedFrames()) {
      m.times_us.push_back(t += 1000);
      m.frames.push_back(std::move(frame));
    }
    for (const auto& frame : m.frames) m.facts.push_back(talvik::DecodeFrame(frame, talvik::LinkLayer::kEthernet));
    m.span_us = m.times_us.back() - m.times_us.front() + 60'000'000;
    return m;
  }();
  return mix;
}

void BM_DecodeFrame(benchmark::State& state) {
  const MixedCapture& mix = Mix();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(talvik::DecodeFrame(mix.frames[i], talvik::LinkLayer::kEthernet));
    if (++i == mix.frames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFrame);

void BM_Observe(benchmark::State& state) {
  const MixedCapture& mix = Mix();
  talvik::NetworkAnalysis analysis;
  std::size_t i = 0;
  std::int64_t offset = 0;
  for (auto _ : state) {
    analysis.Observe(mix.facts[i], mix.times_us[i] + offset);
    if (++i == mix.facts.size()) {
      i = 0;
      offset += mix.span_us;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Observe);

// The snapshot and both views after one pass of the mix.
void BM_ReportViews(benchmark::State& state) {
  const MixedCapture& mix = Mix();
  talvik::NetworkAnalysis analysis;
  for (std::size_t i = 0; i < mix.facts.size(); ++i) analysis.Observe(mix.facts[i], mix.times_us[i]);
  for (auto _ : state) {
    const talvik::AnalysisReport report = analysis.Report();
    benchmark::DoNotOptimize(talvik::ReportText(report));
    benchmark::DoNotOptimize(talvik::ReportJson(report));
  }
}
BENCHMARK(BM_ReportViews);

// Observe with a station table near its bound: 60,000 servers polled in turn.
void BM_ObserveManyStations(benchmark::State& state) {
  constexpr std::uint32_t kServers = 60'000;
  std::vector<talvik::FrameFacts> requests(kServers), answers(kServers);
  for (std::uint32_t s = 0; s < kServers; ++s) {
    talvik::FrameFacts f;
    f.udp = f.bvlc = f.bip = f.apdu = f.has_invoke_id = true;
    f.bvlc_function = talvik::bvlc::kOriginalUnicastNpdu;
    f.npci = talvik::NpciStatus::kOk;
    f.source = {{10, 0, 0, 1}, 47808};
    f.destination = {{10, 1, static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)}, 47808};
    f.invoke_id = static_cast<std::uint8_t>(s);
    requests[s] = f;
    std::swap(f.source, f.destination);
    f.apdu_type = 3;  // Complex-ACK
    answers[s] = f;
  }
  talvik::NetworkAnalysis analysis;
  std::int64_t now = 0;
  std::uint32_t s = 0;
  for (auto _ : state) {
    analysis.Observe(requests[s], now += 100);
    analysis.Observe(answers[s], now += 100);
    if (++s == kServers) s = 0;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ObserveManyStations);

}  // namespace

BENCHMARK_MAIN();
