// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <span>

#include "PitchTracker.h"

namespace virello {

// Hears what a microphone delivers. Called on the microphone's own thread:
// it must hand things on and return, never wait for another thread.
class MicrophoneListener {
 public:
  virtual ~MicrophoneListener() = default;
  // What the tracker heard since the last call, oldest first.
  virtual void Heard(std::span<const PitchReading> readings) = 0;
  // The microphone or the sound server went away; nothing more will come.
  virtual void Lost() = 0;
};

// An open microphone: it listens from construction to destruction.
class Microphone {
 public:
  virtual ~Microphone() = default;
};

// The default source of the desktop's sound server (PulseAudio, or PipeWire's
// pulse server), captured on a thread of libpulse's own in 20 ms fragments and
// followed by a PitchTracker. Nothing is written anywhere. nullptr when the
// tracker cannot be made or no server answers at once; a failure that shows
// later (the source cannot be opened, the server goes) reaches Lost().
// Destruction never waits for the server.
std::unique_ptr<Microphone> OpenPulseMicrophone(MicrophoneListener& listener);

}  // namespace virello
