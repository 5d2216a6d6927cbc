/*
 * Stands in for the program's message boxes, working directory and network peers while window
 * tests run. ScriptedMessageBoxes installs a presenter on construction and removes it on
 * destruction, recording each box and answering from a queue. UiTestEnvironment resets the global
 * capture settings and log paths around a temporary directory. SameSettings and DifferentFields
 * share one field visitor, LoopbackSender and CountFramesFromPort send frames from a known UDP
 * port and find them again in a capture, and WhenModalOpens polls the event loop so a test can act
 * on a dialog shown by exec().
 */
#include "tests/ui/ui_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "filtering/filter_switches.h"
#include "diag/logs.h"
#include "diag/message_box.h"

namespace talvik::test {

ScriptedMessageBoxes::ScriptedMessageBoxes() {
  // The presenter captures this, so it must be removed before the object dies; the destructor does
  // that.
  SetMessageBoxPresenter([this](int type, const std::string& caption, const std::string& text) {
    boxes_.push_back({type, caption, text});
    if (!answers_.empty()) {
      const int answer = answers_.front();
      answers_.pop_front();
      return answer;
    }
    // With no queued answer the default depends on the button bits: a yes/no or yes/no/cancel box
    // gets No, every other type gets OK.
    const int buttons = type & kMbButtonMask;
    return buttons == kMbYesNo || buttons == kMbYesNoCancel ? kIdNo : kIdOk;
  });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { SetMessageBoxPresenter({}); }

QStringList ScriptedMessageBoxes::texts() const {
  QStringList result;
  for (const Box& box : boxes_) result << QString::fromStdString(box.text);
  return result;
}

// Global settings are reset on construction and again on destruction, so one test's changes never
// reach the next.
UiTestEnvironment::UiTestEnvironment() : dir_(std::make_unique<TempDir>(true)) {
  GlobalCaptureSettings() = CaptureSettings{};
  ResetLogPathsForTesting();
}

UiTestEnvironment::~UiTestEnvironment() {
  GlobalCaptureSettings() = CaptureSettings{};
  dir_.reset();
  ResetLogPathsForTesting();
}

namespace {

// Calls visit once per compared field with its name and whether the two records agree; the switch
// groups are walked through their pointer-to-member tables. A field added to CaptureSettings is
// compared only if it is listed here.
template <typename Visit>
void ForEachField(const CaptureSettings& a, const CaptureSettings& b, Visit visit) {
  visit("setting_packets_before_flush", a.setting_packets_before_flush == b.setting_packets_before_flush);
  visit("DeviceName", a.DeviceName == b.DeviceName);
  visit("enable_filter_bacnetip", a.enable_filter_bacnetip == b.enable_filter_bacnetip);
  visit("enable_filter_bacnetip_ip_address", a.enable_filter_bacnetip_ip_address == b.enable_filter_bacnetip_ip_address);
  visit("filter_bacnetip_ip_address", a.filter_bacnetip_ip_address == b.filter_bacnetip_ip_address);
  visit("enable_filter_bacnetip_port", a.enable_filter_bacnetip_port == b.enable_filter_bacnetip_port);
  visit("filter_bacnetip_port", a.filter_bacnetip_port == b.filter_bacnetip_port);
  visit("enable_filter_npdu_network", a.enable_filter_npdu_network == b.enable_filter_npdu_network);
  visit("filter_npdu_network", a.filter_npdu_network == b.filter_npdu_network);
  visit("enable_filter_npdu_mac", a.enable_filter_npdu_mac == b.enable_filter_npdu_mac);
  visit("filter_npdu_mac", a.filter_npdu_mac == b.filter_npdu_mac);
  for (const FilterSwitchGroup* group :
       {&kApduTypeSwitches, &kConfirmedServiceSwitches, &kUnconfirmedServiceSwitches, &kObjectTypeSwitches}) {
    visit(group->enable_name, a.*group->enable == b.*group->enable);
    for (const FilterSwitch& entry : group->switches) visit(entry.field_name, a.*entry.field == b.*entry.field);
  }
  visit("enable_filter_apdu_object_instance", a.enable_filter_apdu_object_instance == b.enable_filter_apdu_object_instance);
  visit("filter_apdu_object_instance", a.filter_apdu_object_instance == b.filter_apdu_object_instance);
  visit("filter_keep_answers", a.filter_keep_answers == b.filter_keep_answers);
}

}  // namespace

// True exactly when the visitor reported no differing field.
bool SameSettings(const CaptureSettings& a, const CaptureSettings& b) { return DifferentFields(a, b).isEmpty(); }

QStringList DifferentFields(const CaptureSettings& a, const CaptureSettings& b) {
  QStringList names;
  ForEachField(a, b, [&](const char* name, bool same) {
    if (!same) names << QString::fromLatin1(name);
  });
  return names;
}

// The address is value-initialised, so sin_port is 0 and bind lets the kernel pick a free port,
// which getsockname then reads back. If socket, bind or getsockname fails, port_ stays 0 and every
// Send returns false.
LoopbackSender::LoopbackSender() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    port_ = ntohs(local.sin_port);
  }
}

LoopbackSender::~LoopbackSender() {
  if (fd_ >= 0) ::close(fd_);
}

// Reports success only when the whole datagram was written in one sendto.
bool LoopbackSender::Send(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0 || port_ == 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(47808);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(size);
}

bool LoopbackSender::SendWhoIs(int count) {
  // BVLC original-unicast, NPDU version 1 without addresses, APDU Who-Is.
  static constexpr std::uint8_t kWhoIs[] = {0x81, 0x0A, 0x00, 0x08, 0x01, 0x00, 0x10, 0x08};
  for (int i = 0; i < count; ++i) {
    if (!Send(kWhoIs, sizeof kWhoIs)) return false;
  }
  return true;
}

bool LoopbackSender::SendNoise() {
  static constexpr std::uint8_t kNoise[] = {'n', 'o', 't', ' ', 'b', 'a', 'c', 'n', 'e', 't'};
  return Send(kNoise, sizeof kNoise);
}

// A frame counts only if it is at least 42 bytes (14 Ethernet, 20 minimal IPv4, 8 UDP), has
// EtherType 0x0800 and IP protocol 17. The UDP offset comes from the IHL nibble: IHL 5 gives 14 +
// 20 = 34, IHL 6 gives 38. The source port is read big-endian from the first two UDP bytes.
int CountFramesFromPort(const CaptureFile& file, std::uint16_t port) {
  int count = 0;
  for (const CapturedFrame& frame : file.frames) {
    // Ethernet II, IPv4 of any header length, then the UDP source port.
    const Bytes& d = frame.data;
    if (d.size() < 14 + 20 + 8 || d[12] != 0x08 || d[13] != 0x00 || d[14 + 9] != 17) continue;
    const std::size_t udp = 14 + 4u * (d[14] & 0x0F);
    if (d.size() < udp + 8) continue;
    if (((d[udp] << 8) | d[udp + 1]) == port) ++count;
  }
  return count;
}

// stop_ is declared before thread_, so it is initialised before the thread can read it. At 12000
// rounds of 5 ms the loop ends on its own after about 60 seconds.
BackgroundTraffic::BackgroundTraffic()
    : thread_([this] {
        LoopbackSender sender;
        // Bounded: at most a minute of traffic even if the owner never stops it.
        for (int i = 0; i < 12000 && !stop_.load(); ++i) {
          sender.SendNoise();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }) {}

// Setting stop_ before join makes the thread leave within one sleep; join must follow so the
// thread never outlives the object it reads.
BackgroundTraffic::~BackgroundTraffic() {
  stop_ = true;
  thread_.join();
}

// The timer is parented to qApp so it outlives the caller's scope, and it fires inside the nested
// event loop that exec() runs. It skips ticks until a visible modal exists, then stops and
// schedules its own deletion before calling action, so action runs only once.
void WhenModalOpens(std::function<void(QWidget* dialog)> action) {
  auto* poll = new QTimer(qApp);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    action(modal);
  });
  poll->start();
}

}  // namespace talvik::test
