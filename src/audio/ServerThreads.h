// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The owner of the threads that call into a sound server's library (libjack,
// RtMidi, libasound) where a server that hangs may hold them for ever: it
// knows them all, joins those that have ended, and at the program's end waits
// for the rest a bounded time and then lets the process end without them.

#include <chrono>
#include <cstddef>
#include <functional>

namespace virello {

// Runs `work` on a thread of the owner's. `work` must own (by value, or
// through shared pointers) everything it touches: whoever started it may give
// up on it and go. Threads that have ended are joined here, on the next start.
void StartServerThread(std::function<void()> work);

// How many of those threads have not ended yet.
std::size_t ServerThreadsRunning();

// Waits up to `patience` for every thread still running, joins those that
// have ended, and leaves the others to end with the process (detached: a
// thread held inside a library by a server that hangs cannot be joined
// without hanging whoever joins it). Returns how many were left.
std::size_t EndServerThreads(std::chrono::milliseconds patience);

// Ends the server threads at the end of its scope: the last thing main does,
// once everything that could start one (the MIDI ports closing, the
// synthesiser's output stopping) has gone.
class ServerThreadsEnd {
 public:
  explicit ServerThreadsEnd(std::chrono::milliseconds patience) : patience_(patience) {}
  ~ServerThreadsEnd() { EndServerThreads(patience_); }
  ServerThreadsEnd(const ServerThreadsEnd&) = delete;
  ServerThreadsEnd& operator=(const ServerThreadsEnd&) = delete;

 private:
  std::chrono::milliseconds patience_;
};

}  // namespace virello
