// SPDX-License-Identifier: GPL-3.0-or-later
#include "PulseLibrary.h"

namespace virello {
namespace {

// Filled once, before the first output or microphone exists, and only read after.
PulseFunctions functions;

}  // namespace

bool OpenPulse() {
  static const bool opened =
      OpenLibraryFunctions("libpulse.so.0", "sound server", VIRELLO_FIND_FUNCTIONS(VIRELLO_PULSE_FUNCTIONS, functions));
  return opened;
}

const PulseFunctions& Pulse() { return functions; }

}  // namespace virello
