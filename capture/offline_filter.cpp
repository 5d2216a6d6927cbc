#include "capture/offline_filter.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "capture/file_error_words.h"
#include "capture/link_layer.h"

namespace talvik {
namespace {

// Write errors are looked at now and then, which keeps the loop lean and
// still stops a failing run within a few blocks.
constexpr std::uint64_t kWriteCheckInterval = 1024;

OfflineFilterEnd EndOf(CaptureReadEnd end) {
  switch (end) {
    case CaptureReadEnd::kCut: return OfflineFilterEnd::kTruncated;
    case CaptureReadEnd::kOversized: return OfflineFilterEnd::kOversizedRecord;
    case CaptureReadEnd::kDamaged: return OfflineFilterEnd::kReadError;
    case CaptureReadEnd::kNone:
    case CaptureReadEnd::kClean: break;
  }
  return OfflineFilterEnd::kComplete;
}

}  // namespace

// Without a sink the classifier formats no message text at all, so the
// quiet run pays nothing for them.
OfflineFilterResult FilterCaptureFile(CaptureFileReader& input, CaptureRecordWriter& output,
                                      const CaptureSettings& settings, const OfflineFilterOptions& options) {
  OfflineFilterResult result;
  OfflineFilterCounts& counts = result.counts;
  const int link_type = pcap_datalink(input.handle());
  const std::optional<LinkLayer> link = LinkLayerOf(link_type);
  if (!link) {
    result.end = OfflineFilterEnd::kReadError;
    result.error = "link type " + LinkTypeWords(link_type) + " cannot be classified";
    return result;
  }
  FrameStep step(settings, options.sink, *link);
  step.set_nanosecond_stamps(input.precision() == PCAP_TSTAMP_PRECISION_NANO);
  for (FrameObserver* observer : options.observers) step.AddObserver(observer);

  const pcap_pkthdr* header = nullptr;
  const std::uint8_t* frame = nullptr;
  while (input.Next(header, frame)) {
    if (step.Step(*header, frame)) {
      output.Write(*header, frame);
      step.Written();
    }

    const std::uint64_t frames_read = step.counts().frames_seen;
    if ((frames_read & (kWriteCheckInterval - 1)) == 0) {
      if (output.failed()) break;
      if (options.stop_requested != nullptr && *options.stop_requested != 0) {
        result.end = OfflineFilterEnd::kStopped;
        break;
      }
      if (options.progress && (frames_read & (kProgressInterval - 1)) == 0) {
        options.progress(step.counts(), input.position());
      }
    }
  }
  counts = step.counts();
  result.input_size = input.size();
  result.input_position = input.position();
  if (result.end == OfflineFilterEnd::kComplete && !output.failed() && input.end() != CaptureReadEnd::kNone) {
    result.end = EndOf(input.end());
    result.input_position = input.end_position();
    result.error = input.end_text();
    if (result.end == OfflineFilterEnd::kOversizedRecord) {
      result.error = "record " + std::to_string(counts.frames_seen + 1) + ": " + result.error;
    }
  }

  // Everything kept so far goes to the file, also after a cut-off input.
  if (!output.Flush()) {
    result.end = OfflineFilterEnd::kWriteError;
    result.error = FileErrorWords(output.error_number() != 0 ? output.error_number() : EIO);
  }
  if (options.progress) options.progress(counts, result.input_position);
  return result;
}

}  // namespace talvik
