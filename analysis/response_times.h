// The response times of one server: exact up to a limit, then a log-scale
// histogram, and the fixed buckets of the metrics.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/analysis_snapshot.h"

namespace talvik {

// Response times in microseconds: every value up to kExactLimit answers, then
// a log-scale histogram whose bins are under 2% wide, read at their geometric
// middle (within 1% of any value in the bin).
class ResponseTimeRecorder {
 public:
  static constexpr std::size_t kExactLimit = 10'000;

  void Add(std::uint32_t us) {
    ++count_;
    max_ = std::max(max_, us);
    sum_us_ += us;
    const auto bucket = std::lower_bound(kResponseBucketBoundsUs.begin(), kResponseBucketBoundsUs.end(),
                                         static_cast<std::int64_t>(us));
    if (bucket != kResponseBucketBoundsUs.end()) {
      ++buckets_[static_cast<std::size_t>(bucket - kResponseBucketBoundsUs.begin())];
    }
    if (!histogram_) {
      exact_.push_back(us);
      if (exact_.size() <= kExactLimit) return;
      histogram_ = std::make_unique<std::array<std::uint32_t, kBins>>();
      histogram_->fill(0);
      for (std::uint32_t value : exact_) ++(*histogram_)[Bin(value)];
      exact_.clear();
      exact_.shrink_to_fit();
      return;
    }
    ++(*histogram_)[Bin(us)];
  }

  std::uint64_t count() const { return count_; }

  ResponseTimes Summary() const {
    ResponseTimes times;
    times.count = count_;
    times.sum_us = sum_us_;
    std::uint64_t at_most = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i) times.at_most[i] = at_most += buckets_[i];
    if (count_ == 0) return times;
    // Nearest rank: position ceil(p n), 1-based.
    const std::uint64_t median_rank = (count_ * 50 + 99) / 100;
    const std::uint64_t p95_rank = (count_ * 95 + 99) / 100;
    if (histogram_) {
      times.median_ms = HistogramValueAtRank(median_rank) / 1000.0;
      times.p95_ms = HistogramValueAtRank(p95_rank) / 1000.0;
    } else {
      // One copy: the 95th percentile's selection leaves the median among the values before it.
      std::vector<std::uint32_t> values = exact_;
      const auto p95 = values.begin() + static_cast<std::ptrdiff_t>(p95_rank - 1);
      std::nth_element(values.begin(), p95, values.end());
      const auto median = values.begin() + static_cast<std::ptrdiff_t>(median_rank - 1);
      if (median != p95) std::nth_element(values.begin(), median, p95);
      times.median_ms = *median / 1000.0;
      times.p95_ms = *p95 / 1000.0;
    }
    times.max_ms = max_ / 1000.0;
    return times;
  }

 private:
  static constexpr std::uint32_t kLinearBelow = 128;  // one bin per microsecond below this
  static constexpr double kRatio = 1.019;
  static constexpr std::size_t kBins = 1100;  // covers every 32-bit value

  static std::size_t Bin(std::uint32_t us) {
    if (us < kLinearBelow) return us;
    const auto step = static_cast<std::size_t>(std::log(static_cast<double>(us) / kLinearBelow) / std::log(kRatio));
    return std::min<std::size_t>(kLinearBelow + step, kBins - 1);
  }
  static double BinValue(std::size_t bin) {
    if (bin < kLinearBelow) return static_cast<double>(bin);
    return kLinearBelow * std::pow(kRatio, static_cast<double>(bin - kLinearBelow) + 0.5);
  }

  double HistogramValueAtRank(std::uint64_t rank) const {
    std::uint64_t seen = 0;
    for (std::size_t bin = 0; bin < kBins; ++bin) {
      seen += (*histogram_)[bin];
      if (seen >= rank) return std::min(BinValue(bin), static_cast<double>(max_));
    }
    return max_;
  }

  std::uint64_t count_ = 0;
  std::uint32_t max_ = 0;
  std::uint64_t sum_us_ = 0;
  // Answers within each fixed bucket (above the previous bound); slower
  // than the last bound only in count_.
  std::array<std::uint64_t, kResponseBucketBoundsUs.size()> buckets_{};
  std::vector<std::uint32_t> exact_;
  std::unique_ptr<std::array<std::uint32_t, kBins>> histogram_;
};

}  // namespace talvik
