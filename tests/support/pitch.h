// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>

namespace virello::testing {

// The frequency of MIDI note `note` in equal temperament with LA (69) at 440 Hz.
double NoteFrequency(double note);

// How far `frequency` lies from `reference`, in cents (100 to a semitone).
double CentsFrom(double frequency, double reference);

// The root mean square of the samples: 0 for silence.
double Rms(std::span<const float> samples);

// The fundamental frequency, in Hz, of the pitched sound in `samples` (mono, at
// `sample_rate`); 0 when the span holds no pitched sound.
//
// The loudest partial is not taken for the pitch: for many instruments the
// second or third harmonic is the loudest. The fundamental is the lowest
// subharmonic of the loudest partial that still stands out of the spectrum,
// measured on its own peak (a piano's upper partials run sharp).
// Best on a steady stretch of one note of at least a few tenths of a second,
// without the attack.
double FundamentalFrequency(std::span<const float> samples, double sample_rate, double lowest = 40.0,
                            double highest = 4000.0);

// The samples from `from` seconds to `to` seconds (clamped to the span).
std::span<const float> Stretch(std::span<const float> samples, double sample_rate, double from, double to);

}  // namespace virello::testing
