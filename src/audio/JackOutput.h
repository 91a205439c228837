// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The built-in synthesiser's output on a JACK server: a JACK client of its own
// with two ports wired to the server's playback ports, kept alive across the
// server's restarts.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "PulseOutput.h"
#include "SoundSystem.h"

namespace virello {

// A stereo output on a running JACK server, rendered on the server's own
// real-time thread, its ports connected to the server's playback ports.
//
// The server may go while the program runs (restarted to change its buffer
// size, or crashed): then every sounding note ends, and the output asks for
// the server again every half second, never starting one; once it is back the
// client and its connections are made again as at the start. A server that
// does not answer at all (stopped, or hung) keeps only the output's own
// thread waiting: whoever opens it waits no longer than the patience given.
class JackOutput {
 public:
  using Source = PulseOutput::Source;

  static constexpr auto kRetryEvery = std::chrono::milliseconds(500);

  // How an open went.
  enum class Opening {
    kSounding,  // the client runs on the server
    kPending,   // the server has not answered yet: the output keeps trying it
  };

  // Opens the output as JACK client `client_name` playing `source`, waiting
  // up to `patience` for the server's answer. nullptr when no server of the
  // process's (JACK_DEFAULT_SERVER, else "default") runs: its socket is not
  // there or refuses. When it has not answered within `patience`, the output
  // is returned all the same and goes on trying behind the caller's back.
  // `rate_told`, if given, is called on the output's thread with the server's
  // sample rate each time a client is made, before it plays.
  static std::unique_ptr<JackOutput> Open(Source& source, const std::string& client_name,
                                          std::chrono::milliseconds patience, Opening* how = nullptr,
                                          std::function<void(int)> rate_told = {});

  // Stops the output. Waits for a server that answers; one that hangs is
  // waited for kStopPatience at most, and the output's thread (a server
  // thread, ServerThreads.h) then ends whenever the server lets it go, or is
  // left to end with the process.
  ~JackOutput();
  JackOutput(const JackOutput&) = delete;
  JackOutput& operator=(const JackOutput&) = delete;

  // As long as any JACK server is waited for: switching from the synthesiser
  // to another device beside a hung server holds the window no longer.
  static constexpr auto kStopPatience = kJackPatience;

 private:
  struct Shared;
  explicit JackOutput(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  bool started_ = false;  // its thread runs, and is to be stopped
};

}  // namespace virello
