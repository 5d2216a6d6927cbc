#include "capture/monitoring_run.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "capture/capture_sink.h"
#include "capture/link_layer.h"
#include "capture/pcap_handles.h"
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

std::string ProgramPath() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("talvik");
}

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

// What the user is told when the adapter cannot be opened, by the library's
// status code rather than its wording.
std::string OpenFailureMessage(const std::string& device, int status, const std::string& library_text) {
  switch (status) {
    case PCAP_ERROR_PERM_DENIED:
      return "Error. Could not open the network device " + device +
             " for capture: Talvik lacks the capture permission.\n"
             "Run Talvik as root, or grant it the capture permission once with\n"
             "  setcap cap_net_raw,cap_net_admin+eip " + ProgramPath() +
             "\n\n(" + library_text + ")";
    case PCAP_ERROR_NO_SUCH_DEVICE:
      return "Error. The network device " + device +
             " does not exist.\nPlease select a different network card.\n\n(" + library_text + ")";
    case PCAP_ERROR_IFACE_NOT_UP:
      return "Error. The network device " + device +
             " is down.\nBring it up or select a different network card.\n\n(" + library_text + ")";
    default:
      return "Error. Could not open the network device " + device + " for capture.\n\n(" +
             library_text + ")";
  }
}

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
  bool Fail(RunFailureKind kind, std::string text, std::string reason);
  void Stop();
  int Drain(int wait_ms = kReadTimeoutMs);
  void CloseCapture();
  void UpdateStatistics();
  void StopAfterError(RunFailureKind kind, const std::string& capture_error);
  void NoteOutputFailure();
  std::string WriteErrorMessage() const;
  std::string CaptureErrorMessage(const std::string& capture_error) const;
};

// Records why Start failed and tells it; always false.
bool MonitoringRun::State::Fail(RunFailureKind kind, std::string text, std::string reason) {
  failure.kind = kind;
  failure.reason = std::move(reason);
  failure_reason = std::move(text);
  if (show_boxes) AlertAndLog("%s", failure_reason.c_str());
  return false;
}

bool MonitoringRun::State::Start() {
  failure_reason.clear();
  if (output_path.empty()) output_path = "log.pcap";
  failure = RunFailure{};
  failure.device = settings.DeviceName;
  failure.path = output_path;
  if (settings.DeviceName.empty()) {
    return Fail(RunFailureKind::kNoDevice, "Error. No network device selected", "");
  }
  messages.ClearMessages();
  saved_packets = 0;
  statistics = {};
  step.Reset();
  messages.AddMessage("Connecting to Network device  " + settings.DeviceName);
  CloseCapture();

  // Open the adapter: everything set before activation, as libpcap wants it.
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle handle(pcap_create(settings.DeviceName.c_str(), errbuf));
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
  if (!handle || status < 0) {
    DebugLog("Err #1326. pcap_open() errbuf=[%s] ", library_text.c_str());
    failure.open_status = status;
    return Fail(RunFailureKind::kDeviceOpen, OpenFailureMessage(settings.DeviceName, status, library_text),
                library_text);
  }
  // Ask for the link type the classifier reads best where the adapter offers
  // several (Ethernet; Linux cooked v2 on `any`), and refuse one it cannot read.
  const std::optional<LinkLayer> link = ChooseLiveLinkLayer(handle.get());
  if (!link) {
    const std::string link_words = LinkTypeWords(pcap_datalink(handle.get()));
    return Fail(RunFailureKind::kLinkType,
                "Error. The network device " + settings.DeviceName + " delivers link type " + link_words +
                    ", which Talvik cannot classify.",
                link_words);
  }
  step.set_link_layer(*link);

  capture_filter = KernelFilterFor(settings, pcap_datalink(handle.get()));
  BpfProgram filter;
  if (!filter.Compile(handle.get(), capture_filter.c_str(), 1, kFilterNetmask)) {
    DebugLog("Err. pcap_compile(\"%s\") [%s]", capture_filter.c_str(), pcap_geterr(handle.get()));
    return Fail(RunFailureKind::kFilter, "Error compiling filter: wrong syntax.\n", pcap_geterr(handle.get()));
  }
  if (pcap_setfilter(handle.get(), filter.get()) != 0) {
    DebugLog("Err. pcap_setfilter() [%s]", pcap_geterr(handle.get()));
    return Fail(RunFailureKind::kFilter, "Error setting the filter\n", pcap_geterr(handle.get()));
  }
  DebugLog("FYI. Capture filter=[%s]", capture_filter.c_str());

  sink_options.path = output_path;
  if (!output.Open(handle.get(), sink_options)) {
    DebugLog("Err. Could not open the output file [%s]: %s", output_path.c_str(), output.error_text().c_str());
    if (output.failure() == SinkFailure::kReserve || output.failure() == SinkFailure::kReserveTooLarge) {
      failure.reserve_bytes = output.reserve_bytes();
      failure.free_bytes = output.free_bytes_seen();
      failure.file_system_bytes = output.file_system_bytes();
      const bool too_large = output.failure() == SinkFailure::kReserveTooLarge;
      return Fail(too_large ? RunFailureKind::kReserveTooLarge : RunFailureKind::kOutputReserve,
                  "Error. Not enough free space for " + output_path + ".\nPlease Select a new file",
                  output.error_text());
    }
    failure.path = output.current_path();  // with rotation, the numbered name
    if (output.in_use()) {
      // Truncating it would erase the frames of the capture that holds it.
      return Fail(RunFailureKind::kOutputInUse,
                  "Error. " + InUseWords(output_path) + ".\nPlease Select a new file",
                  output.error_text());
    }
    return Fail(RunFailureKind::kOutputOpen, "Error. Could not open the output file for dump\nPlease Select a new file",
                output.error_text());
  }
  capture = std::move(handle);
  next_link_check = std::chrono::steady_clock::now() + kLinkCheckPeriod;

  if (view) view->StartDrainTimer(kDrainPeriodMs);
  if (view) view->SetRunControlsEnabled(false);
  if (view) view->SetStartStopCaption("Stop");
  monitoring = true;
  messages.AddMessage("Monitoring network");
  return true;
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
    result = pcap_next_ex(capture.get(), &header, &frame);
    if (result == 0) {
      // Nothing queued: wait up to the read timeout for more, then end the tick.
      pollfd ready{pcap_get_selectable_fd(capture.get()), POLLIN, 0};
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
    StopAfterError(RunFailureKind::kOutputWrite, "");
  } else if (result == PCAP_ERROR) {
    // The adapter failed or went away: no later tick can read from it.
    const std::string capture_error = pcap_geterr(capture.get());
    DebugLog("Err. pcap_next_ex() = %d [%s]", result, capture_error.c_str());
    StopAfterError(RunFailureKind::kCaptureRead, capture_error);
  } else if (output.streaming() || Clock::now() >= next_link_check) {
    // A reader that left the pipe is looked for at every drain: one poll.
    next_link_check = Clock::now() + kLinkCheckPeriod;
    if (!output.CheckStillLinked()) StopAfterError(RunFailureKind::kOutputWrite, "");
  }
  return result;
}

void MonitoringRun::State::Stop() {
  if (view) view->StopDrainTimer();
  if (view) view->SetRunControlsEnabled(true);
  // Frames that arrived since the last tick were captured before Stop was
  // pressed: take them too.
  Drain(kFinalDrainWaitMs);
  if (!monitoring) return;  // an error ended the run during that drain
  CloseCapture();
  const bool written = output.Close();
  messages.AddMessage("Stoped monitoring");
  if (view) view->SetStartStopCaption("Start");
  monitoring = false;
  if (!written) {
    NoteOutputFailure();
    return;
  }
  if (show_boxes) {
    const std::string note = summary_note ? summary_note() : std::string();
    if (note.empty()) {
      MessageAndLog(kMbOk | kMbIconInformation, "%d Packets Saved\nFile: %s", saved_packets,
                    output.current_path().c_str());
    } else {
      MessageAndLog(kMbOk | kMbIconInformation, "%d Packets Saved\nFile: %s\n%s", saved_packets,
                    output.current_path().c_str(), note.c_str());
    }
  }
}

// Ends a run that cannot go on; the frames written so far stay in the file
// unless the file itself is what failed.
void MonitoringRun::State::StopAfterError(RunFailureKind kind, const std::string& capture_error) {
  if (view) view->StopDrainTimer();
  if (view) view->SetRunControlsEnabled(true);
  CloseCapture();
  const bool written = output.Close();
  messages.AddMessage(kind == RunFailureKind::kCaptureRead              ? "Error reading the network device"
                      : output.failure() == SinkFailure::kReaderGone ? "The reader of the output went away"
                                                                     : "Error writing the output file");
  messages.AddMessage("Stoped monitoring");
  if (view) view->SetStartStopCaption("Start");
  monitoring = false;
  if (kind == RunFailureKind::kOutputWrite || !written) {
    NoteOutputFailure();
    return;
  }
  failure.kind = RunFailureKind::kCaptureRead;
  failure.reason = capture_error;
  failure.frames_in_file = output.frames_on_disk();
  failure_reason = CaptureErrorMessage(capture_error);
  if (show_boxes) AlertAndLog("%s", failure_reason.c_str());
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
  failure_reason = WriteErrorMessage();
  // The reader went away: nothing is lost that anyone still wanted.
  if (failure.kind == RunFailureKind::kOutputClosed) return;
  DebugLog("Err. Writing the output file [%s] failed: %s", output_path.c_str(), output.error_text().c_str());
  if (show_boxes) AlertAndLog("%s", failure_reason.c_str());
}

std::string MonitoringRun::State::WriteErrorMessage() const {
  if (output.vanished()) {
    return "Error. Monitoring stopped: the output file was deleted while it was being written.\nFile: " +
           output.current_path() + "\nThe " + std::to_string(output.frames_written()) +
           " packets written to it are lost.\nSelect a new file, then press Start.";
  }
  return "Error. Monitoring stopped: the output file could not be written (" + output.error_text() +
         ").\nFile: " + output.current_path() + "\nThe file holds the " + std::to_string(output.frames_on_disk()) +
         " packets written before the error.\nFree some space or select a new file, then press Start.";
}

std::string MonitoringRun::State::CaptureErrorMessage(const std::string& capture_error) const {
  return "Error. Monitoring stopped: the network device " + settings.DeviceName + " could not be read (" +
         capture_error + ").\nFile: " + output_path + "\nThe file holds the " +
         std::to_string(output.frames_on_disk()) +
         " packets saved before the error.\nCheck the network device, then press Start.";
}

void MonitoringRun::State::CloseCapture() {
  if (!capture) return;
  UpdateStatistics();
  capture.reset();
}

void MonitoringRun::State::UpdateStatistics() {
  static_cast<FrameCounts&>(statistics) = step.counts();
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
    state_->Stop();
  } else {
    state_->Start();
  }
}

int MonitoringRun::DrainCapture() { return state_->Drain(); }

void MonitoringRun::ShutdownCapture() {
  State& s = *state_;
  if (s.monitoring) s.Drain(kFinalDrainWaitMs);
  if (s.view && s.monitoring) s.view->StopDrainTimer();
  // The output file first, then the adapter.
  if (s.output.is_open() && !s.output.Close()) s.NoteOutputFailure();
  s.CloseCapture();
  s.monitoring = false;
}

bool MonitoringRun::monitoring() const { return state_->monitoring; }
std::int32_t MonitoringRun::saved_packets() const { return state_->saved_packets; }
const std::string& MonitoringRun::output_path() const { return state_->output_path; }
void MonitoringRun::set_output_path(std::string path) { state_->output_path = std::move(path); }
void MonitoringRun::set_capture_buffer_bytes(std::int64_t bytes) {
  state_->capture_buffer_bytes = bytes > INT_MAX ? INT_MAX : bytes < 1 ? 1 : static_cast<int>(bytes);
}
RunStatistics MonitoringRun::statistics() const { return state_->statistics; }
int MonitoringRun::selectable_fd() const {
  return state_->capture ? pcap_get_selectable_fd(state_->capture.get()) : -1;
}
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
