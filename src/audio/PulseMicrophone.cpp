// SPDX-License-Identifier: GPL-3.0-or-later
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "Microphone.h"
#include "SharedLibrary.h"

namespace virello {
namespace {

// libpulse is opened when the first microphone is: linked, it and its codecs
// would load before the window at every start, for a window few open.
#define VIRELLO_PULSE_FUNCTIONS(X)                                                                      \
  X(pa_threaded_mainloop_new)                                                                           \
  X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start) X(pa_threaded_mainloop_stop)               \
  X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_get_api)           \
  X(pa_context_new) X(pa_context_unref) X(pa_context_connect) X(pa_context_disconnect)                  \
  X(pa_context_get_state) X(pa_context_set_state_callback) X(pa_context_set_subscribe_callback)         \
  X(pa_context_subscribe) X(pa_operation_unref) X(pa_stream_new) X(pa_stream_unref)                     \
  X(pa_stream_connect_record) X(pa_stream_disconnect) X(pa_stream_get_state)                            \
  X(pa_stream_get_device_index) X(pa_stream_set_state_callback) X(pa_stream_set_read_callback)          \
  X(pa_stream_readable_size) X(pa_stream_peek) X(pa_stream_drop)

struct PulseFunctions {
  VIRELLO_PULSE_FUNCTIONS(VIRELLO_LIBRARY_POINTER)
};

// Filled once, before the first microphone exists, and only read after.
PulseFunctions pulse_functions;

bool OpenPulse() {
  static const bool opened = OpenLibraryFunctions("libpulse.so.0", "microphone",
                                                  VIRELLO_FIND_FUNCTIONS(VIRELLO_PULSE_FUNCTIONS, pulse_functions));
  return opened;
}

const PulseFunctions& Pulse() { return pulse_functions; }

// The size of the fragments the server delivers: 20 ms of sound (half the
// wake-ups of 10 ms, for some 5 ms more from a note to its name).
constexpr std::uint32_t kFragmentBytes = PitchTracker::kSampleRate / 50 * sizeof(float);

class PulseMicrophone final : public Microphone {
 public:
  PulseMicrophone(MicrophoneListener& listener, std::unique_ptr<PitchTracker> tracker)
      : listener_(listener), tracker_(std::move(tracker)) {}

  ~PulseMicrophone() override {
    if (!loop_) return;
    Pulse().pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      Pulse().pa_stream_set_read_callback(stream_, nullptr, nullptr);
      Pulse().pa_stream_set_state_callback(stream_, nullptr, nullptr);
      Pulse().pa_stream_disconnect(stream_);
      Pulse().pa_stream_unref(stream_);
    }
    if (context_) {
      Pulse().pa_context_set_state_callback(context_, nullptr, nullptr);
      Pulse().pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      Pulse().pa_context_disconnect(context_);
      Pulse().pa_context_unref(context_);
    }
    Pulse().pa_threaded_mainloop_unlock(loop_);
    // Wakes the loop's thread out of its poll and joins it: no answer of the
    // server is waited for.
    Pulse().pa_threaded_mainloop_stop(loop_);
    Pulse().pa_threaded_mainloop_free(loop_);
  }

  bool Start() {
    loop_ = Pulse().pa_threaded_mainloop_new();
    if (!loop_) return false;
    context_ = Pulse().pa_context_new(Pulse().pa_threaded_mainloop_get_api(loop_), "VIRELLO");
    if (!context_) return false;
    Pulse().pa_context_set_state_callback(context_, &PulseMicrophone::ContextState, this);
    Pulse().pa_context_set_subscribe_callback(context_, &PulseMicrophone::SourceEvent, this);
    // Never starts a server of its own: without one there is no microphone.
    if (Pulse().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    return Pulse().pa_threaded_mainloop_start(loop_) >= 0;
  }

 private:
  static void ContextState(pa_context* context, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    switch (Pulse().pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        // PulseAudio ends a stream whose source goes away; PipeWire keeps it
        // open, fed by nothing: the source's removal is watched for instead.
        Pulse().pa_operation_unref(
            Pulse().pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
        self->OpenStream();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->Lose();
        break;
      default:
        break;
    }
  }

  void OpenStream() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, PitchTracker::kSampleRate, 1};
    stream_ = Pulse().pa_stream_new(context_, "Intonometro", &spec, nullptr);
    if (!stream_) {
      Lose();
      return;
    }
    Pulse().pa_stream_set_state_callback(stream_, &PulseMicrophone::StreamState, this);
    Pulse().pa_stream_set_read_callback(stream_, &PulseMicrophone::Readable, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    if (Pulse().pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) Lose();
  }

  static void SourceEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (removed && self->stream_ && Pulse().pa_stream_get_state(self->stream_) == PA_STREAM_READY &&
        Pulse().pa_stream_get_device_index(self->stream_) == index) {
      self->Lose();
    }
  }

  static void StreamState(pa_stream* stream, void* data) {
    const pa_stream_state_t state = Pulse().pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) static_cast<PulseMicrophone*>(data)->Lose();
  }

  static void Readable(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    const auto now = std::chrono::steady_clock::now();
    self->readings_.clear();
    const void* bytes = nullptr;
    std::size_t length = 0;
    // The newest sample came in about now; each earlier one a sample period before.
    const std::size_t readable = Pulse().pa_stream_readable_size(stream);
    std::size_t left = readable == static_cast<std::size_t>(-1) ? 0 : readable;
    while (left > 0 && Pulse().pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
      left -= std::min(left, length);
      // A hole (no data) is left out: the tracker hears the sound that came.
      if (bytes) {
        const auto after = std::chrono::microseconds(static_cast<long long>(left / sizeof(float)) * 1'000'000LL /
                                                     PitchTracker::kSampleRate);
        self->tracker_->Push({static_cast<const float*>(bytes), length / sizeof(float)}, now - after,
                             self->readings_);
      }
      Pulse().pa_stream_drop(stream);
    }
    if (!self->readings_.empty()) self->listener_.Heard(self->readings_);
  }

  void Lose() {
    if (!lost_.exchange(true)) listener_.Lost();
  }

  MicrophoneListener& listener_;
  std::unique_ptr<PitchTracker> tracker_;
  std::vector<PitchReading> readings_;
  std::atomic<bool> lost_{false};
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<Microphone> OpenPulseMicrophone(MicrophoneListener& listener) {
  if (!OpenPulse()) return nullptr;
  std::unique_ptr<PitchTracker> tracker = PitchTracker::Make();
  if (!tracker) return nullptr;
  auto microphone = std::make_unique<PulseMicrophone>(listener, std::move(tracker));
  if (!microphone->Start()) return nullptr;
  return microphone;
}

}  // namespace virello
