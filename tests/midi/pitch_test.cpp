// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch analysis that the sound tests rely on, checked on sounds of known pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "pitch.h"

namespace virello::testing {
namespace {

constexpr double kRate = 48000;

// One second of a sum of sines: {frequency, amplitude} pairs.
std::vector<float> Tone(std::initializer_list<std::pair<double, double>> partials) {
  std::vector<float> samples(static_cast<std::size_t>(kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double value = 0;
    for (auto [frequency, amplitude] : partials) {
      value += amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / kRate);
    }
    samples[i] = static_cast<float>(value);
  }
  return samples;
}

TEST(Pitch, NoteFrequenciesAndCents) {
  EXPECT_DOUBLE_EQ(NoteFrequency(69), 440.0);
  EXPECT_NEAR(NoteFrequency(60), 261.626, 0.001);
  EXPECT_NEAR(CentsFrom(880, 440), 1200, 1e-9);
  EXPECT_NEAR(CentsFrom(NoteFrequency(61), NoteFrequency(60)), 100, 1e-9);
}

TEST(Pitch, FindsTheFundamentalRatherThanTheLoudestPartial) {
  struct Case {
    const char* sound;
    std::vector<float> samples;
    double fundamental;
  };
  const Case cases[] = {
      {"a pure DO", Tone({{261.63, 0.5}}), 261.63},
      {"a second harmonic five times louder", Tone({{220, 0.1}, {440, 0.5}, {660, 0.2}}), 220},
      {"the third harmonic loudest", Tone({{196, 0.1}, {392, 0.2}, {588, 0.6}, {784, 0.1}}), 196},
      // A low thump under the note, near a fifth of its frequency, is not a fundamental.
      {"a thump below the note", Tone({{104.2, 0.08}, {523.25, 0.5}, {1046.5, 0.3}}), 523.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sound);
    const double found = FundamentalFrequency(c.samples, kRate);
    ASSERT_GT(found, 0);
    EXPECT_NEAR(CentsFrom(found, c.fundamental), 0, 1.0);
  }
}

TEST(Pitch, SilenceHasNoPitch) {
  const std::vector<float> silence(24000, 0.0f);
  EXPECT_EQ(FundamentalFrequency(silence, kRate), 0);
  EXPECT_EQ(Rms(silence), 0);
}

TEST(Pitch, StretchClampsToTheSamples) {
  const std::vector<float> samples(48000);
  EXPECT_EQ(Stretch(samples, kRate, 0.25, 0.5).size(), 12000u);
  EXPECT_EQ(Stretch(samples, kRate, 0.5, 9).size(), 24000u);
  EXPECT_EQ(Stretch(samples, kRate, 2, 3).size(), 0u);
}

}  // namespace
}  // namespace virello::testing
