#include "capture/offline_filter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "capture/capture_file_writer.h"
#include "capture/link_layer.h"

namespace talvik {
namespace {

// Classic pcap: a 24-octet file header, then a 16-octet header per record.
constexpr std::uint64_t kClassicFileHeaderBytes = 24;
constexpr std::uint64_t kClassicRecordHeaderBytes = 16;
constexpr int kClassicMajorVersion = 2;

// Write errors show in the stream's error flag; looking at it now and then
// keeps the loop lean and still stops a failing run within a few frames.
constexpr std::uint64_t kWriteCheckInterval = 1024;

std::uint64_t StreamPosition(FILE* stream) {
  if (stream == nullptr) return 0;
  const off_t position = ftello(stream);
  return position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

struct ReaderBookkeeping {
  FILE* stream = nullptr;
  std::uint64_t size = 0;  // 0 when not a regular file
  bool classic = false;
  // Octets the classic records account for so far.
  std::uint64_t accounted = kClassicFileHeaderBytes;
  // A record longer than the file's snapshot length is cut by the library,
  // which then hides how many octets it skipped.
  bool saw_cut_record = false;
};

ReaderBookkeeping Inspect(pcap_t* reader) {
  ReaderBookkeeping book;
  book.stream = pcap_file(reader);
  if (book.stream != nullptr) {
    struct stat info {};
    if (fstat(fileno(book.stream), &info) == 0 && S_ISREG(info.st_mode)) {
      book.size = static_cast<std::uint64_t>(info.st_size);
    }
  }
  book.classic = pcap_major_version(reader) == kClassicMajorVersion;
  return book;
}

bool WriteFailed(pcap_dumper_t* dumper) { return ferror(pcap_dump_file(dumper)) != 0; }

// The loop, once with and once without per-frame messages, so the quiet run
// pays nothing for them.
template <bool kWithMessages>
OfflineFilterResult Filter(pcap_t* reader, pcap_dumper_t* dumper, const CaptureSettings& settings,
                           const OfflineFilterOptions& options) {
  OfflineFilterResult result;
  OfflineFilterCounts& counts = result.counts;
  const std::optional<LinkLayer> link = LinkLayerOf(pcap_datalink(reader));
  if (!link) {
    result.end = OfflineFilterEnd::kReadError;
    result.error = "link type " + LinkTypeWords(pcap_datalink(reader)) + " cannot be classified";
    return result;
  }
  ReaderBookkeeping book = Inspect(reader);
  const auto snapshot = static_cast<bpf_u_int32>(pcap_snapshot(reader));
  FrameClassifier classifier(settings, options.sink, *link);
  u_char* const dump_target = reinterpret_cast<u_char*>(dumper);

  int status = 0;
  pcap_pkthdr* header = nullptr;
  const u_char* frame = nullptr;
  while ((status = pcap_next_ex(reader, &header, &frame)) == 1) {
    ++counts.frames_read;
    book.accounted += kClassicRecordHeaderBytes + header->caplen;
    book.saw_cut_record |= header->caplen >= snapshot;

    Verdict verdict;
    if constexpr (kWithMessages) {
      classifier.ClassifyFrame(*header, frame);
      verdict = classifier.last_verdict();
    } else {
      verdict = ClassifyFrameOctets(settings, {frame, header->caplen}, *link);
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
        options.progress(counts, StreamPosition(book.stream));
      }
    }
  }
  result.input_position = StreamPosition(book.stream);
  result.input_size = book.size;

  if (result.end == OfflineFilterEnd::kComplete) {
    if (status == PCAP_ERROR) {
      result.error = pcap_geterr(reader);
      // A read that ran into the end of the file stopped inside a record.
      const bool at_end = book.stream != nullptr && std::feof(book.stream) != 0;
      result.end = at_end ? OfflineFilterEnd::kTruncated : OfflineFilterEnd::kReadError;
      // Where the bad record starts, where the file's layout tells it.
      if (book.classic && !book.saw_cut_record) result.input_position = book.accounted;
    } else if (book.classic && book.size != 0 && !book.saw_cut_record &&
               book.accounted != book.size) {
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

OfflineFilterResult FilterCaptureFile(pcap_t* reader, pcap_dumper_t* dumper,
                                      const CaptureSettings& settings,
                                      const OfflineFilterOptions& options) {
  if (options.sink != nullptr) return Filter<true>(reader, dumper, settings, options);
  return Filter<false>(reader, dumper, settings, options);
}

}  // namespace talvik
