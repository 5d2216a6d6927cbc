// The analysis of recorded files the Devices window starts: every frame of
// every readable file into one analysis, the files that could not be read
// whole named, and a cancel that ends it.
#include "capture/file_analysis.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/analysis_report.h"
#include "capture/offline_filter.h"
#include "capture_files/capture_file_reader.h"
#include "capture_files/capture_sink.h"
#include "filtering/capture_settings.h"
#include "filtering/frame_step.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

// The same file analysed the way --read --report does: through the per-frame
// step and the one loop of offline_filter, into /dev/null.
std::string ReadReport(const std::vector<std::string>& paths) {
  const CaptureSettings settings;
  NetworkAnalysis analysis;
  FrameStep step(settings, nullptr);
  step.AddObserver(&analysis);
  for (const std::string& path : paths) {
    CaptureFileReader reader;
    EXPECT_TRUE(reader.Open(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    CaptureSink sink;
    SinkOptions options;
    options.path = "/dev/null";
    EXPECT_TRUE(sink.Open(reader.handle(), options));
    EXPECT_EQ(FilterCaptureFile(reader, sink.records(), step).end, OfflineFilterEnd::kComplete);
    sink.Close();
  }
  return ReportJson(analysis.Report());
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The recorded capture's frames three times over in one classic pcap file
// (5028 frames): the reading looks at the cancel flag and the clock every
// 4096 frames of a file.
std::string ThreeTimesOver(const test::TempDir& dir) {
  constexpr std::size_t kFileHeaderBytes = 24;
  const std::string peers = Contents(test::RecordedCapture().string());
  const std::string path = (dir / "three.pcap").string();
  std::ofstream(path, std::ios::binary) << peers << peers.substr(kFileHeaderBytes) << peers.substr(kFileHeaderBytes);
  return path;
}

TEST(FileAnalysis, ReadsEveryFileIntoOneAnalysisAsTheReadDoes) {
  const test::TempDir dir;
  const std::string peers = test::RecordedCapture().string();
  const std::string three = ThreeTimesOver(dir);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  FileAnalysisOptions options;
  options.progress_period = {};
  options.progress = [&progress](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
  const FileAnalysisResult result = AnalyseCaptureFiles({peers, three}, options);
  EXPECT_FALSE(result.cancelled);
  EXPECT_TRUE(result.failures.empty());
  EXPECT_EQ(ReportJson(result.report), ReadReport({peers, three}));
  EXPECT_GT(result.report.stations.size(), 0u);
  // Once, after frame 4096 of the second file: the octets of the first and
  // most of the second, of both.
  ASSERT_EQ(progress.size(), 1u);
  const std::uint64_t size = std::filesystem::file_size(peers);
  const std::uint64_t total = size + std::filesystem::file_size(three);
  EXPECT_EQ(progress.front().second, total);
  EXPECT_GT(progress.front().first, 2 * size);
  EXPECT_LT(progress.front().first, total);
}

TEST(FileAnalysis, NamesTheFilesItCouldNotReadWholeAndReadsTheRest) {
  const test::TempDir dir;
  const std::string peers = test::RecordedCapture().string();
  const std::string text = (dir / "notes.pcap").string();
  std::ofstream(text) << "not a capture\n";
  // The first 2000 octets: the file header and a few whole records, then a cut.
  const std::string cut = (dir / "cut.pcap").string();
  std::ofstream(cut, std::ios::binary) << Contents(peers).substr(0, 2000);
  const FileAnalysisResult result =
      AnalyseCaptureFiles({(dir / "missing.pcap").string(), text, cut, peers}, FileAnalysisOptions{});
  EXPECT_FALSE(result.cancelled);
  ASSERT_EQ(result.failures.size(), 3u);
  EXPECT_EQ(result.failures[0].file_name, "missing.pcap");
  EXPECT_TRUE(result.failures[0].problem.starts_with("cannot open: ")) << result.failures[0].problem;
  EXPECT_EQ(result.failures[1].file_name, "notes.pcap");
  EXPECT_EQ(result.failures[1].problem, "not a pcap or pcapng capture file");
  EXPECT_EQ(result.failures[2].file_name, "cut.pcap");
  EXPECT_TRUE(result.failures[2].problem.starts_with("read up to byte ")) << result.failures[2].problem;
  // The cut file's whole records count, then the whole file.
  EXPECT_NE(ReportJson(result.report), ReadReport({peers}));
  EXPECT_GT(result.report.stations.size(), 0u);
}

TEST(FileAnalysis, ACancelEndsTheReadingWithoutAReport) {
  const test::TempDir dir;
  const std::string peers = test::RecordedCapture().string();
  const std::atomic<bool> cancel{true};
  FileAnalysisOptions options;
  options.cancel = &cancel;
  const FileAnalysisResult result = AnalyseCaptureFiles({peers, ThreeTimesOver(dir)}, options);
  EXPECT_TRUE(result.cancelled);
  EXPECT_TRUE(result.report.stations.empty());
  // A file shorter than the first look at the flag is read whole.
  const FileAnalysisResult short_one = AnalyseCaptureFiles({peers}, options);
  EXPECT_FALSE(short_one.cancelled);
  EXPECT_FALSE(short_one.report.stations.empty());
}

}  // namespace
}  // namespace talvik
