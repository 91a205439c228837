// SPDX-License-Identifier: GPL-3.0-or-later
#include "IntonationJudge.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace virello {
namespace {

constexpr double kInTune = 25.0;
constexpr double kSameNote = 50.0;

// `cents` brought within -600..+600 of `centre`.
double Unwrap(double cents, double centre) { return cents - 1200.0 * std::round((cents - centre) / 1200.0); }

}  // namespace

const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::InTune:
      return "intonato";
    case Verdict::Flat:
      return "calante";
    case Verdict::Sharp:
      return "crescente";
    case Verdict::WrongNote:
      return "nota sbagliata";
    case Verdict::Nothing:
      break;
  }
  return "\u2014";
}

IntonationJudge::IntonationJudge(SoundedDuring program_sounded) : program_sounded_(std::move(program_sounded)) {}

void IntonationJudge::RunStarted() {
  Stopped();
  judged_ = 0;
  in_tune_ = 0;
}

void IntonationJudge::NameShown(int note, const std::string& name, TimePoint at) {
  target_ = note;
  target_name_ = name;
  target_name_.erase(std::remove(target_name_.begin(), target_name_.end(), '^'), target_name_.end());
  shown_at_ = at;
  deviations_.clear();
}

std::optional<Verdict> IntonationJudge::ComparisonSounds(TimePoint) {
  if (!target_) return std::nullopt;
  const Verdict verdict = Judge();
  ++judged_;
  if (verdict == Verdict::InTune) ++in_tune_;
  target_.reset();
  deviations_.clear();
  return verdict;
}

void IntonationJudge::Stopped() {
  target_.reset();
  target_name_.clear();
  deviations_.clear();
}

void IntonationJudge::Heard(const PitchReading& reading) {
  if (!target_ || !reading.Voiced()) return;
  const TimePoint window_start = reading.end - PitchTracker::kWindowDuration;
  if (window_start < shown_at_) return;
  if (program_sounded_ && program_sounded_(window_start - kRelease, reading.end)) return;
  const double cents = 1200.0 * std::log2(reading.frequency / 440.0) - 100.0 * (*target_ - 69);
  deviations_.push_back(Unwrap(cents, 0.0));
}

Verdict IntonationJudge::Judge() const {
  if (deviations_.size() < kFewestReadings) return Verdict::Nothing;
  // The centre of the readings on the circle of pitch classes, so that a note
  // sung a tritone off does not average out near the target.
  double x = 0, y = 0;
  for (double d : deviations_) {
    x += std::cos(d * std::numbers::pi / 600.0);
    y += std::sin(d * std::numbers::pi / 600.0);
  }
  const double centre = std::atan2(y, x) * 600.0 / std::numbers::pi;
  std::vector<double> unwrapped;
  unwrapped.reserve(deviations_.size());
  for (double d : deviations_) unwrapped.push_back(Unwrap(d, centre));
  const auto middle = unwrapped.begin() + static_cast<std::ptrdiff_t>(unwrapped.size() / 2);
  std::nth_element(unwrapped.begin(), middle, unwrapped.end());
  double median = *middle;
  if (unwrapped.size() % 2 == 0) median = (median + *std::max_element(unwrapped.begin(), middle)) / 2.0;
  median = Unwrap(median, 0.0);
  if (std::abs(median) <= kInTune) return Verdict::InTune;
  if (std::abs(median) <= kSameNote) return median < 0 ? Verdict::Flat : Verdict::Sharp;
  return Verdict::WrongNote;
}

}  // namespace virello
