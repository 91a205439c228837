// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace virello {

// Keeps the sound libraries (ALSA, JACK) from writing to the terminal, handing
// what they say to the "virello.sound" log instead, and JACK from starting a
// server of its own. Idempotent; called before any use, while
// the process has one thread, since it sets the environment.
void QuietSoundLibraries();

// True when a JACK server is running now; never starts one.
bool JackServerRunning();

}  // namespace virello
