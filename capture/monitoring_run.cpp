#include "capture/monitoring_run.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "capture/adapter_open_advice.h"
#include "capture_files/capture_sink.h"
#include "bacnet/link_layer.h"
#include "bacnet/mstp_frame.h"
#include "capture/serial_capture.h"
#include "capture_files/pcap_handles.h"
#include "diag/logs.h"
#include "diag/message_box.h"

namespace talvik {
namespace {

// Written frames since the last flush, shared by every run of the process.
std::uint32_t g_frames_since_flush = 0;

// Netmask handed to the filter compiler: 255.255.255.0 as one 32-bit value.
constexpr bpf_u_int32 kFilterNetmask = 0x00FFFFFF;

// The last drain at Stop and Exit waits for the kernel to hand over its
// last, partly filled block of frames (it does so after kBlockTimeoutMs,
// counted in the kernel's clock ticks).
constexpr int kFinalDrainWaitMs = kBlockTimeoutMs + 30;

// How often a run looks whether its output file was deleted under it.
constexpr auto kLinkCheckPeriod = std::chrono::seconds(1);

// The capture filter for the kernel: the port test when it is on, so that
// unrelated traffic does not fill the capture buffer. The classifier applies
// the same test again. On Ethernet it reads through the tags the classifier
// reads through: none, one, or two (the library's `vlan` takes 0x8100,
// 0x88A8 and 0x9100, and each `vlan` moves the tests after it one tag in).
std::string KernelFilterFor(const CaptureSettings& settings, int link_type) {
  if (settings.enable_filter_bacnetip != 0 && settings.enable_filter_bacnetip_port != 0 &&
      settings.filter_bacnetip_port >= 0 && settings.filter_bacnetip_port <= 65535) {
    const std::string port = "udp port " + std::to_string(settings.filter_bacnetip_port);
    if (link_type != DLT_EN10MB) return port;
    return port + " or (vlan and (" + port + " or (vlan and " + port + ")))";
  }
  return "";
}

// Pieces the window's failure texts share.
constexpr const char* kDeviceWords = "Error. The network device ";
constexpr const char* kSelectNewFileWords = "\nPlease Select a new file";
constexpr const char* kStoppedWords = "Error. Monitoring stopped: ";
constexpr const char* kFileWords = "\nFile: ";
constexpr const char* kFileHoldsWords = "\nThe file holds the ";
constexpr const char* kThenStartWords = ", then press Start.";

// What the window tells when the adapter cannot be opened, by the library's
// status code rather than its wording.
std::string OpenFailureWords(const std::string& device, const RunFailure& f) {
  return FilledAdvice(OpenAdviceFor(f.open_status).window, device, "talvik") + "\n\n(" + f.reason + ")";
}

// How a run ends. Each closes the adapter and the output the same way; they
// differ in what comes before and in what is told.
enum class RunEnd {
  kStoppedByUser,  // Stop: the frames still queued are taken, the saved count is shown
  kOutputError,    // the output could not be written, or its reader went away
  kCaptureError,   // the adapter could not be read
  kShutdown,       // Exit/Quit: the frames still queued are taken; only a failure is shown
};

}  // namespace

std::uint32_t FramesSinceFlush() { return g_frames_since_flush; }
void ResetFramesSinceFlushForTesting() { g_frames_since_flush = 0; }

struct MonitoringRun::State {
  State(CaptureSettings& s, MessageList& m, RunView* v) : settings(s), messages(m), view(v), step(s, &m) {}

  CaptureSettings& settings;
  MessageList& messages;
  RunView* view;
  FrameStep step;

  PcapHandle capture;
  // A serial port's run reads its frames here; `capture` is then a handle of
  // link type 165 without an adapter, for the output.
  std::unique_ptr<SerialCapture> serial;
  int serial_baud = kDefaultMstpBaud;
  CaptureSink output;
  SinkOptions sink_options;
  bool monitoring = false;
  std::int32_t saved_packets = 0;
  std::string output_path = "log.pcap";
  RunStatistics statistics;
  std::string failure_reason;
  RunFailure failure;
  bool show_boxes = true;
  std::function<std::string()> summary_note;
  std::string capture_filter;
  std::chrono::steady_clock::time_point next_link_check{};
  int capture_buffer_bytes = kCaptureBufferBytes;
  std::uint64_t keep_limit = 0;

  bool KeepLimitReached() const { return keep_limit != 0 && step.counts().frames_kept >= keep_limit; }

  bool Start();
  // The steps of Start, in order; each records in `failure` why it failed.
  bool ClearForRun();
  bool OpenAdapter(PcapHandle& handle);
  bool OpenSerialPort(PcapHandle& handle);
  int NextFrame(pcap_pkthdr*& header, const u_char*& frame);
  int SelectableFd() const;
  bool ChooseLinkLayer(pcap_t* handle);
  bool SetKernelFilter(pcap_t* handle);
  bool OpenOutput(pcap_t* handle);
  void BeginMonitoring(PcapHandle handle);
  bool Failed(RunFailureKind kind, std::string reason);
  void TellFailure(bool started);
  std::string WindowWords(bool started) const;
  void Finish(RunEnd end, const std::string& capture_error = "");
  void ShowSavedCount();
  int Drain(int wait_ms = kReadTimeoutMs);
  void CloseCapture();
  void UpdateStatistics();
  void NoteOutputFailure();
};

bool MonitoringRun::State::Start() {
  PcapHandle handle;
  const bool ready =
      ClearForRun() &&
      (IsSerialDeviceName(settings.DeviceName)
           ? OpenSerialPort(handle)
           : OpenAdapter(handle) && ChooseLinkLayer(handle.get()) && SetKernelFilter(handle.get())) &&
      OpenOutput(handle.get());
  if (!ready) {
    TellFailure(/*started=*/false);
    return false;
  }
  BeginMonitoring(std::move(handle));
  return true;
}

// Notes why a step of Start failed; always false.
bool MonitoringRun::State::Failed(RunFailureKind kind, std::string reason) {
  failure.kind = kind;
  failure.reason = std::move(reason);
  return false;
}

// A run needs an adapter; the last run's failure, counts and messages go.
bool MonitoringRun::State::ClearForRun() {
  failure_reason.clear();
  if (output_path.empty()) output_path = "log.pcap";
  failure = RunFailure{};
  failure.device = settings.DeviceName;
  failure.path = output_path;
  if (settings.DeviceName.empty()) return Failed(RunFailureKind::kNoDevice, "");
  messages.ClearMessages();
  saved_packets = 0;
  statistics = {};
  step.Reset();
  messages.AddMessage("Connecting to Network device  " + settings.DeviceName);
  CloseCapture();
  return true;
}

// Everything is set before activation, as libpcap wants it.
bool MonitoringRun::State::OpenAdapter(PcapHandle& handle) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  handle.reset(pcap_create(settings.DeviceName.c_str(), errbuf));
  int status = PCAP_ERROR;
  std::string library_text = errbuf;
  if (handle) {
    pcap_set_snaplen(handle.get(), LiveSnapshotLength(settings.DeviceName));
    pcap_set_promisc(handle.get(), 1);
    pcap_set_timeout(handle.get(), kBlockTimeoutMs);
    pcap_set_buffer_size(handle.get(), capture_buffer_bytes);
    // Frames are taken in batches every tick; no need to wake per frame.
    pcap_set_immediate_mode(handle.get(), 0);
    status = pcap_activate(handle.get());
    if (status < 0) {
      library_text = pcap_geterr(handle.get());
      if (library_text.empty()) library_text = pcap_statustostr(status);
    } else if (status > 0) {
      DebugLog("FYI. pcap_activate() warning=[%s] ", pcap_geterr(handle.get()));
    }
    // With the kernel's block ring a blocking read waits for the first frame
    // however long that takes; a tick must never hang on a quiet network, so
    // reads do not block and the drain loop waits the read timeout itself.
    if (status >= 0 && pcap_setnonblock(handle.get(), 1, errbuf) != 0) {
      status = PCAP_ERROR;
      library_text = errbuf;
    }
  }
  if (handle && status >= 0) return true;
  DebugLog("Err #1326. pcap_open() errbuf=[%s] ", library_text.c_str());
  failure.open_status = status;
  return Failed(RunFailureKind::kDeviceOpen, library_text);
}

// A serial port: MS/TP frames of link type 165, no kernel filter.
bool MonitoringRun::State::OpenSerialPort(PcapHandle& handle) {
  serial = std::make_unique<SerialCapture>();
  std::string error;
  if (!serial->Open(settings.DeviceName, serial_baud, error)) {
    serial.reset();
    DebugLog("Err. Opening the serial port [%s]: %s", settings.DeviceName.c_str(), error.c_str());
    return Failed(RunFailureKind::kPortOpen, error);
  }
  handle.reset(pcap_open_dead(DLT_BACNET_MS_TP, static_cast<int>(mstp::kMaxFrameLength)));
  step.set_link_layer(LinkLayer::kMstp);
  capture_filter.clear();
  return true;
}

int MonitoringRun::State::NextFrame(pcap_pkthdr*& header, const u_char*& frame) {
  if (!serial) return pcap_next_ex(capture.get(), &header, &frame);
  const std::uint8_t* octets = nullptr;
  const int result = serial->Next(header, octets);
  frame = octets;
  return result < 0 ? PCAP_ERROR : result;
}

int MonitoringRun::State::SelectableFd() const {
  if (serial) return serial->selectable_fd();
  return capture ? pcap_get_selectable_fd(capture.get()) : -1;
}

// Asks for the link type the classifier reads best where the adapter offers
// several (Ethernet; Linux cooked v2 on `any`), and refuses one it cannot read.
bool MonitoringRun::State::ChooseLinkLayer(pcap_t* handle) {
  const std::optional<LinkLayer> link = ChooseLiveLinkLayer(handle);
  if (!link) return Failed(RunFailureKind::kLinkType, LinkTypeWords(pcap_datalink(handle)));
  step.set_link_layer(*link);
  return true;
}

bool MonitoringRun::State::SetKernelFilter(pcap_t* handle) {
  capture_filter = KernelFilterFor(settings, pcap_datalink(handle));
  BpfProgram filter;
  if (!filter.Compile(handle, capture_filter.c_str(), 1, kFilterNetmask)) {
    DebugLog("Err. pcap_compile(\"%s\") [%s]", capture_filter.c_str(), pcap_geterr(handle));
    return Failed(RunFailureKind::kFilter, pcap_geterr(handle));
  }
  if (pcap_setfilter(handle, filter.get()) != 0) {
    DebugLog("Err. pcap_setfilter() [%s]", pcap_geterr(handle));
    failure.filter_compiled = true;
    return Failed(RunFailureKind::kFilter, pcap_geterr(handle));
  }
  DebugLog("FYI. Capture filter=[%s]", capture_filter.c_str());
  return true;
}

bool MonitoringRun::State::OpenOutput(pcap_t* handle) {
  sink_options.path = output_path;
  if (output.Open(handle, sink_options)) return true;
  DebugLog("Err. Could not open the output file [%s]: %s", output_path.c_str(), output.error_text().c_str());
  if (output.failure() == SinkFailure::kReserve || output.failure() == SinkFailure::kReserveTooLarge) {
    failure.reserve_bytes = output.reserve_bytes();
    failure.free_bytes = output.free_bytes_seen();
    failure.file_system_bytes = output.file_system_bytes();
    const bool too_large = output.failure() == SinkFailure::kReserveTooLarge;
    return Failed(too_large ? RunFailureKind::kReserveTooLarge : RunFailureKind::kOutputReserve, output.error_text());
  }
  failure.path = output.current_path();  // with rotation, the numbered name
  // Truncating a file in use would erase the frames of the capture that holds it.
  return Failed(output.in_use() ? RunFailureKind::kOutputInUse : RunFailureKind::kOutputOpen, output.error_text());
}

void MonitoringRun::State::BeginMonitoring(PcapHandle handle) {
  capture = std::move(handle);
  next_link_check = std::chrono::steady_clock::now() + kLinkCheckPeriod;
  if (view) view->StartDrainTimer(kDrainPeriodMs);
  if (view) view->SetRunControlsEnabled(false);
  if (view) view->SetStartStopCaption("Stop");
  monitoring = true;
  messages.AddMessage("Monitoring network");
}

// Puts `failure` in the window's words, keeps them for failure_reason() and
// shows them in a box.
void MonitoringRun::State::TellFailure(bool started) {
  failure_reason = WindowWords(started);
  if (show_boxes) AlertAndLog("%s", failure_reason.c_str());
}

// The window's words for `failure`. `started`: the run got as far as writing.
// They name the adapter and the file as the run knows them now.
std::string MonitoringRun::State::WindowWords(bool started) const {
  const RunFailure& f = failure;
  switch (f.kind) {
    case RunFailureKind::kNone: return "";
    case RunFailureKind::kNoDevice: return "Error. No network device selected";
    case RunFailureKind::kDeviceOpen: return OpenFailureWords(settings.DeviceName, f);
    case RunFailureKind::kLinkType:
      return kDeviceWords + settings.DeviceName + " delivers link type " + f.reason +
             ", which Talvik cannot classify.";
    case RunFailureKind::kFilter:
      return f.filter_compiled ? "Error setting the filter\n" : "Error compiling filter: wrong syntax.\n";
    case RunFailureKind::kOutputReserve:
      if (started) break;
      [[fallthrough]];
    case RunFailureKind::kReserveTooLarge:
      return "Error. Not enough free space for " + output_path + "." + kSelectNewFileWords;
    case RunFailureKind::kOutputInUse:
      return "Error. " + InUseWords(output_path) + "." + kSelectNewFileWords;
    case RunFailureKind::kOutputOpen:
      return std::string("Error. Could not open the output file for dump") + kSelectNewFileWords;
    case RunFailureKind::kCaptureRead:
      return kStoppedWords + ("the network device " + settings.DeviceName) + " could not be read (" + f.reason +
             ")." + kFileWords + output_path + kFileHoldsWords + std::to_string(f.frames_in_file) +
             " packets saved before the error.\nCheck the network device" + kThenStartWords;
    case RunFailureKind::kPortOpen:
      return "Error. Could not open the serial port " + settings.DeviceName + ": " + f.reason + ".";
    case RunFailureKind::kOutputWrite:
    case RunFailureKind::kOutputClosed:
    case RunFailureKind::kNextFileOpen: break;
  }
  // The output failed during the run.
  if (f.file_deleted) {
    return std::string(kStoppedWords) + "the output file was deleted while it was being written." + kFileWords +
           f.path + "\nThe " + std::to_string(output.frames_written()) +
           " packets written to it are lost.\nSelect a new file" + kThenStartWords;
  }
  return kStoppedWords + ("the output file could not be written (" + f.reason) + ")." + kFileWords + f.path +
         kFileHoldsWords + std::to_string(f.frames_in_file) +
         " packets written before the error.\nFree some space or select a new file" + kThenStartWords;
}

int MonitoringRun::State::Drain(int wait_ms) {
  if (!monitoring || !capture) return 0;
  if (KeepLimitReached()) return 0;  // what comes after the last frame asked for stays unread
  // A drain's Debuglog.txt entries reach the file in a few large writes as
  // it ends, rather than with one open and write each.
  const DebugLogBlocks debug_log_blocks;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kMaxTickWorkMs);
  pcap_pkthdr* header = nullptr;
  const u_char* frame = nullptr;
  int result = 0;
  std::uint32_t taken = 0;
  for (;;) {
    result = NextFrame(header, frame);
    if (result == 0) {
      // Nothing queued: wait up to the read timeout for more, then end the tick.
      pollfd ready{SelectableFd(), POLLIN, 0};
      if (ready.fd < 0 || poll(&ready, 1, wait_ms) <= 0 || Clock::now() >= deadline) break;
      continue;
    }
    if (result != 1) break;
    if (step.Step(*header, frame)) {
      // Both read as unsigned: a negative count from the settings file means
      // the file is flushed only when it is closed.
      if (g_frames_since_flush >= static_cast<std::uint32_t>(settings.setting_packets_before_flush)) {
        if (!output.Flush()) break;
        g_frames_since_flush = 0;
      }
      output.Write(*header, frame);
      if (output.failed()) break;
      ++g_frames_since_flush;
      saved_packets = static_cast<std::int32_t>(static_cast<std::uint32_t>(saved_packets) + 1u);
      step.Written();
      if (KeepLimitReached()) break;
    }
    if ((++taken & 0xFF) == 0 && Clock::now() >= deadline) break;
  }
  UpdateStatistics();
  // A reader at the other end of a pipe sees the frames of every drain.
  if (output.streaming()) output.Flush();
  if (output.failed()) {
    Finish(RunEnd::kOutputError);
  } else if (result == PCAP_ERROR) {
    // The adapter failed or went away: no later tick can read from it.
    const std::string capture_error = serial ? serial->error() : pcap_geterr(capture.get());
    DebugLog("Err. pcap_next_ex() = %d [%s]", result, capture_error.c_str());
    Finish(RunEnd::kCaptureError, capture_error);
  } else if (output.streaming() || Clock::now() >= next_link_check) {
    // A reader that left the pipe is looked for at every drain: one poll.
    next_link_check = Clock::now() + kLinkCheckPeriod;
    if (!output.CheckStillLinked()) Finish(RunEnd::kOutputError);
  }
  return result;
}

// Ends the run, or at Exit whatever is left of one. The frames written so
// far stay in the file unless the file itself is what failed.
void MonitoringRun::State::Finish(RunEnd end, const std::string& capture_error) {
  const bool by_error = end == RunEnd::kOutputError || end == RunEnd::kCaptureError;
  // At Exit the window is going away: its controls and messages stay as they are.
  const bool window_stays = end != RunEnd::kShutdown;
  if (view && monitoring) view->StopDrainTimer();
  if (view && window_stays) view->SetRunControlsEnabled(true);
  if (monitoring && !by_error) {
    // Frames that arrived since the last tick were captured before Stop or
    // Exit was pressed: take them too.
    Drain(kFinalDrainWaitMs);
    if (!monitoring) return;  // an error ended the run during that drain
  }
  CloseCapture();
  // Exit after a run that has ended finds the output closed already.
  const bool written = (end == RunEnd::kShutdown && !output.is_open()) || output.Close();
  if (window_stays) {
    if (by_error) {
      messages.AddMessage(end == RunEnd::kCaptureError                  ? "Error reading the network device"
                          : output.failure() == SinkFailure::kReaderGone ? "The reader of the output went away"
                                                                         : "Error writing the output file");
    }
    messages.AddMessage("Stoped monitoring");
    if (view) view->SetStartStopCaption("Start");
  }
  monitoring = false;
  if (end == RunEnd::kOutputError || !written) {
    NoteOutputFailure();
  } else if (end == RunEnd::kCaptureError) {
    failure.kind = RunFailureKind::kCaptureRead;
    failure.reason = capture_error;
    failure.path = output.current_path();  // a ring's file, or its name pattern
    failure.frames_in_file = output.frames_on_disk();
    TellFailure(/*started=*/true);
  } else if (end == RunEnd::kStoppedByUser) {
    ShowSavedCount();
  }
}

void MonitoringRun::State::ShowSavedCount() {
  if (!show_boxes) return;
  const std::string note = summary_note ? summary_note() : std::string();
  if (note.empty()) {
    MessageAndLog(kMbOk | kMbIconInformation, "%d Packets Saved\nFile: %s", saved_packets,
                  output.current_path().c_str());
  } else {
    MessageAndLog(kMbOk | kMbIconInformation, "%d Packets Saved\nFile: %s\n%s", saved_packets,
                  output.current_path().c_str(), note.c_str());
  }
}

void MonitoringRun::State::NoteOutputFailure() {
  switch (output.failure()) {
    case SinkFailure::kReserve: failure.kind = RunFailureKind::kOutputReserve; break;
    case SinkFailure::kReaderGone: failure.kind = RunFailureKind::kOutputClosed; break;
    // The next file of a rotation could not be made; the ones before stay.
    case SinkFailure::kOpen:
    case SinkFailure::kInUse: failure.kind = RunFailureKind::kNextFileOpen; break;
    default: failure.kind = RunFailureKind::kOutputWrite; break;
  }
  failure.path = output.current_path();
  failure.reserve_bytes = output.reserve_bytes();
  failure.free_bytes = output.free_bytes_seen();
  failure.file_system_bytes = output.file_system_bytes();
  failure.reason = output.error_text();
  failure.frames_in_file = output.vanished() ? 0 : output.frames_on_disk();
  failure.file_deleted = output.vanished();
  // The reader went away: nothing is lost that anyone still wanted.
  if (failure.kind == RunFailureKind::kOutputClosed) {
    failure_reason = WindowWords(/*started=*/true);
    return;
  }
  DebugLog("Err. Writing the output file [%s] failed: %s", output_path.c_str(), output.error_text().c_str());
  TellFailure(/*started=*/true);
}

void MonitoringRun::State::CloseCapture() {
  if (!capture) return;
  // A frame in progress when the port closes is counted as cut short.
  if (serial) serial->Close();
  UpdateStatistics();
  serial.reset();
  capture.reset();
}

void MonitoringRun::State::UpdateStatistics() {
  static_cast<FrameCounts&>(statistics) = step.counts();
  if (serial) {
    statistics.serial = true;
    statistics.mstp = serial->counts();
    statistics.kernel_drops = serial->frames_dropped();
    return;
  }
  pcap_stat counts{};
  if (capture && pcap_stats(capture.get(), &counts) == 0) {
    statistics.kernel_drops = counts.ps_drop;
    statistics.interface_drops = counts.ps_ifdrop;
  }
}

MonitoringRun::MonitoringRun(CaptureSettings& settings, MessageList& messages, RunView* view)
    : state_(std::make_unique<State>(settings, messages, view)) {}

MonitoringRun::~MonitoringRun() {
  // Leaving by any path keeps what was written; no boxes from here.
  if (state_->output.is_open() && !state_->output.Close()) {
    DebugLog("Err. Writing the output file [%s] failed: %s", state_->output_path.c_str(),
             state_->output.error_text().c_str());
  }
  state_->capture.reset();
}

void MonitoringRun::OnStartStop() {
  if (state_->monitoring) {
    state_->Finish(RunEnd::kStoppedByUser);
  } else {
    state_->Start();
  }
}

int MonitoringRun::DrainCapture() { return state_->Drain(); }

void MonitoringRun::ShutdownCapture() { state_->Finish(RunEnd::kShutdown); }

bool MonitoringRun::monitoring() const { return state_->monitoring; }
std::int32_t MonitoringRun::saved_packets() const { return state_->saved_packets; }
const std::string& MonitoringRun::output_path() const { return state_->output_path; }
void MonitoringRun::set_output_path(std::string path) { state_->output_path = std::move(path); }
void MonitoringRun::set_capture_buffer_bytes(std::int64_t bytes) {
  state_->capture_buffer_bytes = bytes > INT_MAX ? INT_MAX : bytes < 1 ? 1 : static_cast<int>(bytes);
}
RunStatistics MonitoringRun::statistics() const { return state_->statistics; }
int MonitoringRun::selectable_fd() const { return state_->SelectableFd(); }
void MonitoringRun::set_serial_baud(int baud) { state_->serial_baud = baud; }
const std::string& MonitoringRun::failure_reason() const { return state_->failure_reason; }
const RunFailure& MonitoringRun::failure() const { return state_->failure; }
void MonitoringRun::set_show_boxes(bool show) { state_->show_boxes = show; }
void MonitoringRun::set_summary_note(std::function<std::string()> note) { state_->summary_note = std::move(note); }
const std::string& MonitoringRun::capture_filter() const { return state_->capture_filter; }
void MonitoringRun::add_observer(FrameObserver* observer) { state_->step.AddObserver(observer); }
void MonitoringRun::set_keep_limit(std::uint64_t frames) { state_->keep_limit = frames; }
bool MonitoringRun::keep_limit_reached() const { return state_->KeepLimitReached(); }
void MonitoringRun::set_sink_options(const SinkOptions& options) { state_->sink_options = options; }
const CaptureSink& MonitoringRun::output() const { return state_->output; }

}  // namespace talvik
