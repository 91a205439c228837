// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fluidsynth.h>

#include "SharedLibrary.h"

namespace virello {

// The FluidSynth functions the built-in synthesiser uses.
#define VIRELLO_FLUIDSYNTH_FUNCTIONS(X)                                                                         \
  X(fluid_set_log_function)                                                                                     \
  X(new_fluid_settings)                                                                                         \
  X(delete_fluid_settings)                                                                                      \
  X(fluid_settings_setint)                                                                                      \
  X(fluid_settings_setnum) X(fluid_settings_setstr) X(fluid_settings_getint) X(fluid_settings_getnum)           \
      X(new_fluid_synth) X(delete_fluid_synth) X(fluid_synth_sfload) X(fluid_synth_add_sfloader)                \
          X(new_fluid_defsfloader) X(fluid_sfloader_set_callbacks) X(fluid_synth_noteon) X(fluid_synth_noteoff) \
              X(fluid_synth_program_change) X(fluid_synth_pitch_bend) X(fluid_synth_all_sounds_off)             \
                  X(fluid_synth_system_reset) X(fluid_synth_get_program) X(fluid_synth_get_active_voice_count)  \
                      X(fluid_synth_write_float) X(new_fluid_audio_driver2) X(delete_fluid_audio_driver)

struct FluidSynthFunctions {
  VIRELLO_FLUIDSYNTH_FUNCTIONS(VIRELLO_LIBRARY_POINTER)
};

// FluidSynth brings some forty libraries of its own (sound servers, codecs,
// SDL, GLib); linked, they would all load before main(), some 10 ms before the
// window. So it is opened when the built-in synthesiser is first made, on the
// thread that makes it, beside the toolkit's start.
//
// Opens it on the first call (any thread); false when it cannot be opened,
// with the reason in the "virello.sound" log.
bool OpenFluidSynth();

// Its functions, once OpenFluidSynth() has returned true.
const FluidSynthFunctions& FluidSynth();

}  // namespace virello
