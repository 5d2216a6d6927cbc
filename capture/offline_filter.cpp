#include "capture/offline_filter.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "capture/answer_pairing.h"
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

// Frame `number` and those after it have `link_type`: the classifier reads
// it, the output describes it. False with the run's end set when either cannot.
bool SwitchLinkType(int link_type, FrameClassifier& classifier, CaptureRecordWriter& output, std::uint64_t number,
                    OfflineFilterResult& result) {
  const std::optional<LinkLayer> layer = LinkLayerOf(link_type);
  std::string problem;
  if (!layer) {
    problem = ", which cannot be classified";
  } else if (!output.SetLinkType(link_type)) {
    problem = ", and the classic pcap output holds one link type only (pcapng holds several)";
  }
  if (problem.empty()) {
    classifier.set_link_layer(*layer);
    return true;
  }
  result.end = OfflineFilterEnd::kReadError;
  result.error = "frame " + std::to_string(number) + " has link type " + LinkTypeWords(link_type) + problem;
  return false;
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
  FrameClassifier classifier(settings, options.sink, *link);
  AnswerPairing pairing;
  pairing.set_nanosecond_stamps(input.precision() == PCAP_TSTAMP_PRECISION_NANO);
  classifier.set_pairing(&pairing);

  const pcap_pkthdr* header = nullptr;
  const std::uint8_t* frame = nullptr;
  int record_link_type = link_type;
  while (input.Next(header, frame)) {
    // pcapng: each frame has its interface's link type.
    if (input.record_link_type() != record_link_type) [[unlikely]] {
      record_link_type = input.record_link_type();
      if (!SwitchLinkType(record_link_type, classifier, output, counts.frames_read + 1, result)) break;
    }
    ++counts.frames_read;
    const bool keep = classifier.ClassifyFrame(*header, frame);
    ++counts.verdicts[static_cast<std::size_t>(classifier.last_verdict())];
    if (keep) {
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

}  // namespace talvik
