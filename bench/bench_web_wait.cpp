// What the bounded wait for the web worker costs: the user-interface thread
// polls the request slot for up to about ten seconds, sleeping between
// polls. Reports the processor time used as a share of one core.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "web/web_request_slot.h"
#include "web/web_service_client.h"

namespace {

using talvik::CWebServiceClient;
using talvik::TheWebRequestSlot;
using talvik::WebResult;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A wait that runs out: nothing answers, the full ten seconds pass.
void BM_WaitThatRunsOut(benchmark::State& state) {
  CWebServiceClient client("http://127.0.0.1:1/");
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    TheWebRequestSlot().status.store(WebResult::Pending);
    const double cpu_before = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(CWebServiceClient::WaitForResult(CWebServiceClient::kWaitSeconds));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ProcessCpuSeconds() - cpu_before;
  }
  TheWebRequestSlot().status.store(WebResult::Success);
  state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = 1000 * cpu / static_cast<double>(state.iterations());
  state.counters["cpu_share_pct"] = 100 * cpu / wall;
}
BENCHMARK(BM_WaitThatRunsOut)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// How soon the waiting thread sees an answer that another thread publishes.
void BM_WaitNoticesTheAnswer(benchmark::State& state) {
  CWebServiceClient client("http://127.0.0.1:1/");
  for (auto _ : state) {
    TheWebRequestSlot().status.store(WebResult::Pending);
    std::thread worker([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      TheWebRequestSlot().status.store(WebResult::Success, std::memory_order_release);
    });
    benchmark::DoNotOptimize(CWebServiceClient::WaitForResult(CWebServiceClient::kWaitSeconds));
    worker.join();
  }
}
BENCHMARK(BM_WaitNoticesTheAnswer)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
