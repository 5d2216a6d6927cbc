#include "capture/serial_capture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace talvik {
namespace {

// How often the reader looks at the clock when the line is quiet: a frame
// cut short is told within this after its silence limit.
constexpr int kQuietPollMs = 20;
constexpr std::size_t kReadOctets = 4096;

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string MstpCountsLine(const MstpReceiveCounts& counts) {
  return "MS/TP: " + std::to_string(counts.frames) + (counts.frames == 1 ? " frame, " : " frames, ") +
         std::to_string(counts.bad_header_crc) + " bad header CRC, " + std::to_string(counts.bad_data_crc) +
         " bad data CRC, " + std::to_string(counts.cut_short) + " cut short, " +
         std::to_string(counts.octets_outside_frames) +
         (counts.octets_outside_frames == 1 ? " octet outside frames" : " octets outside frames");
}

bool SerialCapture::Open(const std::string& path, int baud, std::string& error, std::int64_t silence_limit_us) {
  Close();
  if (!port_.Open(path, baud, error)) return false;
  event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event_fd_ < 0) {
    port_.Close();
    error = "cannot make an event descriptor";
    return false;
  }
  {
    const std::lock_guard lock(mutex_);
    queue_.clear();
    counts_ = {};
    gone_ = false;
    error_.clear();
  }
  dropped_ = 0;
  stop_ = false;
  reader_ = std::thread([this, silence_limit_us] {
    MstpReceiver receiver(
        [this](std::span<const std::uint8_t> frame, std::int64_t time_us) {
          Queued queued{};
          queued.header.ts.tv_sec = static_cast<time_t>(time_us / 1'000'000);
          queued.header.ts.tv_usec = static_cast<suseconds_t>(time_us % 1'000'000);
          queued.header.caplen = static_cast<bpf_u_int32>(frame.size());
          queued.header.len = queued.header.caplen;
          queued.octets.assign(frame.begin(), frame.end());
          const std::lock_guard lock(mutex_);
          if (queue_.size() >= kMaxQueuedFrames) {
            queue_.pop_front();
            ++dropped_;
          }
          queue_.push_back(std::move(queued));
        },
        silence_limit_us);
    std::array<std::uint8_t, kReadOctets> octets{};
    while (!stop_) {
      pollfd ready{port_.fd(), POLLIN, 0};
      poll(&ready, 1, kQuietPollMs);
      std::size_t count = 0;
      std::string why;
      const SerialPort::ReadResult result = port_.Read(octets.data(), octets.size(), count, why);
      const std::int64_t now = NowUs();
      if (result == SerialPort::ReadResult::kOctets) {
        receiver.Receive(std::span(octets.data(), count), now);
      } else {
        receiver.CheckSilence(now);
      }
      if (result == SerialPort::ReadResult::kGone) {
        receiver.Finish();
        const std::lock_guard lock(mutex_);
        counts_ = receiver.counts();
        gone_ = true;
        error_ = why;
        Signal();
        return;
      }
      {
        const std::lock_guard lock(mutex_);
        counts_ = receiver.counts();
        if (!queue_.empty()) Signal();
      }
    }
    receiver.Finish();
    const std::lock_guard lock(mutex_);
    counts_ = receiver.counts();
  });
  return true;
}

void SerialCapture::Signal() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(event_fd_, &one, sizeof one);
}

void SerialCapture::Close() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  port_.Close();
  if (event_fd_ >= 0) close(event_fd_);
  event_fd_ = -1;
}

int SerialCapture::Next(pcap_pkthdr*& header, const std::uint8_t*& frame) {
  const std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    // Readable no more until the reader queues again.
    std::uint64_t value = 0;
    if (event_fd_ >= 0) [[maybe_unused]] const ssize_t got = read(event_fd_, &value, sizeof value);
    if (gone_) {
      if (event_fd_ >= 0) Signal();  // the loop sees the end at its next look
      return -1;
    }
    return 0;
  }
  current_ = std::move(queue_.front());
  queue_.pop_front();
  header = &current_.header;
  frame = current_.octets.data();
  return 1;
}

std::string SerialCapture::error() const {
  const std::lock_guard lock(mutex_);
  return error_;
}

MstpReceiveCounts SerialCapture::counts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace talvik
