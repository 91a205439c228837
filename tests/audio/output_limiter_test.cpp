// SPDX-License-Identifier: GPL-3.0-or-later
// The output's limiter on plain signals: what it must leave alone, what it
// must hold under its ceiling, and how it gives the level back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "OutputLimiter.h"

namespace virello {
namespace {

constexpr double kRate = 48000;

// `seconds` of a 440 Hz sine of amplitude `level` on both sides.
std::vector<float> Sine(double level, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(level * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / kRate));
  }
  return out;
}

float Peak(const std::vector<float>& sound, std::size_t from = 0) {
  float peak = 0;
  for (std::size_t i = from; i < sound.size(); ++i) peak = std::max(peak, std::fabs(sound[i]));
  return peak;
}

TEST(OutputLimiter, LeavesWhatFitsAloneAndHoldsTheRestUnderItsCeiling) {
  const struct {
    double level;
    bool touched;
  } cases[] = {{0.5, false}, {OutputLimiter::kCeiling * 0.999, false}, {1.0, true}, {4.0, true}, {30.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    OutputLimiter limiter(kRate);
    const std::vector<float> in = Sine(c.level, 0.5);
    // The right side half as loud: one gain for both keeps it so.
    std::vector<float> left = in, right = in;
    for (float& x : right) x *= 0.5f;
    limiter.Process(left.data(), right.data(), left.size());
    for (float& x : left) x *= 0.5f;
    EXPECT_EQ(right, left) << "the two sides were limited apart";
    for (float& x : left) x *= 2.0f;
    if (!c.touched) {
      EXPECT_EQ(left, in);
    } else {
      // To the rounding of a float.
      EXPECT_LE(Peak(left), OutputLimiter::kCeiling * (1 + 1e-6));
      // After the first peak it holds the level, not a fraction of it.
      EXPECT_GT(Peak(left, left.size() / 2), OutputLimiter::kCeiling * 0.95);
    }
  }
}

// A loud chord, then a quiet note: the quiet note comes back to its own level
// within a second, and a limiter reset gives it back at once.
TEST(OutputLimiter, GivesTheLevelBackOnceTheLoudPartHasPassed) {
  OutputLimiter limiter(kRate);
  std::vector<float> loud = Sine(8.0, 0.3);
  std::vector<float> copy = loud;
  limiter.Process(loud.data(), copy.data(), loud.size());
  std::vector<float> quiet = Sine(0.2, 1.5);
  std::vector<float> other = quiet;
  limiter.Process(quiet.data(), other.data(), quiet.size());
  EXPECT_LT(Peak(std::vector<float>(quiet.begin(), quiet.begin() + 2400)), 0.2 * 0.5) << "no reduction held";
  EXPECT_NEAR(Peak(quiet, static_cast<std::size_t>(1.2 * kRate)), 0.2, 0.2 * 0.02);

  limiter.Process(loud.data(), copy.data(), loud.size());
  limiter.Reset();
  std::vector<float> after = Sine(0.2, 0.1);
  std::vector<float> after_right = after;
  limiter.Process(after.data(), after_right.data(), after.size());
  EXPECT_EQ(after, Sine(0.2, 0.1));
}

}  // namespace
}  // namespace virello
