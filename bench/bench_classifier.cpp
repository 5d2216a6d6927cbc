// The classifier over the recorded capture's frame mix: alone, and with the
// full message path (numbered list plus one Debuglog.txt entry per decision).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/recorded_frames.h"
#include "filtering/frame_step.h"
#include "diag/logs.h"
#include "diag/message_list.h"

namespace {

const std::vector<std::vector<std::uint8_t>>& Frames() {
  // The frames are loaded once on first use and shared by both benchmarks.
  static const auto frames = talvik::bench::LoadRecordedFrames();
  return frames;
}

// Every filter on, so each frame travels the longest path it can.
talvik::CaptureSettings AllFiltersOn() {
  talvik::CaptureSettings settings;
  settings.enable_filter_apdu_type = 1;
  settings.enable_filter_apdu_service_choice = 1;
  settings.enable_filter_apdu_service_choice_unconfirmed = 1;
  settings.enable_filter_apdu_object_type = 1;
  return settings;
}

// Throws away every message, and DoNotOptimize keeps the text from being optimised away.
struct NullSink : talvik::MessageSink {
  void AddMessage(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
};

void BM_ClassifyFrame(benchmark::State& state) {
  const auto& frames = Frames();
  const talvik::CaptureSettings settings = AllFiltersOn();
  NullSink sink;
  talvik::FrameStep classifier(settings, &sink);
  std::size_t i = 0;
  for (auto _ : state) {
    // The frames are stepped round robin, all with time 0.
    benchmark::DoNotOptimize(classifier.Step(frames[i], 0));
    if (++i == frames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyFrame);

void BM_ClassifyFrameWithMessages(benchmark::State& state) {
  const auto& frames = Frames();
  // The message list writes Debuglog.txt, so the run works in its own temporary directory.
  const auto directory = std::filesystem::temp_directory_path() / "talvik-bench-messages";
  std::filesystem::create_directories(directory);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(directory);
  // Log paths are reset after the change of directory and again before it is restored, around the
  // timed loop.
  talvik::ResetLogPathsForTesting();
  const talvik::CaptureSettings settings = AllFiltersOn();
  talvik::MessageList messages;
  talvik::FrameStep classifier(settings, &messages);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(classifier.Step(frames[i], 0));
    if (++i == frames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  talvik::ResetLogPathsForTesting();
  std::filesystem::current_path(previous);
  // The directory and its log are removed once the previous working directory is back.
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_ClassifyFrameWithMessages);

}  // namespace

BENCHMARK_MAIN();
