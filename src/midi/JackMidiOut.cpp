// SPDX-License-Identifier: GPL-3.0-or-later
// The program's JACK MIDI output: a client, its port and the queue that the
// client's process callback empties into the port, cycle by cycle.
#include "JackMidiOut.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cstdio>

namespace virello {
namespace {

// Room for some 4000 short messages: far more than a drill sends in a cycle.
constexpr std::size_t kQueueBytes = 16384;
// The least an open waits for its connection to be in the running graph:
// cycles come late on a busy machine.
constexpr std::chrono::milliseconds kConnectedWithin{50};

}  // namespace

std::unique_ptr<JackMidiOut> JackMidiOut::Open(const char* client_name, const char* port_name,
                                               const std::string& target, std::string* why) {
  std::unique_ptr<JackMidiOut> out(new JackMidiOut);
  jack_status_t status{};
  out->client_ = jack_client_open(client_name, JackNoStartServer, &status);
  if (!out->client_) {
    char text[64];
    std::snprintf(text, sizeof text, "no JACK server answers (status 0x%x)", static_cast<unsigned>(status));
    *why = text;
    return nullptr;
  }
  // Looked up first, so that a port that has gone is told from one that
  // would not connect.
  bool there = false;
  if (const char** names = jack_get_ports(out->client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
    for (std::size_t i = 0; names[i] && !there; ++i) there = target == names[i];
    jack_free(names);
  }
  if (!there) {
    *why = "is no longer there";
    return nullptr;
  }
  out->queue_ = jack_ringbuffer_create(kQueueBytes);
  out->port_ = jack_port_register(out->client_, port_name, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!out->queue_ || !out->port_ || jack_set_process_callback(out->client_, &JackMidiOut::Process, out.get()) != 0 ||
      jack_activate(out->client_) != 0) {
    *why = "would not open: the client could not be set up";
    return nullptr;
  }
  out->active_ = true;
  if (jack_connect(out->client_, jack_port_name(out->port_), target.c_str()) != 0) {
    *why = "would not open: the server refused the connection";
    return nullptr;
  }
  // jack_connect may return before the server has the connection in the
  // graph it runs, which it switches to at the start of a cycle; a message
  // sent meanwhile would go into a cycle without it. A few cycles are waited
  // for at most: a server that answers nothing is given up on by the caller.
  const double period = static_cast<double>(jack_get_buffer_size(out->client_)) / jack_get_sample_rate(out->client_);
  const auto patience = std::max(kConnectedWithin, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::duration<double>(4 * period)));
  static_cast<void>(out->connected_.try_acquire_for(patience));
  return out;
}

JackMidiOut::~JackMidiOut() { Close(std::chrono::milliseconds::zero()); }

bool JackMidiOut::Send(const unsigned char* bytes, std::size_t size) {
  if (!queue_ || size == 0 || size > 255) return false;
  // One write for the message and its length: the callback never finds the
  // length without the bytes that follow it.
  unsigned char framed[256];
  framed[0] = static_cast<unsigned char>(size);
  std::copy(bytes, bytes + size, framed + 1);
  if (jack_ringbuffer_write_space(queue_) < size + 1) return false;
  jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(framed), size + 1);
  return true;
}

void JackMidiOut::Close(std::chrono::milliseconds patience) {
  if (!client_) return;
  if (active_ && patience > std::chrono::milliseconds::zero()) {
    stage_.store(kAsked, std::memory_order_release);
    // Not passed within `patience`: the server stopped running cycles, and
    // what was queued reaches nobody anyway.
    static_cast<void>(passed_.try_acquire_for(patience));
  }
  // Deactivates the client and unregisters its port, which may be done now.
  jack_client_close(client_);
  client_ = nullptr;
  if (queue_) jack_ringbuffer_free(queue_);
  queue_ = nullptr;
}

int JackMidiOut::Process(jack_nframes_t frames, void* data) {
  auto* self = static_cast<JackMidiOut*>(data);
  // Read before the queue: whatever was sent before the close began is in it.
  const int stage = self->stage_.load(std::memory_order_acquire);
  // The graph of this cycle, which the server does not change while it runs.
  if (!self->seen_connected_ && jack_port_connected(self->port_) > 0) {
    self->seen_connected_ = true;
    self->connected_.release();
  }
  void* buffer = jack_port_get_buffer(self->port_, frames);
  jack_midi_clear_buffer(buffer);
  jack_ringbuffer_t* queue = self->queue_;
  unsigned char size = 0;
  while (jack_ringbuffer_peek(queue, reinterpret_cast<char*>(&size), 1) == 1 &&
         jack_ringbuffer_read_space(queue) >= 1u + size) {
    jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, size);
    // A full buffer: the rest waits for the next cycle.
    if (!event) break;
    jack_ringbuffer_read_advance(queue, 1);
    jack_ringbuffer_read(queue, reinterpret_cast<char*>(event), size);
  }
  // The close unregisters the port once a later cycle has begun, which the
  // server begins only when every client has ended this one (unless it
  // misses a cycle): the clients reading the port have read it by then.
  if (stage == kAsked && jack_ringbuffer_read_space(queue) == 0) {
    self->stage_.store(kQueued, std::memory_order_relaxed);
  } else if (stage == kQueued) {
    self->stage_.store(kPassed, std::memory_order_relaxed);
    self->passed_.release();
  }
  return 0;
}

}  // namespace virello
