// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "singing.h"

namespace virello {
class EchoCanceller;
class SynthEngine;
}

namespace virello::testing {

// A room between the loudspeakers and the microphone, rendered offline: the
// loudspeakers' sound comes `delay` late and `gain_db` loud, through a
// small speaker's high-pass, with a reverberant tail of `tail` (decaying
// noise, made from `seed`). `processed` stands for a desktop that processes
// the microphone before the program hears it: the echo's level rides on a
// gain that changes every 20 ms and is often near nothing, as a suppressor's
// does, so that it is no longer a linear image of the loudspeakers' sound.
struct Room {
  std::chrono::milliseconds delay{40};
  double gain_db = -9;
  double highpass_hz = 200;
  std::chrono::milliseconds tail{250};
  double tail_db = -18;  // the tail's energy against the direct sound
  bool processed = false;
  std::uint32_t seed = 1;
  double microphone_db = 0;  // the microphone's own gain
};

// What the microphone hears of `speakers` (mono, at `rate`) in `room`.
std::vector<float> ThroughRoom(const std::vector<float>& speakers, const Room& room, double rate);

// A sung voice: `notes` (MIDI, fractional for detuned ones) each `length`
// long after `start` with 40 ms fades, a few harmonics, a vibrato of ±30 cents
// at 5.5 Hz, at RMS `rms`; silence elsewhere, `total` samples in all.
std::vector<float> SungVoice(const std::vector<double>& notes, double start_s, double length_s, double rms,
                             std::size_t total, double rate);

// The DO major scale on the built-in synthesiser's piano (rendered offline),
// a step every `step_s` seconds, and its last note's release: what the
// program plays along with a singer.
std::vector<float> PianoScale(SynthEngine& synth, double step_s);

// The key the program plays for a sung note: the nearest to `frequency`,
// raised or lowered by whole octaves into its register (SOL3 to FA#5).
int ProgramKey(double frequency);

// The piano playing a singer's `notes` at the singer's own times, each on its
// ProgramKey, rendered offline: `length` samples.
std::vector<float> PianoFollowing(SynthEngine& synth, std::span<const Excerpt::Note> notes, std::size_t length);

// Where the first sample that `canceller` hands out from now on stands
// against the input's sample at `start` (at `rate`): a whole delay before it
// when nothing came out yet, and later by a frame that waited for its
// reference at the end of the sound before.
std::ptrdiff_t FirstOutShift(const EchoCanceller& canceller, std::chrono::steady_clock::time_point start, double rate);
// `out`, whose first sample stands `shift` samples from the input's first,
// placed back on the input's time: `length` samples from its first.
void PlaceOnInput(std::vector<float>& out, std::ptrdiff_t shift, std::size_t length);

// The RMS of `sound` over its loud part (silence between notes left out).
double RmsOf(const std::vector<float>& sound);

}  // namespace virello::testing
