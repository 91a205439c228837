// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PitchTracker.h"

namespace virello {

enum class Verdict {
  Nothing,    // no voice heard
  InTune,     // within 25 cents of the note
  Flat,       // 25 to 50 cents below
  Sharp,      // 25 to 50 cents above
  WrongNote,  // nearer another note
};

// "—", "intonato", "calante", "crescente", "nota sbagliata".
const char* VerdictText(Verdict verdict);

// A verdict and the median deviation it comes from (cents, 0 with no verdict).
struct Grade {
  Verdict verdict = Verdict::Nothing;
  double cents = 0;
};

// Grades the deviations of a note's voiced readings from its pitch class
// (cents within ±600); too few readings grade as Verdict::Nothing. `doubted`:
// the deviations of the readings the echo canceller did not vouch for. They
// count too where they are the same voice as the readings it vouched for
// (their medians within kSameVoice, and the vouched a quarter of the note or
// more); otherwise vouched readings fewer than the doubted grade as
// Verdict::Nothing: what was kept of the note may be one side of a vibrato.
Grade GradeDeviations(std::vector<double> deviations, std::vector<double> doubted = {});

// Judges the singing of a sing drill, note by note: from the moment a note's
// name appears to the moment its comparison note sounds, the readings of the
// microphone are gathered; the verdict is the median deviation of the voiced
// ones from the note's pitch class, in whatever octave it was sung. Readings
// taken while a note of the program sounded (or had just ended: its release
// and the room's echo) are left out: those are the loudspeaker, not the singer;
// but where the microphone's echo canceller took the program's sound away, it
// says which readings it vouches for (PitchReading::echo), and those count.
// Keeps a tally for the run. Nothing is stored. UI thread only.
class IntonationJudge {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Whether a note of the program sounded at any moment between two times.
  using SoundedDuring = std::function<bool(TimePoint, TimePoint)>;

  // How long a note of the program is still heard after its end.
  static constexpr std::chrono::milliseconds kRelease{300};
  // The fewest voiced readings (5 ms each) that make a verdict.
  static constexpr std::size_t kFewestReadings = 8;
  // How near the medians of a note's doubted and vouched readings are when
  // they are one voice (cents).
  static constexpr double kSameVoice = 10.0;

  explicit IntonationJudge(SoundedDuring program_sounded);

  // With headphones the program's notes do not reach the microphone: nothing
  // heard is left out for them.
  void SetHeadphones(bool on) { headphones_ = on; }
  // Whether a reading is left out for a note of the program.
  bool LeftOut(const PitchReading& reading) const;

  // "Avvia esercizio": a new run with an empty tally.
  void RunStarted();
  // The drill shows the name of the next note to sing (its MIDI note, its name).
  void NameShown(int note, const std::string& name, TimePoint at);
  // The comparison note sounds: the verdict on the note sung, if one was awaited.
  std::optional<Verdict> ComparisonSounds(TimePoint at);
  // The drill stopped, or the judge stops listening: no note is awaited.
  void Stopped();
  void Heard(const PitchReading& reading);

  // The name the singer is asked for, without "^"; empty when none.
  const std::string& Target() const { return target_name_; }
  int Judged() const { return judged_; }
  int InTune() const { return in_tune_; }
  // The grade of the last note judged, its deviation with it.
  const Grade& Last() const { return last_; }

 private:
  SoundedDuring program_sounded_;
  bool headphones_ = false;
  std::optional<int> target_;
  std::string target_name_;
  TimePoint shown_at_{};
  // Deviations of the voiced readings from the target, in cents within ±600.
  std::vector<double> deviations_;
  std::vector<double> doubted_;
  int judged_ = 0;
  int in_tune_ = 0;
  Grade last_;
};

// Judges the singing along with guided playbacks (a scale, an arpeggio, the
// reference LA), step by step: a step's verdict comes from the voiced readings
// taken while its note sounds, less its first kAttack (the scoop into a sung
// note is not the note). Only with headphones, or where the echo canceller
// takes the program's sound away (SetCancelling), and then only from the
// readings it vouches for: otherwise every reading of a step is the
// loudspeaker's, and a playback gets no verdicts at all. A
// playback that begins while another runs (chosen at one of its pumps) is
// judged as one of its own; the earlier ones are kept until a playback begins
// with none running, or Forget(). UI thread only.
class PlaybackJudge {
 public:
  using TimePoint = IntonationJudge::TimePoint;

  static constexpr std::chrono::milliseconds kAttack{200};

  struct Step {
    std::string name;
    int note = 0;
    TimePoint from{};
    std::optional<TimePoint> to;
    // Deviations of the readings that count, in cents within ±600.
    std::vector<double> deviations;
    // The deviations of the voiced readings left out because the canceller
    // did not vouch for them.
    std::vector<double> doubted;
    // Set once the step has ended and its readings are in.
    std::optional<Grade> grade;
  };
  struct Playback {
    bool reference = false;  // the reference LA, otherwise a scale or an arpeggio
    bool judged = false;     // begun with headphones, or while the canceller cancels
    bool ended = false;
    std::vector<Step> steps;
    int InTune() const;
  };

  void SetHeadphones(bool on) { headphones_ = on; }
  bool Headphones() const { return headphones_; }
  // Whether the microphone's echo canceller takes the program's sound away:
  // a playback that begins meanwhile is judged without headphones too.
  void SetCancelling(bool on) { cancelling_ = on; }
  bool Judging() const { return headphones_ || cancelling_; }

  void PlaybackStarted(bool reference);
  void StepSounds(int note, const std::string& name, TimePoint at);
  void StepEnded(TimePoint at);
  // Grades what is still open of the innermost running playback and ends it.
  void PlaybackEnded();
  void Heard(const PitchReading& reading);
  // A drill started, or the window closed: no playback is shown any more.
  void Forget();

  // Every playback since the outermost one began, in the order they began.
  const std::vector<Playback>& Playbacks() const { return playbacks_; }
  // The innermost playback still running, if any.
  const Playback* Running() const;
  // How many steps have had their verdict since the playbacks shown began.
  std::size_t Graded() const { return graded_; }

 private:
  // Grades the steps of `playback` that have ended.
  void GradeEnded(Playback& playback);

  bool headphones_ = false;
  bool cancelling_ = false;
  std::size_t graded_ = 0;
  std::vector<Playback> playbacks_;
  // Indices into playbacks_ of those still running, outermost first.
  std::vector<std::size_t> running_;
};

}  // namespace virello
