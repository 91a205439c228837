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

// Judges the singing of a sing drill, note by note: from the moment a note's
// name appears to the moment its comparison note sounds, the readings of the
// microphone are gathered; the verdict is the median deviation of the voiced
// ones from the note's pitch class, in whatever octave it was sung. Readings
// taken while a note of the program sounded (or had just ended: its release
// and the room's echo) are left out: those are the loudspeaker, not the singer.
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

  explicit IntonationJudge(SoundedDuring program_sounded);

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

 private:
  Verdict Judge() const;

  SoundedDuring program_sounded_;
  std::optional<int> target_;
  std::string target_name_;
  TimePoint shown_at_{};
  // Deviations of the voiced readings from the target, in cents within ±600.
  std::vector<double> deviations_;
  int judged_ = 0;
  int in_tune_ = 0;
};

}  // namespace virello
