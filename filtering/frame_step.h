// The one step every captured frame goes through, in a live run and in a
// recorded file alike: decode once, decide, learn device addresses and
// apply the device filter, pair answers with kept requests, hand the frame to the observers (the network health analysis),
// report the decision's message, count.
#pragma once

#include <pcap/pcap.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "filtering/answer_pairing.h"
#include "filtering/capture_settings.h"
#include "bacnet/capture_time.h"
#include "filtering/device_filter.h"
#include "filtering/frame_classifier.h"
#include "filtering/frame_observer.h"
#include "bacnet/frame_facts.h"
#include "bacnet/link_layer.h"
#include "diag/message_sink.h"

namespace talvik {

// What a run counts of the frames it reads.
struct FrameCounts {
  std::uint64_t frames_seen = 0;  // handed to the step
  std::uint64_t frames_kept = 0;  // written to the output
  // How many frames ended in each verdict, indexed by the Verdict's value.
  std::array<std::uint64_t, kVerdictCount> verdicts{};
  // Open transactions dropped, oldest first, to keep the pairing of answers
  // within its bound.
  std::uint64_t transactions_evicted = 0;
  // Learned device addresses forgotten to make room in the device filter's
  // full table (DeviceFilter).
  std::uint64_t device_addresses_forgotten = 0;

  std::uint64_t frames_dropped() const { return frames_seen - frames_kept; }
  std::uint64_t count(Verdict verdict) const { return verdicts[static_cast<std::size_t>(verdict)]; }
};

class FrameStep {
 public:
  // `sink` receives each decision's message; nullptr formats none (the fast
  // path for large files).
  FrameStep(const CaptureSettings& settings, MessageSink* sink, LinkLayer link = LinkLayer::kEthernet,
            std::size_t device_capacity = DeviceFilter::kMaxStations)
      : settings_(settings), sink_(sink), link_(link), devices_(device_capacity) {
    devices_.Configure(settings_);
  }

  // The link layer of the frames to come (a live adapter's is known only
  // once it is open; a pcapng file's may change from frame to frame).
  void set_link_layer(LinkLayer link) { link_ = link; }
  LinkLayer link_layer() const { return link_; }
  // Stamps of nanosecond-precision files hold nanoseconds in tv_usec.
  void set_nanosecond_stamps(bool nanoseconds) { nanosecond_stamps_ = nanoseconds; }
  void AddObserver(FrameObserver* observer) { observers_.push_back(observer); }
  // A new run: no open transaction, no device address learned, counts
  // zeroed, the device filter read again from the settings; observers stay.
  void Reset();

  // True when the frame is to be written; the caller says so once it is,
  // with Written(). The capture header gives the captured length: nothing
  // beyond it is read.
  bool Step(const pcap_pkthdr& header, const std::uint8_t* frame) {
    return Step({frame, header.caplen}, CaptureTimeOf(header));
  }
  bool Step(std::span<const std::uint8_t> frame, std::int64_t capture_time_us);
  void Written() { ++counts_.frames_kept; }

  std::uint64_t frames_seen() const { return counts_.frames_seen; }
  // The verdict of the last frame.
  Verdict last_verdict() const { return last_; }
  const FrameCounts& counts() const {
    counts_.transactions_evicted = pairing_.evicted();
    counts_.device_addresses_forgotten = devices_.stations_forgotten();
    return counts_;
  }
  const AnswerPairing& pairing() const { return pairing_; }
  // The device filter's learned addresses; a first pass over the inputs may
  // fill them before the frames are stepped through (LearnDeviceAddresses).
  DeviceFilter& device_filter() { return devices_; }
  const DeviceFilter& device_filter() const { return devices_; }

 private:
  std::int64_t CaptureTimeOf(const pcap_pkthdr& header) const {
    return CaptureTimeMicroseconds(header.ts, nanosecond_stamps_);
  }

  const CaptureSettings& settings_;
  MessageSink* sink_;
  LinkLayer link_;
  bool nanosecond_stamps_ = false;
  AnswerPairing pairing_;
  DeviceFilter devices_;
  std::vector<FrameObserver*> observers_;
  mutable FrameCounts counts_;
  Verdict last_ = Verdict::kDroppedSilently;
};

}  // namespace talvik
