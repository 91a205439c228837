// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace virello {

// The nearest equal-tempered note of a frequency (LA = 440 Hz) and how far the
// frequency lies from it: -50 to +50 cents.
struct NearestNote {
  int midi = 0;
  double cents = 0;
};
NearestNote NearestNoteOf(double frequency);

// The note's name without its octave, in the spelling of the note drills:
// "DO", "DO#", "RE" ... "SI".
const char* PitchClassName(int midi);

// Whether the program's own sound may be in a window, as far as the
// microphone's echo canceller can tell (EchoCanceller).
enum class Echo : std::uint8_t {
  Unknown,    // no canceller heard it: whether a note of the program sounded tells
  Quiet,      // the canceller's reference was silent: the program's sound was not in it
  Cancelled,  // the program's sound was in it, and the canceller vouches it took it away
  Residual,   // the program's sound may still be in it
};

// What the tracker heard in one window of sound.
struct PitchReading {
  // The window's end, on the monotonic clock.
  std::chrono::steady_clock::time_point end;
  // The fundamental in Hz; 0 when the window holds no voice.
  double frequency = 0;
  Echo echo = Echo::Unknown;
  bool Voiced() const { return frequency > 0; }
};

// Follows the pitch of one voice over a 32 ms window, moved on 5 ms at a
// time: YIN's candidate periods at many thresholds, each with how likely it
// is, and a hidden Markov model over pitch and voicing that follows the voice
// from window to window (probabilistic YIN, read causally kLag windows behind
// the newest). Noise, breath and clicks are no voice; a window or two that
// YIN misreads inside a note is bridged, and a leap to another note is taken
// at once. Where a sound begins inside the window, YIN compares its newest
// half with the sound before it, so that a note out of silence is named as
// soon as that half holds it.
//
// aubio (its FFT) is loaded (dlopen) when the first tracker is made, not at
// start-up: it brings some 130 shared libraries with it.
class PitchTracker {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kWindow = 1536;
  static constexpr int kHop = 240;
  static constexpr std::chrono::microseconds kWindowDuration{kWindow * 1'000'000LL / kSampleRate};
  // How many hops the reading of a window waits for the windows after it.
  static constexpr int kLag = 3;

  // nullptr when aubio cannot be loaded; `why` then says so.
  static std::unique_ptr<PitchTracker> Make(std::string* why = nullptr);
  ~PitchTracker();
  PitchTracker(const PitchTracker&) = delete;
  PitchTracker& operator=(const PitchTracker&) = delete;

  // Feeds mono samples at kSampleRate whose last one was taken at `last_sample`;
  // appends one reading per completed hop: the reading of the window that
  // ended kLag hops before it (no voice for the first kLag hops).
  void Push(std::span<const float> samples, std::chrono::steady_clock::time_point last_sample,
            std::vector<PitchReading>& readings);
  // Forgets everything heard so far (the next sound is a new start).
  void Reset();

 private:
  struct Analysis;
  struct Model;
  explicit PitchTracker(std::unique_ptr<Analysis> analysis);

  std::unique_ptr<Analysis> analysis_;
  std::unique_ptr<Model> model_;
  std::size_t filled_ = 0;
};

}  // namespace virello
