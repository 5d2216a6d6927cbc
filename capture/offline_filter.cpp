#include "capture/offline_filter.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "bacnet/capture_time.h"
#include "capture_files/file_error_words.h"
#include "bacnet/link_layer.h"
#include "diag/logs.h"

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

// The record header with its fraction of a second in the other precision.
pcap_pkthdr StampedAs(const pcap_pkthdr& header, int precision) {
  pcap_pkthdr converted = header;
  if (precision == PCAP_TSTAMP_PRECISION_NANO) {
    converted.ts.tv_usec = header.ts.tv_usec * 1000;
  } else {
    converted.ts.tv_usec = header.ts.tv_usec / 1000;
  }
  return converted;
}

// Frame `number` and those after it have `link_type`: the classifier reads
// it, the output describes it. False with the run's end set when either cannot.
bool SwitchLinkType(int link_type, FrameStep& step, CaptureRecordWriter& output, std::uint64_t number,
                    OfflineFilterResult& result) {
  const std::optional<LinkLayer> layer = LinkLayerOf(link_type);
  std::string problem;
  if (!layer) {
    problem = ", which cannot be classified";
  } else if (!output.SetLinkType(link_type)) {
    problem = ", and the classic pcap output holds one link type only (pcapng holds several)";
  }
  if (problem.empty()) {
    step.set_link_layer(*layer);
    return true;
  }
  result.end = OfflineFilterEnd::kReadError;
  result.error = "frame " + std::to_string(number) + " has link type " + LinkTypeWords(link_type) + problem;
  return false;
}

}  // namespace

OfflineFilterResult FilterCaptureFile(CaptureFileReader& input, CaptureRecordWriter& output, FrameStep& step,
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
  // A later input of several may bring another link type than the output's.
  if (!SwitchLinkType(link_type, step, output, step.frames_seen() + 1, result)) return result;
  step.set_nanosecond_stamps(input.precision() == PCAP_TSTAMP_PRECISION_NANO);

  const int precision = options.output_precision.value_or(input.precision());
  const bool convert_stamps = precision != input.precision();

  const pcap_pkthdr* header = nullptr;
  const std::uint8_t* frame = nullptr;
  int record_link_type = link_type;
  std::optional<timeval> first_stamp;
  timeval last_stamp{};
  while (input.Next(header, frame)) {
    if (!first_stamp) [[unlikely]] first_stamp = header->ts;
    last_stamp = header->ts;
    // pcapng: each frame has its interface's link type.
    if (input.record_link_type() != record_link_type) [[unlikely]] {
      record_link_type = input.record_link_type();
      if (!SwitchLinkType(record_link_type, step, output, step.frames_seen() + 1, result)) break;
    }
    if (step.Step(*header, frame)) {
      if (convert_stamps) {
        output.Write(StampedAs(*header, precision), frame);
      } else {
        output.Write(*header, frame);
      }
      step.Written();
    }

    const std::uint64_t frames_read = step.frames_seen();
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
  // A stop that interrupted a stalled read ends the reading as well.
  if (options.stop_requested != nullptr && *options.stop_requested != 0) result.end = OfflineFilterEnd::kStopped;
  counts = step.counts();
  if (first_stamp) {
    const bool nanoseconds = input.precision() == PCAP_TSTAMP_PRECISION_NANO;
    result.first_time_us = CaptureTimeMicroseconds(*first_stamp, nanoseconds);
    result.last_time_us = CaptureTimeMicroseconds(last_stamp, nanoseconds);
  }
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

bool LearnDeviceAddresses(const std::string& path, DeviceFilter& devices) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  CaptureFileReader input;
  if (!input.Open(fd)) return false;
  const pcap_pkthdr* header = nullptr;
  const std::uint8_t* frame = nullptr;
  // pcapng: each frame has its interface's link type.
  int record_link_type = pcap_datalink(input.handle());
  std::optional<LinkLayer> link = LinkLayerOf(record_link_type);
  while (input.Next(header, frame)) {
    if (input.record_link_type() != record_link_type) [[unlikely]] {
      record_link_type = input.record_link_type();
      link = LinkLayerOf(record_link_type);
    }
    if (link && devices.Learn(DecodeFrame({frame, header->caplen}, *link))) {
      DebugLogText("Warn. " + DeviceTableFullWords(devices.capacity()));
    }
  }
  return true;
}

}  // namespace talvik
