// SPDX-License-Identifier: GPL-3.0-or-later
// The piano of a General MIDI SoundFont shown to FluidSynth alone, and the
// checks a SoundFont passes before the window.
#pragma once

#include <fluidsynth.h>

#include <string>

namespace virello {

// A General MIDI SoundFont holds 128 instruments and a drum kit, and FluidSynth
// reads the tables of every one of them before it plays a note, although
// start-up and the keys need the piano alone, and only in the register the
// program plays (55 to 78). Loaded under PianoOnlyName(path), the SoundFont at
// `path` shows FluidSynth its piano (bank 0, program 0) with the zones of those
// keys and nothing else: the same samples, read from the same file, with the
// same settings, in a fraction of the time and memory. The whole set can be
// loaded later under `path` itself.
std::string PianoOnlyName(const std::string& path);

// True when the file at `path` is there, readable, and holds what FluidSynth
// needs to find in a SoundFont 2 before it reads any preset: the RIFF form
// "sfbk" exactly as long as the file, with its sample data and its preset
// data, each where its headers say and inside the file. Only the chunks'
// headers are read (a few bytes, however large the file), so it can decide
// before the window shows which file the synthesiser will load: a file cut
// short or overwritten fails here. What the presets say is checked only as
// FluidSynth loads them.
bool LooksLikeSoundFont(const std::string& path);

// A SoundFont loader that knows those names (and plain paths), for
// fluid_synth_add_sfloader, which takes it over; nullptr when FluidSynth
// cannot be opened.
fluid_sfloader_t* NewPianoOnlyLoader(fluid_settings_t* settings);

}  // namespace virello
