// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser's audio outputs, as a table in the order they are
// tried: each by its name, how it opens, and (as it is destroyed) how it closes.
#pragma once

#include <fluidsynth.h>

#include <memory>
#include <span>

#include "PulseOutput.h"

namespace virello {

// The synthesiser as its outputs see it: what they play, called on their threads.
class SynthOutputSource : public PulseOutput::Source {
 public:
  // FluidSynth's settings, FluidSynth opened first if need be (they name the
  // ALSA output's device); null when FluidSynth does not open.
  virtual fluid_settings_t* Settings() = 0;
  // A JACK server's or an ALSA device's sample rate, told before the output plays.
  virtual void ServerRate(int rate) = 0;
};

// An output that is open; it stops as it is destroyed.
class OpenSynthOutput {
 public:
  virtual ~OpenSynthOutput() = default;
};

struct SynthOutput {
  // As SynthEngine::AudioDriver() tells it.
  const char* name;
  // Whether the synthesiser may stop rendering into it while nothing sounds
  // (a PulseAudio stream runs dry and plays silence); ALSA and JACK call for
  // every block.
  bool rests;
  // Opens it playing `source`; null, said in the "virello.sound" log, when it does not open.
  std::unique_ptr<OpenSynthOutput> (*open)(SynthOutputSource& source);
};

// In order of preference: PulseAudio (which PipeWire desktops serve too),
// ALSA, then a JACK server that runs.
std::span<const SynthOutput> SynthOutputs();

}  // namespace virello
