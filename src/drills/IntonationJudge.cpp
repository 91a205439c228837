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

// How far a voiced reading is from `note`'s pitch class, within ±600 cents.
double DeviationFrom(int note, const PitchReading& reading) {
  // For note 69, 220 Hz is -1200 cents, which Unwrap brings to 0: an octave too low costs nothing.
  // Both Heard() methods turn unvoiced readings away before this.
  return Unwrap(1200.0 * std::log2(reading.frequency / 440.0) - 100.0 * (note - 69), 0.0);
}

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
  last_ = {};
}

void IntonationJudge::NameShown(int note, const std::string& name, TimePoint at) {
  target_ = note;
  target_name_ = name;
  target_name_.erase(std::remove(target_name_.begin(), target_name_.end(), '^'), target_name_.end());
  shown_at_ = at;
  deviations_.clear();
  doubted_.clear();
}

std::optional<Verdict> IntonationJudge::ComparisonSounds(TimePoint) {
  if (!target_) return std::nullopt;
  last_ = GradeDeviations(std::move(deviations_), std::move(doubted_));
  const Verdict verdict = last_.verdict;
  ++judged_;
  if (verdict == Verdict::InTune) ++in_tune_;
  target_.reset();
  deviations_.clear();
  doubted_.clear();
  return verdict;
}

void IntonationJudge::Stopped() {
  target_.reset();
  target_name_.clear();
  deviations_.clear();
  doubted_.clear();
}

void IntonationJudge::Heard(const PitchReading& reading) {
  if (!target_ || !reading.Voiced()) return;
  const TimePoint window_start = reading.end - PitchTracker::kWindowDuration;
  if (window_start < shown_at_) return;
  if (LeftOut(reading)) {
    if (reading.echo == Echo::Residual) doubted_.push_back(DeviationFrom(*target_, reading));
    return;
  }
  deviations_.push_back(DeviationFrom(*target_, reading));
}

bool IntonationJudge::LeftOut(const PitchReading& reading) const {
  if (headphones_) return false;
  switch (reading.echo) {
    case Echo::Cancelled:
      return false;
    case Echo::Residual:
      return true;
    // The reference says the program was silent: only if it was, by its notes,
    // too; a reference that does not match the notes is not believed.
    case Echo::Quiet:
    case Echo::Unknown:
      break;
  }
  const TimePoint window_start = reading.end - PitchTracker::kWindowDuration;
  return program_sounded_ && program_sounded_(window_start - kRelease, reading.end);
}

namespace {

// The median of `deviations` on the circle of pitch classes, brought within
// ±600 of their centre (so that a note sung a tritone off does not average
// out near the target); `deviations` is left unwrapped around that centre.
double CircularMedian(std::vector<double>& deviations) {
  double x = 0, y = 0;
  for (double d : deviations) {
    x += std::cos(d * std::numbers::pi / 600.0);
    y += std::sin(d * std::numbers::pi / 600.0);
  }
  const double centre = std::atan2(y, x) * 600.0 / std::numbers::pi;
  for (double& d : deviations) d = Unwrap(d, centre);
  const auto middle = deviations.begin() + static_cast<std::ptrdiff_t>(deviations.size() / 2);
  std::nth_element(deviations.begin(), middle, deviations.end());
  double median = *middle;
  if (deviations.size() % 2 == 0) median = (median + *std::max_element(deviations.begin(), middle)) / 2.0;
  return median;
}

}  // namespace

Grade GradeDeviations(std::vector<double> deviations, std::vector<double> doubted) {
  if (deviations.size() < IntonationJudge::kFewestReadings) return {};
  if (!doubted.empty()) {
    // Inside a sung note the canceller's doubt comes and goes with the voice
    // (where a vibrato crosses the piano's partials): the vouched readings
    // alone are one side of it, and the doubted ones the other side of the
    // same voice. What is left of the piano reads the piano's note, which is
    // the note asked for: a voice that near it is in tune whichever readings
    // count, and one farther off keeps its own.
    std::vector<double> vouched = deviations;
    const double vouched_median = CircularMedian(vouched);
    std::vector<double> other = doubted;
    for (double& d : other) d = Unwrap(d, vouched_median);
    const double doubted_median = CircularMedian(other);
    const bool same_voice = 3 * deviations.size() >= doubted.size() &&
                            std::abs(Unwrap(doubted_median, vouched_median) - vouched_median) <= IntonationJudge::kSameVoice;
    if (same_voice) {
      deviations.insert(deviations.end(), doubted.begin(), doubted.end());
    } else if (deviations.size() < doubted.size()) {
      return {};
    }
  }
  const double median = Unwrap(CircularMedian(deviations), 0.0);
  if (std::abs(median) <= kInTune) return {Verdict::InTune, median};
  if (std::abs(median) <= kSameNote) return {median < 0 ? Verdict::Flat : Verdict::Sharp, median};
  return {Verdict::WrongNote, median};
}

// --- PlaybackJudge -------------------------------------------------------------

int PlaybackJudge::Playback::InTune() const {
  return static_cast<int>(std::count_if(steps.begin(), steps.end(), [](const Step& step) {
    return step.grade && step.grade->verdict == Verdict::InTune;
  }));
}

void PlaybackJudge::PlaybackStarted(bool reference) {
  if (running_.empty()) {
    playbacks_.clear();
    graded_ = 0;
  }
  running_.push_back(playbacks_.size());
  Playback playback;
  playback.reference = reference;
  playback.judged = Judging();
  playbacks_.push_back(std::move(playback));
}

const PlaybackJudge::Playback* PlaybackJudge::Running() const {
  return running_.empty() ? nullptr : &playbacks_[running_.back()];
}

void PlaybackJudge::StepSounds(int note, const std::string& name, TimePoint at) {
  if (running_.empty()) return;
  Playback& playback = playbacks_[running_.back()];
  GradeEnded(playback);
  Step step;
  step.name = name;
  step.note = note;
  step.from = at;
  playback.steps.push_back(std::move(step));
}

void PlaybackJudge::StepEnded(TimePoint at) {
  if (running_.empty()) return;
  Playback& playback = playbacks_[running_.back()];
  // Only the first end of a step counts. Grading waits for a later reading, the next step or the
  // playback's end, so readings still on their way can be added.
  if (!playback.steps.empty() && !playback.steps.back().to) playback.steps.back().to = at;
}

void PlaybackJudge::PlaybackEnded() {
  if (running_.empty()) return;
  Playback& playback = playbacks_[running_.back()];
  running_.pop_back();
  // A step left open (the window opened halfway) ends with its playback.
  for (Step& step : playback.steps) {
    // GradeEnded() passes over steps without an end, so the open one gets one here; the deviations
    // already gathered are kept and graded.
    if (!step.to) step.to = step.from;
  }
  GradeEnded(playback);
  playback.ended = true;
}

void PlaybackJudge::Forget() {
  graded_ = 0;
  playbacks_.clear();
  running_.clear();
}

void PlaybackJudge::GradeEnded(Playback& playback) {
  for (Step& step : playback.steps) {
    if (step.to && !step.grade && playback.judged) {
      step.grade = GradeDeviations(std::move(step.deviations), std::move(step.doubted));
      step.deviations.clear();
      step.doubted.clear();
      ++graded_;
    }
  }
}

void PlaybackJudge::Heard(const PitchReading& reading) {
  if (!reading.Voiced()) return;
  const TimePoint window_start = reading.end - PitchTracker::kWindowDuration;
  for (const std::size_t index : running_) {
    Playback& playback = playbacks_[index];
    if (!playback.judged || playback.steps.empty()) continue;
    Step& step = playback.steps.back();
    if (step.grade || window_start < step.from + kAttack) continue;
    if (step.to && reading.end > *step.to) {
      // The step is over and its readings are in.
      GradeEnded(playback);
      continue;
    }
    // Without headphones only what the canceller vouches for is the singer:
    // a step is the program's note sounding, and a reference that heard
    // nothing then is not believed.
    if (!headphones_ && reading.echo != Echo::Cancelled) {
      if (reading.echo == Echo::Residual || reading.echo == Echo::Quiet) step.doubted.push_back(DeviationFrom(step.note, reading));
      continue;
    }
    step.deviations.push_back(DeviationFrom(step.note, reading));
  }
}

}  // namespace virello
