// Helpers for the engine tests: a recording view and message-box presenter,
// a UDP sender on loopback, and the permission check for live capture.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filtering/capture_settings.h"
#include "capture/monitoring_run.h"
#include "diag/logs.h"
#include "diag/message_box.h"
#include "diag/message_list.h"
#include "tests/support/test_support.h"

namespace talvik::test {

// Mirrors the control states the engine sets.
class RecordingView : public RunView {
 public:
  void SetRunControlsEnabled(bool enabled) override { controls_enabled = enabled; }
  void SetStartStopCaption(const std::string& text) override { caption = text; }
  void StartDrainTimer(int period_ms) override { timer_period_ms = period_ms; }
  void StopDrainTimer() override { timer_period_ms = 0; }

  bool controls_enabled = true;
  std::string caption = "Start";
  int timer_period_ms = 0;  // 0 while the timer is stopped
};

// Answers every box with OK and keeps its text.
class RecordedBoxes {
 public:
  RecordedBoxes() {
    SetMessageBoxPresenter([this](int type, const std::string&, const std::string& text) {
      texts.push_back(text);
      types.push_back(type);
      return kIdOk;
    });
  }
  ~RecordedBoxes() { SetMessageBoxPresenter({}); }
  std::vector<std::string> texts;
  std::vector<int> types;
};

// Why live capture on "lo" is not possible here, or "" when it is.
inline std::string LoopbackCaptureUnavailable() {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_create("lo", errbuf);
  if (handle == nullptr) return std::string("pcap_create(lo) failed: ") + errbuf;
  const int status = pcap_activate(handle);
  std::string reason;
  if (status < 0) reason = std::string("capture on lo not permitted here (") + pcap_geterr(handle) + ")";
  pcap_close(handle);
  return reason;
}

#define TALVIK_REQUIRE_LOOPBACK_CAPTURE()                                  \
  do {                                                                     \
    const std::string unavailable = ::talvik::test::LoopbackCaptureUnavailable(); \
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;                 \
  } while (0)

// A source address of 127/8 that belongs to this test alone, so that other
// tests sending on loopback at the same time never match its IP filter.
inline std::array<std::uint8_t, 4> UniqueLoopbackSource() {
  static int counter = 0;
  const unsigned pid = static_cast<unsigned>(getpid());
  ++counter;
  return {127, static_cast<std::uint8_t>(100 + pid % 100), static_cast<std::uint8_t>((pid / 100) % 256),
          static_cast<std::uint8_t>(1 + counter % 250)};
}

// Sends UDP datagrams from a fixed 127/8 source to 127.0.0.1.
class LoopbackSender {
 public:
  explicit LoopbackSender(std::array<std::uint8_t, 4> source) : source_(source) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    std::memcpy(&from.sin_addr.s_addr, source.data(), 4);
    from.sin_port = 0;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ADD_FAILURE() << "cannot bind a UDP socket to the loopback source address";
    }
  }
  ~LoopbackSender() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackSender(const LoopbackSender&) = delete;
  LoopbackSender& operator=(const LoopbackSender&) = delete;

  void Send(const Bytes& payload, std::uint16_t port = 47808) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const ssize_t sent = sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_EQ(sent, static_cast<ssize_t>(payload.size())) << "sendto: " << std::strerror(errno);
  }
  std::uint16_t local_port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }
  const std::array<std::uint8_t, 4>& source() const { return source_; }

 private:
  int fd_ = -1;
  std::array<std::uint8_t, 4> source_;
};

// Drives the drain timer by hand until `done` holds or the time is up.
inline void DrainUntil(MonitoringRun& run, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    run.DrainCapture();
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Settings that keep only this test's traffic: master and port switches on,
// the IP filter set to the test's own source address, and the common
// services and object types admitted.
inline CaptureSettings LoopbackSettings(const std::array<std::uint8_t, 4>& source) {
  CaptureSettings settings;
  settings.DeviceName = "lo";
  settings.enable_filter_bacnetip = 1;
  settings.enable_filter_bacnetip_port = 1;
  settings.filter_bacnetip_port = 47808;
  settings.enable_filter_bacnetip_ip_address = 1;
  settings.filter_bacnetip_ip_address = source;
  // A service or object-type filter that is off admits nothing: switch them
  // on (every switch in them is on by default).
  settings.enable_filter_apdu_service_choice = 1;
  settings.enable_filter_apdu_service_choice_unconfirmed = 1;
  settings.enable_filter_apdu_object_type = 1;
  return settings;
}

// "% 3d. text", as the message list numbers its lines.
inline std::string NumberedLine(int number, const std::string& text) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "% 3d. ", number);
  return prefix + text;
}

// A Who-Is over B/IP: BVLC original-unicast, local NPDU, APDU 0x10 0x08.
inline Bytes WhoIsPayload() { return Bvlc(kBvlcOriginalUnicast, LocalNpdu({0x10, 0x08})); }

}  // namespace talvik::test
