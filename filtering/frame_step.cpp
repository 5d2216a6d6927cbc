/*
 * Runs each frame through one decode, the decision, segment following, the device filter, answer
 * pairing, the observers, the message sink and the counts, with pairing_, devices_ and counts_
 * carrying state from frame to frame.
 */
#include "filtering/frame_step.h"

#include "diag/logs.h"

namespace talvik {

void FrameStep::Reset() {
  pairing_.Reset();
  devices_.Configure(settings_);
  counts_ = {};
  last_ = Verdict::kDroppedSilently;
}

bool FrameStep::Step(std::span<const std::uint8_t> frame, std::int64_t capture_time_us) {
  const FrameFacts facts = DecodeFrame(frame, link_);
  // A later segment of a Complex-ACK is decided as its first was.
  const Decision own = pairing_.FollowFirstSegment(Decide(settings_, facts), facts, capture_time_us);
  pairing_.RememberFirstSegment(own, facts, capture_time_us);
  Decision classified = own;
  if (devices_.active()) {
    // Read before Learn, so any change afterwards shows this frame made room, and observers hear
    // of it before they see the frame.
    const std::uint64_t forgotten = devices_.stations_forgotten();
    if (devices_.Learn(facts)) [[unlikely]] DebugLogText("Warn. " + DeviceTableFullWords(devices_.capacity()));
    if (devices_.stations_forgotten() != forgotten) [[unlikely]] {
      for (FrameObserver* observer : observers_) observer->OnDeviceAddressForgotten(capture_time_us);
    }
    classified = devices_.Apply(classified, facts);
  }
  // Pairing works on the verdict as the device filter left it.
  const Decision decision = pairing_.Pair(settings_, classified, facts, capture_time_us);
  for (FrameObserver* observer : observers_) observer->OnFrame(facts, capture_time_us, decision.verdict);
  if (sink_ != nullptr && decision.message != nullptr) sink_->AddMessage(decision.message);
  last_ = decision.verdict;
  ++counts_.frames_seen;
  ++counts_.verdicts[static_cast<std::size_t>(decision.verdict)];
  return VerdictKeeps(decision.verdict);
}

}  // namespace talvik
