// The classifier's message path as the window shows it: every decision goes
// to the message list, Debuglog.txt and the window's list widget.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <QApplication>
#include <filesystem>
#include <vector>

#include "capture/frame_classifier.h"
#include "diag/logs.h"
#include "ui/main_window.h"

namespace {

std::vector<std::vector<std::uint8_t>> LoadFrames() {
  std::vector<std::vector<std::uint8_t>> frames;
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t* capture = pcap_open_offline(TALVIK_CAPTURES_DIR "/bacnet-peers.pcap", errbuf);
  if (capture == nullptr) return frames;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(capture, &header, &data) == 1) frames.emplace_back(data, data + header->caplen);
  pcap_close(capture);
  return frames;
}

void BM_ClassifyIntoWindow(benchmark::State& state) {
  const auto frames = LoadFrames();
  const auto directory = std::filesystem::temp_directory_path() / "talvik-bench-window";
  std::filesystem::create_directories(directory);
  std::filesystem::current_path(directory);
  talvik::ResetLogPathsForTesting();
  talvik::DiscoverySources no_adapters = talvik::SystemDiscoverySources();
  talvik::CTalvikDlg window(nullptr, no_adapters);
  talvik::CaptureSettings settings;
  settings.enable_filter_apdu_service_choice = 1;
  settings.enable_filter_apdu_service_choice_unconfirmed = 1;
  settings.enable_filter_apdu_object_type = 1;
  talvik::FrameClassifier classifier(settings, &window.messages());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(classifier.ClassifyFrame(frames[i]));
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
