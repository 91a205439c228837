// SPDX-License-Identifier: GPL-3.0-or-later
#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "EchoCanceller.h"
#include "EchoReference.h"
#include "Microphone.h"
#include "SoundLog.h"

namespace virello {
namespace {

using namespace std::chrono_literals;

// The size of the fragments the server delivers: 20 ms of sound (half the
// wake-ups of 10 ms, for some 5 ms more from a note to its name).
constexpr std::uint32_t kFragmentBytes = PitchTracker::kSampleRate / 50 * sizeof(float);

// How long a server that is back takes to make its devices.
constexpr auto kServerSettles = std::chrono::seconds(5);

class PulseMicrophone final : public Microphone {
 public:
  PulseMicrophone(MicrophoneListener& listener, std::unique_ptr<PitchTracker> tracker)
      : listener_(listener), tracker_(std::move(tracker)), canceller_(listener.Canceller()) {}

  ~PulseMicrophone() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
    Disconnect();
    pa_threaded_mainloop_unlock(loop_);
    // Wakes the loop's thread out of its poll and joins it: no answer of the
    // server is waited for.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  bool Start() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    // No server yet (the desktop's starts later, or none runs): the
    // microphone is lost from the start and asks for one as it does for a
    // server that went away.
    if (!Connect()) {
      Lose();
      RetryLater();
    }
    return pa_threaded_mainloop_start(loop_) >= 0;
  }

 private:
  // Under the loop's lock, or before its thread runs.
  bool Connect() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "VIRELLO");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseMicrophone::ContextState, this);
    pa_context_set_subscribe_callback(context_, &PulseMicrophone::SourceEvent, this);
    // Never starts a server of its own: without one there is no microphone.
    return pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  }

  void DropStream() {
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  void Disconnect() {
    DropStream();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }

  // A server that went away (restarted, as users restart PipeWire) or was not
  // there yet is asked for again every half second, on the loop's thread, for
  // as long as the microphone is open.
  void RetryLater() {
    if (retry_) return;
    timeval when{};
    gettimeofday(&when, nullptr);
    when.tv_usec += 500'000;
    when.tv_sec += when.tv_usec / 1'000'000;
    when.tv_usec %= 1'000'000;
    retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(pa_threaded_mainloop_get_api(loop_), &when,
                                                                   &PulseMicrophone::Retry, this);
  }

  static void Retry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    api->time_free(event);
    self->retry_ = nullptr;
    self->retried_ = true;
    self->Disconnect();
    if (!self->Connect()) self->RetryLater();
  }

  static void ContextState(pa_context* context, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        if (self->retried_) self->returned_at_ = std::chrono::steady_clock::now();
        // PulseAudio ends a stream whose source goes away; PipeWire keeps it
        // open, fed by nothing: the source's removal is watched for instead.
        // A new source, or a new default one, is a chance to listen again.
        pa_operation_unref(pa_context_subscribe(
            context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr));
        self->OpenStream();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->Lose();
        self->RetryLater();
        break;
      default:
        break;
    }
  }

  void OpenStream() {
    DropStream();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, PitchTracker::kSampleRate, 1};
    stream_ = pa_stream_new(context_, "Intonometro", &spec, nullptr);
    if (!stream_) {
      Lose();
      return;
    }
    pa_stream_set_state_callback(stream_, &PulseMicrophone::StreamState, this);
    pa_stream_set_read_callback(stream_, &PulseMicrophone::Readable, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // The server's timing: when each sample was heard, so that the echo
    // canceller finds the program's sound that was playing then.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, nullptr, &attr, flags) < 0) Lose();
  }

  static void SourceEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool removed = kind == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (removed && self->stream_ && pa_stream_get_state(self->stream_) == PA_STREAM_READY &&
        pa_stream_get_device_index(self->stream_) == index) {
      self->Lose();
      return;
    }
    // A server that has just come back makes its devices after it answers
    // (PipeWire's graph, its session manager): a stream asked for meanwhile
    // failed, or its source went again. While they settle, it is asked for
    // again as sources come or the default one changes. A source that goes
    // later is gone for good.
    const bool opening = self->stream_ && pa_stream_get_state(self->stream_) == PA_STREAM_CREATING;
    const bool settling =
        self->returned_at_ && std::chrono::steady_clock::now() - *self->returned_at_ < kServerSettles;
    if (!removed && self->lost_ && !opening && settling && pa_context_get_state(context) == PA_CONTEXT_READY) {
      self->OpenStream();
    }
  }

  // A stream that fails while its server stays has lost its source for good;
  // one whose server goes is opened again with the server (ContextState).
  static void StreamState(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->Lose();
    // PipeWire opens a stream with no source to feed it too: that is no microphone.
    if (state == PA_STREAM_READY && pa_stream_get_device_index(stream) != PA_INVALID_INDEX &&
        self->lost_.exchange(false)) {
      self->listener_.Back();
    }
  }

  static void Readable(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    const auto now = std::chrono::steady_clock::now();
    self->readings_.clear();
    const EchoState echo = self->EchoNow();
    if (echo != self->echo_) {
      self->echo_ = echo;
      self->listener_.EchoChanged(echo);
    }
    // A canceller that cannot take the echo away still hears the room, and
    // may find it can after all; the tracker then hears the microphone itself.
    const bool headphones = self->listener_.Headphones();
    const bool cancelling = !headphones && (echo == EchoState::Learning || echo == EchoState::Cancelling);
    // When the first sample waiting was heard, by the server's count; without
    // it, about the time it came in (below).
    std::optional<std::chrono::steady_clock::time_point> heard_at;
    pa_usec_t latency = 0;
    int negative = 0;
    if (echo != EchoState::NoReference && pa_stream_get_latency(stream, &latency, &negative) == 0) {
      // The server's latency comes in steps: the capture's clock is followed
      // slowly from fragment to fragment, and afresh after a jump.
      const auto measured = now - std::chrono::microseconds(negative ? 0 : latency);
      const auto error = measured - self->next_heard_;
      heard_at = error > 40ms || error < -40ms ? measured : self->next_heard_ + error / 50;
    }
    const void* bytes = nullptr;
    std::size_t length = 0;
    // The newest sample came in about now; each earlier one a sample period before.
    const std::size_t readable = pa_stream_readable_size(stream);
    std::size_t left = readable == static_cast<std::size_t>(-1) ? 0 : readable;
    while (left > 0 && pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
      left -= std::min(left, length);
      // A hole (no data) is left out: the tracker hears the sound that came.
      if (bytes) {
        const std::span<const float> samples{static_cast<const float*>(bytes), length / sizeof(float)};
        if (heard_at && cancelling) {
          self->Cancel(samples, *heard_at);
        } else {
          if (heard_at && !headphones) {
            self->cancelled_.clear();
            self->canceller_->Process(samples, *heard_at, self->cancelled_);
          }
          const auto after = std::chrono::microseconds(static_cast<long long>(left / sizeof(float)) * 1'000'000LL /
                                                       PitchTracker::kSampleRate);
          self->tracker_->Push(samples, now - after, self->readings_);
        }
      }
      if (heard_at) *heard_at += SamplesDuration(length / sizeof(float));
      pa_stream_drop(stream);
    }
    if (heard_at) self->next_heard_ = *heard_at;
    if (!self->readings_.empty()) self->listener_.Heard(self->readings_);
  }

  static std::chrono::steady_clock::duration SamplesDuration(std::size_t samples) {
    return std::chrono::microseconds(static_cast<long long>(samples) * 1'000'000LL / PitchTracker::kSampleRate);
  }

  // Every five seconds, for whoever turns it on
  // (QT_LOGGING_RULES="virello.echo.info=true"): how much of the echo goes,
  // and how late it still comes on the microphone's clock.
  void LogEcho(std::chrono::steady_clock::time_point heard_at) {
    if (!lcEcho().isInfoEnabled() || ++fragments_ < logged_at_ + 250) return;
    logged_at_ = fragments_;
    const std::optional<double> delay = canceller_->RemainingDelayMs();
    const auto ahead = EchoReference::Program().NewestHeard() - heard_at;
    static constexpr const char* kStates[] = {"learning", "cancelling", "the microphone is processed"};
    qCInfo(lcEcho, "echo: reduced %.1f dB, remaining delay %.1f ms; heard %lld frames of the program's sound, "
           "its newest block heard %.1f ms after the microphone's; %s",
           canceller_->EchoReductionDb(), delay.value_or(-1.0), static_cast<long long>(canceller_->HeardFrames()),
           std::chrono::duration<double, std::milli>(ahead).count(), kStates[static_cast<int>(canceller_->State())]);
  }

  EchoState EchoNow() const {
    if (!canceller_ || !EchoReference::Program().Live()) return EchoState::NoReference;
    switch (canceller_->State()) {
      case EchoCanceller::Status::Learning:
        return EchoState::Learning;
      case EchoCanceller::Status::Cancelling:
        return EchoState::Cancelling;
      case EchoCanceller::Status::Processed:
        break;
    }
    return EchoState::Processed;
  }

  // The program's sound taken away from `samples`, first heard at `heard_at`,
  // before the tracker hears them; each reading says whether the canceller
  // vouches for its window.
  void Cancel(std::span<const float> samples, std::chrono::steady_clock::time_point heard_at) {
    cancelled_.clear();
    canceller_->Process(samples, heard_at, cancelled_);
    if (cancelled_.empty()) return;
    // The cancelled sound trails the input by the canceller's delay, and by
    // a frame that waited for its reference: the canceller knows when its
    // last sample was heard.
    const auto last = canceller_->NewestOutHeardAt();
    const std::size_t first = readings_.size();
    tracker_->Push(cancelled_, last, readings_);
    LogEcho(heard_at);
    for (std::size_t i = first; i < readings_.size(); ++i) {
      PitchReading& reading = readings_[i];
      const auto from = reading.end - PitchTracker::kWindowDuration;
      reading.echo = canceller_->Residual(from, reading.end)  ? Echo::Residual
                     : canceller_->Sounded(from, reading.end) ? Echo::Cancelled
                                                              : Echo::Quiet;
    }
  }

  void Lose() {
    if (!lost_.exchange(true)) listener_.Lost();
  }

  MicrophoneListener& listener_;
  std::unique_ptr<PitchTracker> tracker_;
  std::vector<PitchReading> readings_;
  // The listener's, used on the loop's thread only; what it told last.
  EchoCanceller* canceller_;
  std::vector<float> cancelled_;
  std::optional<EchoState> echo_;
  std::int64_t logged_at_ = 0;
  std::int64_t fragments_ = 0;
  // When the sample after the last one taken was heard.
  std::chrono::steady_clock::time_point next_heard_{};
  std::atomic<bool> lost_{false};
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* retry_ = nullptr;
  // Whether the server has been asked for again, and when it last answered after that.
  bool retried_ = false;
  std::optional<std::chrono::steady_clock::time_point> returned_at_;
};

}  // namespace

std::unique_ptr<Microphone> OpenPulseMicrophone(MicrophoneListener& listener) {
  std::unique_ptr<PitchTracker> tracker = PitchTracker::Make();
  if (!tracker) return nullptr;
  auto microphone = std::make_unique<PulseMicrophone>(listener, std::move(tracker));
  if (!microphone->Start()) return nullptr;
  return microphone;
}

}  // namespace virello
