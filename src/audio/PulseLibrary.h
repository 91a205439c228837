// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pulse/pulseaudio.h>

#include "SharedLibrary.h"

namespace virello {

// The libpulse functions of the synthesiser's output and of the microphone.
#define VIRELLO_PULSE_FUNCTIONS(X)                                                                      \
  X(pa_threaded_mainloop_new)                                                                           \
  X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start) X(pa_threaded_mainloop_stop)               \
  X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_get_api)           \
  X(pa_threaded_mainloop_wait) X(pa_threaded_mainloop_signal)                                           \
  X(pa_context_new) X(pa_context_unref) X(pa_context_connect) X(pa_context_disconnect)                  \
  X(pa_context_get_state) X(pa_context_set_state_callback) X(pa_context_set_subscribe_callback)         \
  X(pa_context_subscribe) X(pa_context_errno) X(pa_strerror) X(pa_operation_unref) X(pa_stream_new)     \
  X(pa_stream_unref) X(pa_stream_connect_record) X(pa_stream_connect_playback) X(pa_stream_disconnect)  \
  X(pa_stream_get_state) X(pa_stream_get_device_index) X(pa_stream_set_state_callback)                  \
  X(pa_stream_set_read_callback) X(pa_stream_set_write_callback) X(pa_stream_readable_size)             \
  X(pa_stream_writable_size) X(pa_stream_write) X(pa_stream_peek) X(pa_stream_drop) X(pa_stream_get_latency)

struct PulseFunctions {
  VIRELLO_PULSE_FUNCTIONS(VIRELLO_LIBRARY_POINTER)
};

// libpulse is opened when the synthesiser's output or a microphone first needs
// it: linked, it and its codecs would load before the window at every start.
// Opens it on the first call (any thread); false when it cannot be opened,
// with the reason in the "virello.sound" log.
bool OpenPulse();

// Its functions, once OpenPulse() has returned true.
const PulseFunctions& Pulse();

}  // namespace virello
