// SPDX-License-Identifier: GPL-3.0-or-later
// The limiter on the synthesiser's output (OutputLimiter.h).
#include "OutputLimiter.h"

#include <algorithm>
#include <cmath>

namespace virello {

// Scales each stereo frame in place by a gain carried over from call to call, so consecutive
// blocks join without a jump.
OutputLimiter::OutputLimiter(double sample_rate)
    : release_(static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * sample_rate)))) {}

void OutputLimiter::Process(float* left, float* right, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
    const float allowed = peak > kCeiling ? kCeiling / peak : 1.0f;
    // A peak of 1.782 allows 0.5, taken at once; later frames each close the fraction release_ of
    // the remaining gap.
    gain_ = allowed < gain_ ? allowed : gain_ + (allowed - gain_) * release_;
    left[i] *= gain_;
    right[i] *= gain_;
  }
}

}  // namespace virello
