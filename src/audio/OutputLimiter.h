// SPDX-License-Identifier: GPL-3.0-or-later
// The limiter on the built-in synthesiser's output.
#pragma once

#include <cstddef>

namespace virello {

// Keeps the synthesiser's output under full scale, so that a chord or a loud
// instrument never clips on the sink. Both sides share one gain, which drops at
// once to what the loudest sample of the moment allows and comes back slowly:
// no look-ahead, so it delays no note. Below the ceiling it changes nothing.
// Runs on whichever thread renders; one renderer at a time.
class OutputLimiter {
 public:
  // -1 dBFS: headroom for the sink's conversion to its own format.
  static constexpr float kCeiling = 0.891f;
  // How fast the gain comes back once the peak has passed (time constant).
  static constexpr double kReleaseSeconds = 0.25;

  explicit OutputLimiter(double sample_rate);

  void Process(float* left, float* right, std::size_t frames);
  // Back to no reduction, as after a long silence.
  void Reset() { gain_ = 1.0f; }

 private:
  float release_;
  float gain_ = 1.0f;
};

}  // namespace virello
