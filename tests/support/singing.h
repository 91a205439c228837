// SPDX-License-Identifier: GPL-3.0-or-later
// Singing to measure a pitch tracker on, with its true pitch: voices made here
// (a glottal source with jitter and shimmer through a vowel's formants, with
// scoops, vibrato and breaths), and recordings with frame-level annotations
// read from a folder; and the scores of a tracker's readings against the truth.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PitchTracker.h"

namespace virello::testing {

// One sung note of a made voice.
struct SungNote {
  double start = 0;          // seconds
  double duration = 0;       // seconds
  double midi = 60;          // the note aimed at (fractional: out of tune)
  double scoop_cents = 0;    // where the voice starts from, below (-) or above the note
  double scoop_seconds = 0;  // how long it takes to get there
  double vibrato_cents = 0;  // half the swing
  double vibrato_hz = 5.5;
};

struct Voice {
  std::vector<SungNote> notes;
  // First formants of the vowel (Hz); an "a" by default.
  std::vector<double> formants = {700, 1220, 2600, 3300};
  // A high-pass below the voice (Hz, 0: none): a small microphone or a
  // telephone line leaves a low voice with little of its fundamental.
  double high_pass = 0;
  double jitter = 0.01;   // the periods' spread (share of a period)
  double shimmer = 0.1;   // the pulses' spread in amplitude
  double breath_db = -30; // breath noise between the notes, against the voice (-inf: none)
  unsigned seed = 1;
};

// A voice at 48 kHz and its true pitch every 5 ms (0 where it does not sing).
struct Excerpt {
  std::string name;
  std::vector<float> samples;  // mono, PitchTracker::kSampleRate
  struct Frame {
    double time = 0;  // seconds
    double frequency = 0;
  };
  std::vector<Frame> truth;
  struct Note {
    double onset = 0;
    double duration = 0;
    double frequency = 0;
  };
  std::vector<Note> notes;
};
Excerpt Sing(const std::string& name, const Voice& voice);

// The made voices the tracker is held to: a bass down to MI2 with little
// fundamental, legato lines with scoops, notes of 0.25 s, a soprano's wide
// vibrato, breaths between notes, a voice without jitter, octave leaps.
std::vector<Excerpt> MadeVoices();

// The recordings in `folder` with their annotations: each NAME.wav (PCM 16 or
// 32-bit float, any rate, mixed to mono and resampled) with NAME.f0.csv
// ("seconds,Hz" a line, 0 Hz unvoiced) and optionally NAME.notes.csv
// ("onset,Hz,duration"); or the layout of the vocadito set
// (Audio/NAME.wav, Annotations/F0/NAME_f0.csv, Annotations/Notes/NAME_notesA1.csv).
// Files it cannot read are said in `problems`.
std::vector<Excerpt> ReadExcerpts(const std::filesystem::path& folder, std::vector<std::string>* problems = nullptr);

// Where the recordings of real singing are: $VIRELLO_SINGING_DATA, else
// ../shared/data/singing beside the source tree; nullopt when neither exists.
std::optional<std::filesystem::path> SingingDataFolder();

// Every reading of `samples`, fed in 10 ms pieces from time 0 (to a
// PitchTracker, or to another tracker with its Push).
template <typename Tracker>
std::vector<PitchReading> TrackAll(Tracker& tracker, std::span<const float> samples) {
  std::vector<PitchReading> readings;
  const std::size_t piece = PitchTracker::kSampleRate / 100;
  for (std::size_t at = 0; at < samples.size(); at += piece) {
    const std::size_t n = std::min(piece, samples.size() - at);
    const auto last = std::chrono::steady_clock::time_point(
        std::chrono::microseconds(static_cast<long long>((at + n) * 1e6 / PitchTracker::kSampleRate)));
    tracker.Push(samples.subspan(at, n), last, readings);
  }
  return readings;
}

// A tracker's readings against the truth.
struct Scores {
  int voiced = 0;          // frames where the truth is voiced
  int within = 0;          // ... read within 50 cents of it
  int octave = 0;          // ... read one or more octaves off (within 50 cents)
  int shown = 0;           // ... read voiced at all
  int unvoiced = 0;        // frames where the truth is not voiced
  int false_alarms = 0;    // ... read voiced
  double longest_change_blank_ms = 0;  // longest run of voiced truth read unvoiced at a change of note
  double Within() const { return voiced ? static_cast<double>(within) / voiced : 0; }
  double Octave() const { return voiced ? static_cast<double>(octave) / voiced : 0; }
  double Recall() const { return voiced ? static_cast<double>(shown) / voiced : 0; }
  double FalseAlarms() const { return unvoiced ? static_cast<double>(false_alarms) / unvoiced : 0; }
  Scores& operator+=(const Scores& other);
};
// A reading stands for the middle of its window; frames of the truth within
// `margin` of a change of voicing are not counted (the window straddles it).
Scores Score(const Excerpt& excerpt, std::span<const PitchReading> readings, double margin = 0.02);

// The reading whose window's middle is nearest `seconds` (readings from TrackAll).
const PitchReading* ReadingAt(std::span<const PitchReading> readings, double seconds);

}  // namespace virello::testing
