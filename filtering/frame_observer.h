// The interface through which the per-frame step hands every frame it reads
// to its observers (the network health analysis), kept or dropped.
#pragma once

#include <cstdint>

#include "bacnet/frame_facts.h"
#include "filtering/verdict.h"

namespace talvik {

// Sees every frame the run reads, kept or dropped, with its decode.
class FrameObserver {
 public:
  virtual ~FrameObserver() = default;
  virtual void OnFrame(const FrameFacts& facts, std::int64_t capture_time_us, Verdict verdict) = 0;
  // The device filter's table was full: a learned address was forgotten
  // before the frame of that time was handed over.
  virtual void OnDeviceAddressForgotten(std::int64_t /*capture_time_us*/) {}
};

}  // namespace talvik
