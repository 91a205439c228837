// SPDX-License-Identifier: GPL-3.0-or-later
#include "FluidSynthLibrary.h"

namespace virello {
namespace {

// Filled once, before any engine exists, and only read after: no lock on the
// rendering thread.
FluidSynthFunctions functions;

}  // namespace

bool OpenFluidSynth() {
  static const bool opened = VIRELLO_OPEN_LIBRARY_FUNCTIONS(VIRELLO_FLUIDSYNTH_FUNCTIONS, "libfluidsynth.so.3",
                                                            "built-in synthesiser", functions);
  return opened;
}

const FluidSynthFunctions& FluidSynth() { return functions; }

}  // namespace virello
