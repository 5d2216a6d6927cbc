// The classifier's message path as the window shows it: every decision goes
// to the message list, Debuglog.txt and the window's list widget.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>
#include <vector>

#include "bench/recorded_frames.h"
#include "filtering/frame_step.h"
#include "diag/logs.h"
#include "ui/main_window.h"

namespace {

void BM_ClassifyIntoWindow(benchmark::State& state) {
  const auto frames = talvik::bench::LoadRecordedFrames();
  const auto directory = std::filesystem::temp_directory_path() / "talvik-bench-window";
  std::filesystem::create_directories(directory);
  std::filesystem::current_path(directory);
  talvik::ResetLogPathsForTesting();
  talvik::CTalvikDlg window;
  talvik::CaptureSettings settings;
  settings.enable_filter_apdu_service_choice = 1;
  settings.enable_filter_apdu_service_choice_unconfirmed = 1;
  settings.enable_filter_apdu_object_type = 1;
  talvik::FrameStep classifier(settings, &window.messages());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(classifier.Step(frames[i], 0));
    if (++i == frames.size()) i = 0;
    // A tick drains a few thousand frames before the window gets a turn.
    if (i % 4096 == 0) QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  state.SetItemsProcessed(state.iterations());
  talvik::ResetLogPathsForTesting();
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_ClassifyIntoWindow);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
