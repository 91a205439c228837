// SPDX-License-Identifier: GPL-3.0-or-later
#include "FluidSynthLibrary.h"

namespace virello {
namespace {

// Filled once, before any engine exists, and only read after: no lock on the
// rendering thread.
FluidSynthFunctions functions;

}  // namespace

bool OpenFluidSynth() {
  static const bool opened = OpenLibraryFunctions("libfluidsynth.so.3", "built-in synthesiser",
                                                  VIRELLO_FIND_FUNCTIONS(VIRELLO_FLUIDSYNTH_FUNCTIONS, functions));
  return opened;
}

const FluidSynthFunctions& FluidSynth() { return functions; }

}  // namespace virello
