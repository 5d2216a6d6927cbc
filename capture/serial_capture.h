// An MS/TP capture from a serial port: a reader thread takes the octets as
// the port delivers them (so their time stamps are true whatever the drain
// period of the loop), runs the MS/TP receive rules over them and queues the
// frames as link type 165 records, stamped at their first octet. The loop
// takes them as it takes a libpcap adapter's frames.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bacnet/mstp_receiver.h"
#include "capture/serial_port.h"

namespace talvik {

class SerialCapture {
 public:
  // Frames waiting at most; beyond that (a loop that stopped taking them)
  // the oldest are dropped and counted, as a kernel buffer would.
  static constexpr std::size_t kMaxQueuedFrames = 65536;

  SerialCapture() = default;
  ~SerialCapture() { Close(); }
  SerialCapture(const SerialCapture&) = delete;
  SerialCapture& operator=(const SerialCapture&) = delete;

  // Opens and sets the port and starts reading; false with `error` in words.
  bool Open(const std::string& path, int baud, std::string& error,
            std::int64_t silence_limit_us = MstpReceiver::kDefaultSilenceLimitUs);
  // Stops reading, counts a frame in progress as cut short, closes the port.
  // The frames read before stay queued for Next().
  void Close();

  // Readable while frames wait or the port has gone (poll/epoll).
  int selectable_fd() const { return event_fd_; }
  // 1 with the next frame (valid until the next call), 0 when none waits,
  // -1 once the port has gone and every frame read before was taken.
  int Next(pcap_pkthdr*& header, const std::uint8_t*& frame);
  // Why the port went away.
  std::string error() const;

  MstpReceiveCounts counts() const;
  std::uint64_t frames_dropped() const { return dropped_.load(); }

 private:
  struct Queued {
    pcap_pkthdr header;
    std::vector<std::uint8_t> octets;
  };
  void ReadLoop();
  void Signal();

  SerialPort port_;
  int event_fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards what follows
  std::deque<Queued> queue_;
  Queued current_;            // the frame Next() gave last
  MstpReceiveCounts counts_;
  bool gone_ = false;
  std::string error_;
  std::atomic<std::uint64_t> dropped_{0};
};

// "MS/TP: 298 frames, 1 bad header CRC, 1 bad data CRC, 1 cut short, 7 octets outside frames"
std::string MstpCountsLine(const MstpReceiveCounts& counts);

}  // namespace talvik
