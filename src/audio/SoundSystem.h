// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace virello {

// Keeps the sound libraries (ALSA, JACK) from writing to the terminal, handing
// what they say to the "virello.sound" log instead, from starting a JACK server
// of their own, and from pinning more than kLockedMemoryLimit of memory (see
// SoundSystem.cpp). Idempotent; called before any use, while the process has
// one thread, since it sets the environment and the main thread's privileges,
// which every later thread inherits.
void QuietSoundLibraries();

// The most memory the process lets the libraries pin: FluidSynth pins the
// samples of the instrument it plays, a few MiB, and libjack a few small
// segments besides the server's port table (see SoundSystem.cpp).
inline constexpr long kLockedMemoryLimit = 16L << 20;

// How long the program waits for a JACK server to answer before it goes on
// without it: a stopped or hung server leaves a client waiting for ever.
inline constexpr std::chrono::milliseconds kJackPatience{300};

// True when a JACK server is running now and answers within `patience`;
// never starts one.
bool JackServerRunning(std::chrono::milliseconds patience = kJackPatience);

// False only when no JACK server can be running: the JACK 2 library in use,
// and no server socket of it where its servers make theirs (/dev/shm). Asks
// no server, so it costs a directory read where a client would cost a
// process's worth of library loading. True where it cannot tell: another
// JACK library (PipeWire's speaks to PipeWire, which has no such socket), an
// unreadable directory.
bool JackServerMayBeRunning();

// What JackServerMayBeRunning() decides, from the folder where JACK servers
// make their sockets and the file of the JACK library in use.
bool JackServerMayBeRunning(const std::string& socket_dir, const std::string& library_file);

// Where a JACK 2 server named `server` (the process's, JACK_DEFAULT_SERVER or
// "default", when empty) takes its clients: a unix socket in /dev/shm.
std::string JackServerSocketPath(const std::string& server = {});

// True when that socket accepts a connection: the server runs, or is stopped
// with its socket open. Asks the server nothing and loads nothing of
// libjack's, so that it can be asked every half second without a word in the log.
bool JackServerSocketOpen(const std::string& server = {});

// What tells one run of the process's JACK server from the next: the inode of
// its socket, which a server that starts makes anew; 0 when there is none.
unsigned long JackServerRun();

// Runs `call` on a thread of its own (StartServerThread) and waits up to
// `patience` for it to end; false when it has not ended by then. The thread
// then goes on alone, for as long as the call takes: `call` must own (by value, or through shared
// pointers) everything it touches, and leave the results where whoever gave
// up on it can still find them, or clean them up itself.
bool CallWithin(std::chrono::milliseconds patience, std::function<void()> call);

}  // namespace virello
