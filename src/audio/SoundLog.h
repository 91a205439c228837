// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

namespace virello {

// What the sound libraries (FluidSynth, ALSA, JACK, RtMidi) say, and why a
// device or an audio output did not open. Off unless the user asks for it:
//   QT_LOGGING_RULES="virello.sound=true" virello
// The program itself reports a failed open with its one message box only.
Q_DECLARE_LOGGING_CATEGORY(lcSound)
// What the microphone's echo canceller measures (off unless asked for).
Q_DECLARE_LOGGING_CATEGORY(lcEcho)

}  // namespace virello
