// A frame's capture time as one number: microseconds since the epoch, from
// its capture header, for everything timed by the traffic's own clock (the
// answer pairing, the network health analysis).
#pragma once

#include <sys/time.h>

#include <algorithm>
#include <cstdint>

namespace talvik {

// The latest capture second told apart (about 31,700 years): a damaged or
// crafted file may hold any seconds at all, and differences of two times
// must stay far inside 64 bits.
inline constexpr std::int64_t kLatestCaptureSecond = 1'000'000'000'000;

inline std::int64_t ClampCaptureTime(std::int64_t capture_time_us) {
  return std::clamp<std::int64_t>(capture_time_us, -kLatestCaptureSecond * 1'000'000,
                                  kLatestCaptureSecond * 1'000'000);
}

// Stamps of nanosecond-precision files hold nanoseconds where a timeval holds
// microseconds.
inline std::int64_t CaptureTimeMicroseconds(const timeval& stamp, bool nanosecond_stamps) {
  const std::int64_t fraction = nanosecond_stamps ? stamp.tv_usec / 1000 : stamp.tv_usec;
  const std::int64_t seconds = std::clamp<std::int64_t>(stamp.tv_sec, -kLatestCaptureSecond, kLatestCaptureSecond);
  return seconds * 1'000'000 + fraction;
}

}  // namespace talvik
