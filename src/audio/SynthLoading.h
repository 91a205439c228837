// SPDX-License-Identifier: GPL-3.0-or-later
// The loading of the built-in synthesiser: FluidSynth's library and settings,
// and the SoundFont, the first of those there that FluidSynth takes.
#pragma once

#include <fluidsynth.h>

#include <string>
#include <vector>

namespace virello {

// The SoundFonts to try, in order of preference, of kSoundFontPath and
// kFallbackSoundFontPath: from the first that passes what can be checked
// before the window (LooksLikeSoundFont) on; the ones after it are checked
// when their turn comes. Empty, said in the log, when none passes.
std::vector<std::string> SoundFontsToTry();

// Opens FluidSynth, has it speak to the "virello.sound" log, and makes the
// synthesiser's settings; null, with the reason in the log, when FluidSynth
// does not open after all.
fluid_settings_t* NewSynthSettings();

// A synthesiser that plays the piano on channel 1.
struct LoadedPiano {
  fluid_synth_t* synth = nullptr;  // null when no SoundFont would load
  std::string path;                // the SoundFont it plays
  bool whole_set = false;          // every General MIDI program is loaded, not the piano alone
};

// Makes the synthesiser with the piano of the first of `candidates` that
// FluidSynth takes (a file that passed the checks before the window may still
// be refused: its presets are read only now); the others are checked as
// before the window first.
LoadedPiano LoadPiano(fluid_settings_t* settings, const std::vector<std::string>& candidates);

// Loads every program of `path` beside the piano; false, said in the log, when
// FluidSynth refuses it, and only the piano plays.
bool LoadWholeSet(fluid_synth_t* synth, const std::string& path);

}  // namespace virello
