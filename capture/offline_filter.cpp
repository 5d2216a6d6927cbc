#include "capture/offline_filter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "capture/answer_pairing.h"
#include "capture/capture_file_writer.h"
#include "capture/link_layer.h"

namespace talvik {
namespace {

// Write errors show in the stream's error flag; looking at it now and then
// keeps the loop lean and still stops a failing run within a few frames.
constexpr std::uint64_t kWriteCheckInterval = 1024;

bool WriteFailed(pcap_dumper_t* dumper) { return ferror(pcap_dump_file(dumper)) != 0; }

// Where a classic file's records should have brought the reading, so that a
// cut tail and a record the library shortened can be told.
struct RecordAccounting {
  bool classic = false;
  std::uint64_t record_header = 16;
  std::uint64_t accounted = CaptureFileReader::kFileHeaderBytes;
};

// The loop, once with and once without per-frame messages, so the quiet run
// pays nothing for them.
template <bool kWithMessages>
OfflineFilterResult Filter(const CaptureFileReader& input, pcap_dumper_t* dumper, const CaptureSettings& settings,
                           const OfflineFilterOptions& options) {
  OfflineFilterResult result;
  OfflineFilterCounts& counts = result.counts;
  pcap_t* const reader = input.get();
  const std::optional<LinkLayer> link = LinkLayerOf(pcap_datalink(reader));
  if (!link) {
    result.end = OfflineFilterEnd::kReadError;
    result.error = "link type " + LinkTypeWords(pcap_datalink(reader)) + " cannot be classified";
    return result;
  }
  RecordAccounting book{input.classic(), input.record_header_bytes()};
  const auto snapshot = static_cast<bpf_u_int32>(pcap_snapshot(reader));
  FrameClassifier classifier(settings, options.sink, *link);
  AnswerPairing pairing;
  pairing.set_nanosecond_stamps(input.precision() == PCAP_TSTAMP_PRECISION_NANO);
  classifier.set_pairing(&pairing);
  u_char* const dump_target = reinterpret_cast<u_char*>(dumper);

  int status = 0;
  pcap_pkthdr* header = nullptr;
  const u_char* frame = nullptr;
  while ((status = pcap_next_ex(reader, &header, &frame)) == 1) {
    const std::uint64_t record_start = book.accounted;
    book.accounted += book.record_header + header->caplen;
    // The library shortens a record longer than the snapshot length to that
    // length and skips the rest: a damaged file, refused rather than passed
    // on cut.
    if (book.classic && header->caplen >= snapshot && input.position() > book.accounted) {
      const std::uint64_t length = input.position() - record_start - book.record_header;
      result.end = OfflineFilterEnd::kOversizedRecord;
      result.input_position = record_start;
      result.error = "record " + std::to_string(counts.frames_read + 1) + ": captured length " +
                     std::to_string(length) + " exceeds snapshot length " + std::to_string(snapshot);
      break;
    }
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
      pcap_dump(dump_target, header, frame);
      ++counts.frames_kept;
    }

    if ((counts.frames_read & (kWriteCheckInterval - 1)) == 0) {
      if (WriteFailed(dumper)) {
        result.end = OfflineFilterEnd::kWriteError;
        result.error = FileErrorWords(errno != 0 ? errno : EIO);
        break;
      }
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
  if (result.end != OfflineFilterEnd::kOversizedRecord) result.input_position = input.position();
  result.input_size = input.size();

  if (result.end == OfflineFilterEnd::kComplete) {
    if (status == PCAP_ERROR) {
      result.error = pcap_geterr(reader);
      // A read that ran into the end of the file stopped inside a record.
      result.end = input.at_end() ? OfflineFilterEnd::kTruncated : OfflineFilterEnd::kReadError;
      // Where the bad record starts, where the file's layout tells it.
      if (book.classic) result.input_position = book.accounted;
    } else if (book.classic && input.position() != book.accounted) {
      // The library saw a clean end, but the records do not fill the file:
      // the tail is a record header cut short.
      result.end = OfflineFilterEnd::kTruncated;
      result.input_position = book.accounted;
      result.error = "the last record is incomplete";
    }
  }

  // Everything kept so far goes to the file, also after a cut-off input.
  if (result.end != OfflineFilterEnd::kWriteError &&
      (pcap_dump_flush(dumper) != 0 || WriteFailed(dumper))) {
    result.end = OfflineFilterEnd::kWriteError;
    result.error = FileErrorWords(errno != 0 ? errno : EIO);
  }
  if (options.progress) options.progress(counts, result.input_position);
  return result;
}

}  // namespace

OfflineFilterResult FilterCaptureFile(const CaptureFileReader& input, pcap_dumper_t* dumper,
                                      const CaptureSettings& settings,
                                      const OfflineFilterOptions& options) {
  if (options.sink != nullptr) return Filter<true>(input, dumper, settings, options);
  return Filter<false>(input, dumper, settings, options);
}

}  // namespace talvik
