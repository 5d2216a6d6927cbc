// The device filter under I-Am floods, through the per-frame step as a run
// steps them: one iteration is the whole flood, from a fresh run.
//   BM_DeviceRangeConsecutiveIAm   --bacnet-device 0-4194302, 80,000 I-Am of
//                                  instances 0, 1, 2, ... (the search for the
//                                  first device not heard from)
//   BM_SpoofedIAmOfOneDevice       --bacnet-device 1001, 70,000 I-Am claiming
//                                  1001 from distinct addresses (a full table)
#include <benchmark/benchmark.h>

#include <vector>

#include "filtering/frame_step.h"
#include "tests/support/hostile_floods.h"

namespace talvik {
namespace {

void StepFlood(benchmark::State& state, const char* list, const test::IAmFlood& flood) {
  const std::vector<test::Bytes> frames = test::SpoofedIAmFrames(flood);
  CaptureSettings settings;
  settings.enable_filter_bacnet_device = 1;
  settings.filter_bacnet_device_list = list;
  for (auto _ : state) {
    FrameStep step(settings, nullptr);
    std::int64_t now = 0;
    for (const test::Bytes& frame : frames) benchmark::DoNotOptimize(step.Step(frame, now += 10));
    benchmark::DoNotOptimize(step.device_filter().first_unknown());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}

void BM_DeviceRangeConsecutiveIAm(benchmark::State& state) {
  StepFlood(state, "0-4194302", {.count = 80000, .first_instance = 0, .consecutive = true});
}
BENCHMARK(BM_DeviceRangeConsecutiveIAm)->Unit(benchmark::kMillisecond);

void BM_SpoofedIAmOfOneDevice(benchmark::State& state) {
  StepFlood(state, "1001", {.count = 70000, .first_instance = 1001});
}
BENCHMARK(BM_SpoofedIAmOfOneDevice)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvik

BENCHMARK_MAIN();
