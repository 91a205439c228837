// SPDX-License-Identifier: GPL-3.0-or-later
#include "BuiltinSynth.h"

#include "SoundLog.h"

namespace virello {

// Puts the process's SynthEngine behind the MidiOutput interface: Open fetches and keeps the
// engine, starts its audio for Audio::Device and watches it for failure, and Send passes messages
// on only while open_ is set.
BuiltinSynthOutput::BuiltinSynthOutput(Audio audio) : audio_(audio) {}

BuiltinSynthOutput::~BuiltinSynthOutput() { Close(); }

bool BuiltinSynthOutput::Open() {
  if (open_) return true;
  if (!engine_) engine_ = SynthEngine::Instance();
  if (!engine_) {
    qCWarning(lcSound, "built-in synthesiser: FluidSynth or its SoundFont did not load");
    return false;
  }
  if (engine_->CannotSound()) {
    qCWarning(lcSound, "built-in synthesiser: no SoundFont would load");
    // An output started aside, before the failure was known, plays nothing.
    if (audio_ == Audio::Device) engine_->StopAudio();
    return false;
  }
  // When the audio does not start, open_ stays false and a later Close() does nothing.
  if (audio_ == Audio::Device && !engine_->StartAudio()) return false;
  open_ = true;
  watch_ = engine_->WatchFailure([this] {
    // failed_ is read when the failure comes, so a handler set after Open() counts too.
    if (failed_) failed_();
  });
  return true;
}

void BuiltinSynthOutput::Close() {
  if (!open_) return;
  open_ = false;
  engine_->Unwatch(watch_);
  if (audio_ == Audio::Device) {
    engine_->StopAudio();
  } else {
    engine_->AllSoundsOff();
  }
}

void BuiltinSynthOutput::Send(ShortMessage message) {
  if (open_) engine_->Send(message);
}

}  // namespace virello
