// A monitoring run: Start opens the adapter and the output file, every tick
// of the 500 ms drain timer classifies what the adapter queued and writes the
// kept frames, Stop closes both and reports the count. The window, the
// headless program and the tests all drive it through these entry points.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bacnet/mstp_receiver.h"
#include "filtering/capture_settings.h"
#include "capture_files/capture_sink.h"
#include "filtering/frame_classifier.h"
#include "filtering/frame_step.h"
#include "diag/message_list.h"

namespace talvik {

// Whoever shows the run: control states and the drain timer.
class RunView {
 public:
  virtual ~RunView() = default;
  // Browse, the output path box, Create a Filter and the adapter list:
  // disabled during a run.
  virtual void SetRunControlsEnabled(bool enabled) = 0;
  // Caption of the Start/Stop button: "Start" or "Stop".
  virtual void SetStartStopCaption(const std::string& caption) = 0;
  virtual void StartDrainTimer(int period_ms) = 0;
  virtual void StopDrainTimer() = 0;
};

inline constexpr int kSnapshotLength = 1518;
inline constexpr int kReadTimeoutMs = 1;
// The kernel hands frames over in blocks, a block once it is full or this
// old. A block per millisecond would use the whole buffer up within a tick
// at modest rates; reads do not block, so this only delays the newest frames
// until a later tick.
inline constexpr int kBlockTimeoutMs = 20;
inline constexpr int kDrainPeriodMs = 500;
// Room in the kernel for the frames of more than one drain period at a few
// hundred thousand small frames a second.
inline constexpr int kCaptureBufferBytes = 64 * 1024 * 1024;
// A tick stops taking frames after this long even under steady traffic, so
// the window stays usable; the rest waits in the kernel buffer.
inline constexpr int kMaxTickWorkMs = 400;

// Counts of the run in progress or the last one: the frames the library
// handed over, and those lost before Talvik saw them.
struct RunStatistics : FrameCounts {
  std::uint64_t kernel_drops = 0;     // pcap_stats' ps_drop at the last tick
  std::uint64_t interface_drops = 0;  // pcap_stats' ps_ifdrop

  // A serial port's run: what the MS/TP receive rules made of its octets.
  bool serial = false;
  MstpReceiveCounts mstp;

  // Frames lost before Talvik saw them, by the kernel or the adapter.
  std::uint64_t drops() const { return kernel_drops + interface_drops; }
};

// Why a run could not start or ended early, in parts, for callers that put
// it in their own words (the terminal program); the window shows the texts
// of failure_reason().
enum class RunFailureKind {
  kNone,
  kNoDevice,      // no adapter chosen
  kDeviceOpen,    // the adapter could not be opened (open_status says why)
  kLinkType,      // it does not deliver frames the classifier reads
  kFilter,        // the capture filter was refused
  kOutputInUse,   // another capture holds the output file
  kOutputOpen,    // the output file could not be created
  kOutputWrite,   // writing or flushing failed, or the file was deleted
  kCaptureRead,   // reading the adapter failed during the run (it went away)
  kOutputReserve,      // the file system's free space reached the reserve
  kReserveTooLarge,    // the reserve is larger than the file system: nothing to start
  kOutputClosed,       // the reader of standard output went away: an ordinary end
  kNextFileOpen,       // a rotation could not make the next file; the files before it stay
  kPortOpen,           // the serial port could not be opened or set (reason says why and what to do)
};

struct RunFailure {
  RunFailureKind kind = RunFailureKind::kNone;
  std::string device;
  std::string path;
  std::string reason;      // the system's or the capture library's words
  int open_status = 0;     // pcap_activate's status, for kDeviceOpen
  bool filter_compiled = false;      // for kFilter: it compiled, and the adapter refused it
  std::uint64_t frames_in_file = 0;  // for a run that ended early
  bool file_deleted = false;         // nothing of the output remains
  // For the reserve kinds: the reserve, the free space seen and the file system's size.
  std::uint64_t reserve_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t file_system_bytes = 0;
};

class MonitoringRun {
 public:
  MonitoringRun(CaptureSettings& settings, MessageList& messages, RunView* view);
  ~MonitoringRun();  // flushes and closes whatever is still open
  MonitoringRun(const MonitoringRun&) = delete;
  MonitoringRun& operator=(const MonitoringRun&) = delete;

  void OnStartStop();   // Start when idle, Stop when monitoring
  int DrainCapture();   // one tick of the drain timer
  void ShutdownCapture();  // Exit/Quit: close file and adapter, no report

  bool monitoring() const;
  std::int32_t saved_packets() const;
  const std::string& output_path() const;
  void set_output_path(std::string path);
  // The kernel's capture buffer for the next Start (kCaptureBufferBytes
  // unless set); a bigger one rides out longer bursts. The library takes at
  // most INT_MAX bytes; more is cut to that.
  void set_capture_buffer_bytes(std::int64_t bytes);
  // The baud rate of a serial port named as the device (a path: an MS/TP
  // capture, capture/serial_capture.h) for the next Start.
  void set_serial_baud(int baud);
  RunStatistics statistics() const;
  // The open adapter's descriptor, readable when frames wait (poll/epoll);
  // -1 outside a run.
  int selectable_fd() const;

  // Why the last Start failed, or why the last run was stopped by an error
  // of the output file or the adapter; empty when it went well.
  const std::string& failure_reason() const;
  const RunFailure& failure() const;
  // Failures and the saved count are shown in message boxes (the window);
  // a caller that tells them in its own words turns this off.
  void set_show_boxes(bool show);
  // A last line for the saved-count box at Stop ("3 findings"); nothing is
  // added while it gives "".
  void set_summary_note(std::function<std::string()> note);
  // The capture filter handed to the kernel at the last Start ("" admits
  // every frame; "udp port N" while the port filter is on).
  const std::string& capture_filter() const;

  // Stop taking frames once this many were kept (tcpdump's -c): the frame
  // that reaches it is the last one written; 0: no limit.
  void set_keep_limit(std::uint64_t frames);
  bool keep_limit_reached() const;

  // Rotation, ring, reserve and standard output for the next Start; the
  // path stays output_path(). The window keeps the defaults: one file.
  void set_sink_options(const SinkOptions& options);
  // The output of the run in progress or the last one: current file and its
  // size, the files written.
  const CaptureSink& output() const;
  // Adds one that sees every frame of the runs to come, kept or not (the
  // network health analysis, talvik-capture's --verbose lines); each is told
  // in the order added.
  void add_observer(FrameObserver* observer);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Frames written since the last flush; process-wide and carried from one run
// into the next.
std::uint32_t FramesSinceFlush();
void ResetFramesSinceFlushForTesting();

}  // namespace talvik
