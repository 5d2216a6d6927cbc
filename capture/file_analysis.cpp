#include "capture/file_analysis.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "bacnet/link_layer.h"
#include "capture/recorded_frames.h"
#include "capture_files/capture_file_reader.h"
#include "capture_files/file_error_words.h"
#include "filtering/capture_settings.h"
#include "filtering/frame_step.h"

namespace talvik {
namespace {

using Clock = std::chrono::steady_clock;

// How often the reading looks at the cancel flag and the clock.
constexpr std::uint64_t kFramesBetweenChecks = 4096;

std::uint64_t TotalSize(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) total += size;
  }
  return total;
}

std::string FileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One file's job in the recorded frames' loop: every frame through a step
// that only feeds the analysis.
struct AnalysisJob {
  static constexpr std::uint64_t kCheckInterval = kFramesBetweenChecks;

  const CaptureFileReader& reader;
  FrameStep& step;
  const FileAnalysisOptions& options;
  std::uint64_t done;  // octets of the files before this one
  std::uint64_t total;
  Clock::time_point& last_told;
  std::optional<std::string> refused;  // the file's own link type cannot be read
  bool cancelled = false;

  LinkTypeChoice LinkType(int link_type, bool first) {
    const std::optional<LinkLayer> link = LinkLayerOf(link_type);
    if (link) {
      step.set_link_layer(*link);
      return LinkTypeChoice::kRead;
    }
    if (!first) return LinkTypeChoice::kSkip;
    refused = "link type " + LinkTypeWords(link_type) + " cannot be read";
    return LinkTypeChoice::kStop;
  }
  void Frame(const pcap_pkthdr& header, const std::uint8_t* frame) { step.Step(header, frame); }
  bool GoOn(std::uint64_t /*frames*/) {
    if (options.cancel != nullptr && *options.cancel) {
      cancelled = true;
      return false;
    }
    const auto now = Clock::now();
    if (total > 0 && now - last_told >= options.progress_period) {
      last_told = now;
      if (options.progress) options.progress(done + reader.position(), total);
    }
    return true;
  }
};

}  // namespace

FileAnalysisResult AnalyseCaptureFiles(const std::vector<std::string>& paths, const FileAnalysisOptions& options) {
  FileAnalysisResult result;
  NetworkAnalysis analysis;
  // Every frame goes to the analysis whatever the classifier decides.
  const CaptureSettings settings;
  const std::uint64_t total = TotalSize(paths);
  std::uint64_t done = 0;
  auto last_told = Clock::now();
  for (const std::string& path : paths) {
    const std::string name = FileName(path);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      result.failures.push_back({name, "cannot open: " + FileErrorWords(errno)});
      continue;
    }
    CaptureFileReader reader;
    if (!reader.Open(fd)) {
      result.failures.push_back({name, "not a pcap or pcapng capture file"});
      continue;
    }
    FrameStep step(settings, nullptr);
    step.set_nanosecond_stamps(reader.precision() == PCAP_TSTAMP_PRECISION_NANO);
    step.AddObserver(&analysis);
    AnalysisJob job{reader, step, options, done, total, last_told, std::nullopt};
    ReadRecordedFrames(reader, job);
    if (job.refused) {
      result.failures.push_back({name, *job.refused});
      continue;
    }
    if (job.cancelled) {
      result.cancelled = true;
      return result;
    }
    if (reader.end() != CaptureReadEnd::kClean && reader.end() != CaptureReadEnd::kNone) {
      result.failures.push_back({name, "read up to byte " + std::to_string(reader.end_position()) + " only (" +
                                           reader.end_text() + ")"});
    }
    done += reader.size();
  }
  result.report = analysis.Report();
  return result;
}

}  // namespace talvik
