// Filtering a recorded capture file: every frame that the reader hands over
// is classified with the same settings and rules as a live run, and the kept
// frames are written unchanged, time stamps and lengths included.
#pragma once

#include <pcap/pcap.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture_files/capture_file_reader.h"
#include "capture_files/capture_record_writer.h"
#include "filtering/capture_settings.h"
#include "filtering/device_filter.h"
#include "filtering/frame_classifier.h"
#include "filtering/frame_step.h"
#include "diag/message_sink.h"

namespace talvik {

// The counts of a filtered file are the run's frame counts.
using OfflineFilterCounts = FrameCounts;

enum class OfflineFilterEnd {
  kComplete,    // the whole input was read and every kept frame written
  kTruncated,   // the input ends in the middle of a record; frames before it were filtered
  kReadError,   // the input is damaged or could not be read past some frame
  kOversizedRecord,  // a record is longer than the file's snapshot length
  kWriteError,  // the output could not be written
  kStopped,     // the caller asked to stop
};

struct OfflineFilterResult {
  OfflineFilterEnd end = OfflineFilterEnd::kComplete;
  OfflineFilterCounts counts;
  // Where the reading stopped (for a cut or damaged classic pcap file: where
  // the bad record starts) and how big the input is, in bytes; the size
  // is 0 when the input is not a regular file (a pipe).
  std::uint64_t input_position = 0;
  std::uint64_t input_size = 0;
  // The library's or the system's words for a read or write error.
  std::string error;
  // The capture times of this input's first and last frames, in microseconds
  // since the epoch; none without frames.
  std::optional<std::int64_t> first_time_us;
  std::optional<std::int64_t> last_time_us;
};

struct OfflineFilterOptions {
  // Called every kProgressInterval frames and once at the end.
  std::function<void(const OfflineFilterCounts& counts, std::uint64_t input_position)> progress;
  // Set asynchronously (a signal handler) to stop after the current frame.
  const volatile std::sig_atomic_t* stop_requested = nullptr;
  // The time-stamp precision the output was begun with, when it may differ
  // from this input's (a later file of several): stamps are converted to it.
  std::optional<int> output_precision;
};

inline constexpr std::uint64_t kProgressInterval = 1 << 16;

// Reads every frame of `input` (a link type the classifier cannot read ends
// the run at once as kReadError), takes it through `step` (made with the
// run's settings, message sink and observers; several inputs read as one
// stream share one step, so pairing, analysis and counts go on) and writes
// the kept frames to `output`, which is flushed at the end but not closed; a
// write error (full disk, file size limit) ends the run as kWriteError. A
// cut-off or damaged input ends the run where the damage starts, after the
// frames before it. The result's counts are the step's, all inputs so far.
OfflineFilterResult FilterCaptureFile(CaptureFileReader& input, CaptureRecordWriter& output, FrameStep& step,
                                      const OfflineFilterOptions& options = {});

// The first pass of a device-filtered read: reads the capture file at `path`
// to its end (or its first damage) and learns into `devices` (the step's,
// already configured by it) the address of every listed device that sends an
// I-Am in it. Called for each input in turn, it learns over all of them.
// False when the file cannot be opened or read as a capture.
bool LearnDeviceAddresses(const std::string& path, DeviceFilter& devices);

}  // namespace talvik
