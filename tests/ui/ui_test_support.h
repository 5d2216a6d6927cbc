// What every window test needs: message boxes answered by script, a fresh
// working directory and a fresh settings record per test.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>

#include "filtering/capture_settings.h"
#include "tests/support/test_support.h"

class QWidget;

namespace talvik::test {

// Installed while it lives: records every box and answers from a queue (OK,
// or No for a yes/no question, once the queue is empty).
class ScriptedMessageBoxes {
 public:
  struct Box {
    int type;
    std::string caption;
    std::string text;
  };

  ScriptedMessageBoxes();
  ~ScriptedMessageBoxes();
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  void QueueAnswer(int code) { answers_.push_back(code); }
  const std::vector<Box>& boxes() const { return boxes_; }
  QStringList texts() const;
  void clear() { boxes_.clear(); }

 private:
  std::deque<int> answers_;
  std::vector<Box> boxes_;
};

// A temporary working directory, a settings record at its construction
// values, log paths that follow the new directory.
class UiTestEnvironment {
 public:
  UiTestEnvironment();
  ~UiTestEnvironment();
  const std::filesystem::path& dir() const { return dir_->path(); }

 private:
  std::unique_ptr<TempDir> dir_;
};

// Field-by-field equality of two records (the record has no operator==).
bool SameSettings(const CaptureSettings& a, const CaptureSettings& b);
// The names of the fields that differ, for failure messages.
QStringList DifferentFields(const CaptureSettings& a, const CaptureSettings& b);

// A UDP socket on 127.0.0.1 with a port of its own, so that the frames a
// test sends can be told from other traffic on the shared loopback adapter.
class LoopbackSender {
 public:
  LoopbackSender();
  ~LoopbackSender();
  LoopbackSender(const LoopbackSender&) = delete;
  LoopbackSender& operator=(const LoopbackSender&) = delete;

  std::uint16_t port() const { return port_; }
  // BACnet Who-Is (B/IP original-unicast, local NPDU) to 127.0.0.1:47808.
  bool SendWhoIs(int count = 1);
  // A datagram to 47808 that is not BACnet: it passes the port filter and is
  // dropped silently by the classifier.
  bool SendNoise();

 private:
  bool Send(const std::uint8_t* data, std::size_t size);
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The frames of a capture file whose UDP source port is `port`.
int CountFramesFromPort(const CaptureFile& file, std::uint16_t port);

// Non-BACnet traffic to 47808 every few milliseconds while it lives, as a
// real network has. Live capture hands frames over in blocks that the kernel
// closes on a timer; steady traffic keeps each drain tick short whatever that
// timer does.
class BackgroundTraffic {
 public:
  BackgroundTraffic();
  ~BackgroundTraffic();
  BackgroundTraffic(const BackgroundTraffic&) = delete;
  BackgroundTraffic& operator=(const BackgroundTraffic&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs `action` on the modal dialog that opens next (polled from the event
// loop); for code that calls exec().
void WhenModalOpens(std::function<void(QWidget* dialog)> action);

}  // namespace talvik::test
