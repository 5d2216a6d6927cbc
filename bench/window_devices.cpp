// One update of the Devices and Findings window with 2,000 devices, as the
// drain tick makes it during a run: new figures for every row, the table
// sorted on a column, rows selected, then painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include "analysis/analysis_snapshot.h"
#include "ui/devices_window.h"

namespace {

constexpr int kDevices = 2000;

// 2,000 local devices with figures, and a finding for every tenth one.
talvik::AnalysisReport Report(std::uint64_t tick) {
  talvik::AnalysisReport report;
  report.frames = report.bacnet_frames = 1000 * tick;
  report.first_time_us = 1'700'000'000'000'000;
  report.last_time_us = *report.first_time_us + static_cast<std::int64_t>(tick) * 500'000;
  for (int i = 0; i < kDevices; ++i) {
    talvik::StationReport s;
    talvik::BipAddress bip;
    bip.ip = {10, 1, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(i % 250 + 1)};
    bip.port = 47808;
    s.address = talvik::StationAddress::Local(bip);
    s.bip = bip;
    s.device = talvik::DeviceInfo{static_cast<std::uint32_t>(100000 + i * 7 % kDevices), 260, 1476, 3};
    s.requests_received = tick * 3 + static_cast<std::uint64_t>(i % 17);
    s.answered = s.requests_received - static_cast<std::uint64_t>(i % 5);
    s.unanswered = static_cast<std::uint64_t>(i % 5) * tick;
    s.retries_received = static_cast<std::uint64_t>(i % 3);
    s.errors_sent = static_cast<std::uint64_t>(i % 7);
    s.response.count = s.answered;
    s.response.median_ms = 20.0 + static_cast<double>((i + tick) % 50);
    s.response.p95_ms = 80.0 + static_cast<double>((i * 3 + tick) % 400);
    s.last_seen_us = *report.last_time_us - i * 1000;
    if (i % 10 == 0) {
      talvik::Finding finding;
      finding.check = talvik::Check::kUnansweredRequests;
      finding.severity = talvik::Severity::kWarning;
      finding.stations = {s.address};
      finding.instances = {s.device->instance};
      finding.count = s.unanswered;
      finding.text = "Device left requests unanswered.";
      finding.advice = "Check that it is powered and reachable.";
      report.findings.push_back(finding);
    }
    report.stations.push_back(std::move(s));
  }
  return report;
}

void BM_DevicesWindowUpdate(benchmark::State& state) {
  talvik::DevicesWindow window;
  window.show();
  std::uint64_t tick = 1;
  window.ShowReport(Report(tick), "bench");
  window.device_view()->sortByColumn(talvik::DeviceTableModel::kUnanswered, Qt::DescendingOrder);
  for (int row = 0; row < 50; row += 5) {
    window.device_view()->selectionModel()->select(window.device_view()->model()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QCoreApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    const talvik::AnalysisReport report = Report(++tick);
    state.ResumeTiming();
    window.ShowReport(report, "bench");
    window.repaint();  // as the event loop paints it after the tick
    QCoreApplication::processEvents();
  }
  state.counters["devices"] = window.device_model()->rowCount();
}
BENCHMARK(BM_DevicesWindowUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
