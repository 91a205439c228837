// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <span>

#include "PitchTracker.h"


namespace virello {

class EchoCanceller;

// What the microphone can do about the program's own sound.
enum class EchoState {
  NoReference,  // the program's sound does not come through its own output: nothing to cancel with
  Learning,     // it cancels, but does not know the room yet
  Cancelling,   // it cancels
  Processed,    // the echo does not go away (the desktop processes the microphone, or there is none)
};

// Hears what a microphone delivers. Called on the microphone's own thread:
// it must hand things on and return, never wait for another thread.
class MicrophoneListener {
 public:
  virtual ~MicrophoneListener() = default;
  // What the tracker heard since the last call, oldest first.
  virtual void Heard(std::span<const PitchReading> readings) = 0;
  // The microphone or the sound server went away; nothing more will come,
  // unless the server comes back (Back()).
  virtual void Lost() = 0;
  // The sound server is back after Lost(), and the microphone listens again.
  virtual void Back() = 0;
  // The echo canceller to take the program's own sound away with, or none.
  // It is the listener's, so that what it learns of the room outlives the
  // microphone; the microphone's thread alone uses it while it is open.
  virtual EchoCanceller* Canceller() { return nullptr; }
  // What the microphone can do about the program's sound, whenever it changes
  // (and once at the start).
  virtual void EchoChanged(EchoState) {}
  // True while the singer wears headphones: nothing of the program's sound
  // reaches the microphone, and the tracker hears it as it is. A canceller
  // would take a voice in unison with the program for the program's echo.
  // Asked on the microphone's thread.
  virtual bool Headphones() const { return false; }
};

// An open microphone: it listens from construction to destruction.
class Microphone {
 public:
  virtual ~Microphone() = default;
};

// The default source of the desktop's sound server (PulseAudio, or PipeWire's
// pulse server), captured on a thread of libpulse's own in 20 ms fragments and
// followed by a PitchTracker. While the built-in synthesiser plays through
// its own PulseAudio output, the listener's EchoCanceller takes that sound
// away first and each reading says whether it vouches for it. Nothing is written anywhere. nullptr when the
// tracker cannot be made; a failure that shows
// later (no server, the source cannot be opened, the server goes) reaches
// Lost(). A server that is not there or goes away is asked for again every
// half second, and Back() tells when it listens again.
// Destruction never waits for the server.
std::unique_ptr<Microphone> OpenPulseMicrophone(MicrophoneListener& listener);

}  // namespace virello
