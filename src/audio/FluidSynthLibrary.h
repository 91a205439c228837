// SPDX-License-Identifier: GPL-3.0-or-later
// FluidSynth's library, opened when the synthesiser first needs it rather
// than linked, and told present before the window without being opened.
#pragma once

#include <fluidsynth.h>

#include <string>

#include "SharedLibrary.h"

namespace virello {

// The FluidSynth functions the built-in synthesiser uses.
#define VIRELLO_FLUIDSYNTH_FUNCTIONS(X)                                                                         \
  X(fluid_set_log_function)                                                                                     \
  X(new_fluid_settings)                                                                                         \
  X(delete_fluid_settings)                                                                                      \
  X(fluid_settings_setint)                                                                                      \
  X(fluid_settings_setnum) X(fluid_settings_setstr) X(fluid_settings_copystr) X(fluid_settings_getint) X(fluid_settings_getnum)           \
      X(new_fluid_synth) X(delete_fluid_synth) X(fluid_synth_sfload) X(fluid_synth_add_sfloader)                \
          X(new_fluid_defsfloader) X(fluid_sfloader_set_callbacks) X(fluid_synth_noteon) X(fluid_synth_noteoff) \
              X(fluid_synth_program_change) X(fluid_synth_pitch_bend) X(fluid_synth_all_sounds_off)             \
                  X(fluid_synth_system_reset) X(fluid_synth_get_program) X(fluid_synth_get_active_voice_count)  \
                      X(fluid_synth_write_float)

struct FluidSynthFunctions {
  VIRELLO_FLUIDSYNTH_FUNCTIONS(VIRELLO_LIBRARY_POINTER)
};

// FluidSynth brings some forty libraries of its own (sound servers, codecs,
// SDL, GLib); linked, they would all load before main(), some 10 ms before the
// window. So it is opened behind the window, by the synthesiser's loading
// thread once the window has painted (SynthEngine::LoadAfterTheWindow), or
// earlier by the sound thread when the output that opens is ALSA (its device
// is named in FluidSynth's settings), where no PulseAudio server answers.
//
// Opens it on the first call (any thread); false when it cannot be opened,
// with the reason in the "virello.sound" log.
bool OpenFluidSynth();

// Whether FluidSynth is there to open, told without opening it where that can
// be told cheaply: the file the loader would take first, in LD_LIBRARY_PATH or
// where FluidSynth was installed, is a whole shared object. Where no such file
// is there, the library is opened after all (OpenFluidSynth) and that decides;
// a file there that is damaged is not opened, and the answer is false. A true
// may still be a library that does not open (another library in its place, one
// of its own missing), which the loading finds out behind the window.
bool FluidSynthInstalled();

// The test above, for one file: an ELF shared object of this process's class
// whose loadable segments are all in the file.
bool LooksLikeSharedObject(const std::string& path);

// FluidSynth's library where it was installed when the program was built.
std::string InstalledFluidSynth();

// Its functions, once OpenFluidSynth() has returned true.
const FluidSynthFunctions& FluidSynth();

}  // namespace virello
