// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A JACK client of the program's own with one MIDI output port, connected to
// one MIDI input of the server, whose close lets the messages already sent
// reach that input.
//
// RtMidi's JACK output unregisters its port as soon as its own process
// callback has put the last messages into a cycle's buffer. The port's entry
// in the server's table goes with it at once, while the client that reads
// the port in that same cycle may not have run yet: a synthesiser woken late
// on a busy machine then reads a released port, and the messages sent just
// before a close (the note-offs that a close sends) never reach it, with no
// cycle missed. Here the port stays until a later cycle has begun, and an
// open lasts until the connection is in the graph that the server runs.

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <semaphore>
#include <string>

namespace virello {

class JackMidiOut {
 public:
  // A client named `client_name` with an output `port_name` connected to the
  // server's MIDI input `target` (a full port name). nullptr when no server
  // answers, the input has gone or the connection is refused; `why` then
  // tells which.
  static std::unique_ptr<JackMidiOut> Open(const char* client_name, const char* port_name, const std::string& target,
                                           std::string* why);
  ~JackMidiOut();
  JackMidiOut(const JackMidiOut&) = delete;
  JackMidiOut& operator=(const JackMidiOut&) = delete;

  // Queues `bytes` for the next cycle; never waits. False when the queue is
  // full (a server that no longer runs the client's cycles), the message dropped.
  bool Send(const unsigned char* bytes, std::size_t size);

  // Lets what was sent reach the connected input, waiting for it up to
  // `patience`, and closes the client. For one thread, the sender's.
  void Close(std::chrono::milliseconds patience);

 private:
  JackMidiOut() = default;
  static int Process(jack_nframes_t frames, void* data);

  // How far a close has gone, as the process callback sees it.
  enum Stage : int {
    kOpen,
    kAsked,    // the close has begun: all that was sent is queued
    kQueued,   // a cycle has taken the whole queue
    kPassed,   // a later cycle has begun: every client has ended the one before
  };

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* queue_ = nullptr;
  bool active_ = false;  // its process callback runs
  std::atomic<int> stage_ = kOpen;
  std::binary_semaphore passed_{0};
  bool seen_connected_ = false;  // the process callback's own
  std::binary_semaphore connected_{0};
};

}  // namespace virello
