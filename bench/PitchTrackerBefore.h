// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch tracker as it was before probabilistic YIN, for the bench to
// measure beside today's: aubio's yinfast with a confidence gate, readings
// believed when they agree with their neighbours, and a held octave.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "PitchTracker.h"

namespace virello::bench {

class PitchTrackerBefore {
 public:
  static constexpr int kSampleRate = PitchTracker::kSampleRate;
  static constexpr int kWindow = PitchTracker::kWindow;
  static constexpr int kHop = PitchTracker::kHop;

  static std::unique_ptr<PitchTrackerBefore> Make(std::string* why = nullptr);
  ~PitchTrackerBefore();
  PitchTrackerBefore(const PitchTrackerBefore&) = delete;
  PitchTrackerBefore& operator=(const PitchTrackerBefore&) = delete;

  void Push(std::span<const float> samples, std::chrono::steady_clock::time_point last_sample,
            std::vector<PitchReading>& readings);
  void Reset();

 private:
  struct Aubio;
  explicit PitchTrackerBefore(std::unique_ptr<Aubio> aubio);
  double Analyse();
  double Believe(double frequency);
  double KeepOctave(double frequency);

  std::unique_ptr<Aubio> aubio_;
  std::size_t filled_ = 0;
  std::vector<double> recent_;
  std::vector<double> last_two_;
  int unvoiced_run_ = 0;
  int challenger_run_ = 0;
  double challenger_ = 0;
};

}  // namespace virello::bench
