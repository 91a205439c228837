// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser listened to offline, for the tests and the
// benches: so much sound from now on, both sides, or a sequence of messages
// each at its time.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

#include "SynthEngine.h"

namespace virello {

// A message and the time from the start of a rendering at which it is played.
struct TimedMessage {
  std::chrono::microseconds at;
  ShortMessage message;
};

// The number of frames that `duration` lasts at the engine's SampleRate().
std::size_t Frames(const SynthEngine& engine, std::chrono::microseconds duration);

// Mono, the average of both sides, at SampleRate(), into `out`; false (and
// `out` left untouched) while an audio output runs.
bool Render(SynthEngine& engine, std::span<float> out);
// `length` of sound from now on; empty while an audio output runs.
std::vector<float> Render(SynthEngine& engine, std::chrono::milliseconds length);

// Both sides as the output hands them to the sound server, for the level
// they reach there; empty while an audio output runs.
struct RenderedSides {
  std::vector<float> left, right;
};
RenderedSides RenderSides(SynthEngine& engine, std::chrono::milliseconds length);

// Plays `messages` (in time order) each at its time and returns `length` of
// sound from the first sample; messages at or after `length` are not played.
// Empty while an audio output runs.
std::vector<float> RenderSequence(SynthEngine& engine, std::span<const TimedMessage> messages,
                                  std::chrono::milliseconds length);

}  // namespace virello
