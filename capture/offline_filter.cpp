#include "capture/offline_filter.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "capture/answer_pairing.h"
#include "capture/capture_file_writer.h"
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

// The loop, once with and once without per-frame messages, so the quiet run
// pays nothing for them.
template <bool kWithMessages>
OfflineFilterResult Filter(CaptureFileReader& input, CaptureRecordWriter& output, const CaptureSettings& settings,
                           const OfflineFilterOptions& options) {
  OfflineFilterResult result;
  OfflineFilterCounts& counts = result.counts;
  const int link_type = pcap_datalink(input.handle());
  const std::optional<LinkLayer> link = LinkLayerOf(link_type);
  if (!link) {
    result.end = OfflineFilterEnd::kReadError;
    result.error = "link type " + LinkTypeWords(link_type) + " cannot be classified";
    return result;
  }
  FrameClassifier classifier(settings, options.sink, *link);
  AnswerPairing pairing;
  pairing.set_nanosecond_stamps(input.precision() == PCAP_TSTAMP_PRECISION_NANO);
  classifier.set_pairing(&pairing);

  const pcap_pkthdr* header = nullptr;
  const std::uint8_t* frame = nullptr;
  while (input.Next(header, frame)) {
    ++counts.frames_read;
    Verdict verdict;
    if constexpr (kWithMessages) {
      classifier.ClassifyFrame(*header, frame);
      verdict = classifier.last_verdict();
    } else {
      const std::span<const std::uint8_t> octets{frame, header->caplen};
      verdict = pairing.Pair(settings, DecideFrame(settings, octets, *link), octets, *link, header->ts).verdict;
    }
    ++counts.verdicts[static_cast<std::size_t>(verdict)];
    if (VerdictKeeps(verdict)) {
      output.Write(*header, frame);
      ++counts.frames_kept;
    }

    if ((counts.frames_read & (kWriteCheckInterval - 1)) == 0) {
      if (output.failed()) break;
      if (options.stop_requested != nullptr && *options.stop_requested != 0) {
        result.end = OfflineFilterEnd::kStopped;
        break;
      }
      if (options.progress && (counts.frames_read & (kProgressInterval - 1)) == 0) {
        options.progress(counts, input.position());
      }
    }
  }
  counts.transactions_evicted = pairing.evicted();
  result.input_size = input.size();
  result.input_position = input.position();
  if (result.end == OfflineFilterEnd::kComplete && !output.failed() && input.end() != CaptureReadEnd::kNone) {
    result.end = EndOf(input.end());
    result.input_position = input.end_position();
    result.error = input.end_text();
    if (result.end == OfflineFilterEnd::kOversizedRecord) {
      result.error = "record " + std::to_string(counts.frames_read + 1) + ": " + result.error;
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

}  // namespace

OfflineFilterResult FilterCaptureFile(CaptureFileReader& input, CaptureRecordWriter& output,
                                      const CaptureSettings& settings,
                                      const OfflineFilterOptions& options) {
  if (options.sink != nullptr) return Filter<true>(input, output, settings, options);
  return Filter<false>(input, output, settings, options);
}

}  // namespace talvik
