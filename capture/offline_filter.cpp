#include "capture/offline_filter.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "bacnet/capture_time.h"
#include "bacnet/link_layer.h"
#include "capture/recorded_frames.h"
#include "capture_files/file_error_words.h"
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

// --read's job in the recorded frames' loop: each frame through the step,
// the kept ones to the output; now and then a look at the output, the stop
// flag and the progress.
struct FilterJob {
  static constexpr std::uint64_t kCheckInterval = kWriteCheckInterval;

  CaptureFileReader& input;
  CaptureRecordWriter& output;
  FrameStep& step;
  const OfflineFilterOptions& options;
  OfflineFilterResult& result;
  int precision;  // the output's
  bool convert_stamps;
  bool refused = false;  // the file's own link type cannot be read or written
  // The span of the input's stamps, for a warning when inputs come out of order.
  std::optional<timeval> first_stamp;
  timeval last_stamp{};

  LinkTypeChoice LinkType(int link_type, bool first) {
    if (first && !LinkLayerOf(link_type)) {
      result.end = OfflineFilterEnd::kReadError;
      result.error = "link type " + LinkTypeWords(link_type) + " cannot be classified";
      refused = true;
      return LinkTypeChoice::kStop;
    }
    // A later input of several may bring another link type than the output's.
    if (!SwitchLinkType(link_type, step, output, step.frames_seen() + 1, result)) {
      refused = first;
      return LinkTypeChoice::kStop;
    }
    if (first) step.set_nanosecond_stamps(input.precision() == PCAP_TSTAMP_PRECISION_NANO);
    return LinkTypeChoice::kRead;
  }

  void Frame(const pcap_pkthdr& header, const std::uint8_t* frame) {
    if (!first_stamp) [[unlikely]] first_stamp = header.ts;
    last_stamp = header.ts;
    if (!step.Step(header, frame)) return;
    if (convert_stamps) {
      output.Write(StampedAs(header, precision), frame);
    } else {
      output.Write(header, frame);
    }
    step.Written();
  }

  bool GoOn(std::uint64_t frames_read) {
    if (output.failed()) return false;
    if (options.stop_requested != nullptr && *options.stop_requested != 0) {
      result.end = OfflineFilterEnd::kStopped;
      return false;
    }
    if (options.progress && (frames_read & (kProgressInterval - 1)) == 0) {
      options.progress(step.counts(), input.position());
    }
    return true;
  }
};

// How the reading ended, once the loop is done: a stop, or the input's own
// end (cut, damaged, oversized) when nothing else ended it first.
void NoteEnd(const CaptureFileReader& input, const CaptureRecordWriter& output, const OfflineFilterOptions& options,
             OfflineFilterResult& result) {
  // A stop that interrupted a stalled read ends the reading as well.
  if (options.stop_requested != nullptr && *options.stop_requested != 0) result.end = OfflineFilterEnd::kStopped;
  result.input_size = input.size();
  result.input_position = input.position();
  if (result.end == OfflineFilterEnd::kComplete && !output.failed() && input.end() != CaptureReadEnd::kNone) {
    result.end = EndOf(input.end());
    result.input_position = input.end_position();
    result.error = input.end_text();
    if (result.end == OfflineFilterEnd::kOversizedRecord) {
      result.error = "record " + std::to_string(result.counts.frames_seen + 1) + ": " + result.error;
    }
  }
}

// The job of the device-address pass: every I-Am of a listed device teaches
// the filter its address; frames of a link type it cannot read are left out.
struct LearnJob {
  static constexpr std::uint64_t kCheckInterval = kProgressInterval;

  DeviceFilter& devices;
  std::optional<LinkLayer> link;

  LinkTypeChoice LinkType(int link_type, bool /*first*/) {
    link = LinkLayerOf(link_type);
    return link ? LinkTypeChoice::kRead : LinkTypeChoice::kSkip;
  }
  void Frame(const pcap_pkthdr& header, const std::uint8_t* frame) {
    if (devices.Learn(DecodeFrame({frame, header.caplen}, *link))) {
      DebugLogText("Warn. " + DeviceTableFullWords(devices.capacity()));
    }
  }
  bool GoOn(std::uint64_t /*frames*/) { return true; }
};

}  // namespace

OfflineFilterResult FilterCaptureFile(CaptureFileReader& input, CaptureRecordWriter& output, FrameStep& step,
                                      const OfflineFilterOptions& options) {
  OfflineFilterResult result;
  const int precision = options.output_precision.value_or(input.precision());
  FilterJob job{input, output, step, options, result, precision, precision != input.precision()};
  ReadRecordedFrames(input, job, step.frames_seen());
  if (job.refused) return result;
  result.counts = step.counts();
  if (job.first_stamp) {
    const bool nanoseconds = input.precision() == PCAP_TSTAMP_PRECISION_NANO;
    result.first_time_us = CaptureTimeMicroseconds(*job.first_stamp, nanoseconds);
    result.last_time_us = CaptureTimeMicroseconds(job.last_stamp, nanoseconds);
  }
  NoteEnd(input, output, options, result);

  // Everything kept so far goes to the file, also after a cut-off input.
  if (!output.Flush()) {
    result.end = OfflineFilterEnd::kWriteError;
    result.error = FileErrorWords(output.error_number() != 0 ? output.error_number() : EIO);
  }
  if (options.progress) options.progress(result.counts, result.input_position);
  return result;
}

bool LearnDeviceAddresses(const std::string& path, DeviceFilter& devices) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  CaptureFileReader input;
  if (!input.Open(fd)) return false;
  LearnJob job{devices, std::nullopt};
  ReadRecordedFrames(input, job);
  return true;
}

}  // namespace talvik
