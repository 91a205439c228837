// SPDX-License-Identifier: GPL-3.0-or-later
// The synthesiser's PulseAudio output and its coming back after the server
// went (PulseOutput.h).
#include "PulseOutput.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <algorithm>

#include "EchoReference.h"
#include "SoundLog.h"

namespace virello {
namespace {

constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);

}  // namespace

PulseOutput::PulseOutput(Source& source, int sample_rate, int period_frames, int periods)
    : source_(source), sample_rate_(sample_rate), period_frames_(period_frames), periods_(periods) {}

std::unique_ptr<PulseOutput> PulseOutput::Open(Source& source, int sample_rate, int period_frames, int periods,
                                               int realtime_priority) {
  std::unique_ptr<PulseOutput> output(new PulseOutput(source, sample_rate, period_frames, periods));
  std::promise<bool> opened;
  std::future<bool> answer = opened.get_future();
  output->thread_ = std::thread([&output = *output, realtime_priority, &opened] { output.Run(realtime_priority, opened); });
  if (answer.get()) return output;
  output->thread_.join();
  return nullptr;
}

PulseOutput::~PulseOutput() {
  if (!thread_.joinable()) return;
  pa_threaded_mainloop_lock(loop_);
  stopping_ = true;
  pa_threaded_mainloop_signal(loop_, 0);
  pa_threaded_mainloop_unlock(loop_);
  {
    std::lock_guard lock(retry_mutex_);
    retry_.notify_all();
  }
  source_.Interrupt();
  thread_.join();
}

// The output's thread. Each block it writes passes through libpulse's own
// thread, which a thread starts with the scheduling of the thread that starts
// it: both run at real-time priority, or a busy machine would keep one of them
// waiting, the stream would run dry and a held note would have a gap. Where
// the system grants no real-time priority both keep the normal one.
void PulseOutput::Run(int realtime_priority, std::promise<bool>& opened) {
  pthread_setname_np(pthread_self(), "sound-output");
  sched_param param{};
  param.sched_priority = realtime_priority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // refused without the privilege: fine
  loop_ = pa_threaded_mainloop_new();
  if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
    if (loop_) pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    opened.set_value(false);
    return;
  }
  const bool connected = Connect();
  if (!connected) Disconnect();
  opened.set_value(connected);  // `opened` is gone after this
  while (connected) {
    Play();
    Disconnect();
    if (stopping_) break;
    qCWarning(lcSound, "built-in synthesiser: the sound server went away; trying it again every %lld ms",
              static_cast<long long>(kRetryEvery.count()));
    source_.Lost();
    for (;;) {
      {
        std::unique_lock lock(retry_mutex_);
        if (retry_.wait_for(lock, kRetryEvery, [this] { return stopping_.load(); })) break;
      }
      if (Connect()) {
        qCWarning(lcSound, "built-in synthesiser: the sound server is back; sounding through it again");
        break;
      }
      Disconnect();
    }
    if (stopping_) break;
  }
  // Wakes the loop's thread out of its poll and joins it.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

// Reaches the server and opens the stream, waiting for the server's answers;
// false when it does not answer, refuses the stream or the output stops.
bool PulseOutput::Connect() {
  pa_threaded_mainloop_lock(loop_);
  broken_ = false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "VIRELLO");
  bool ready = context_ != nullptr;
  if (ready) {
    pa_context_set_state_callback(context_, &PulseOutput::ContextState, this);
    // Never starts a server of its own: a desktop without one has chosen so,
    // and one that is restarting comes back by itself.
    ready = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  }
  while (ready && !stopping_ && pa_context_get_state(context_) != PA_CONTEXT_READY) {
    ready = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    if (ready) pa_threaded_mainloop_wait(loop_);
  }
  if (ready && !stopping_) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sample_rate_), kChannels};
    stream_ = pa_stream_new(context_, "Sintetizzatore", &spec, nullptr);
    ready = stream_ != nullptr;
  }
  if (ready && !stopping_) {
    pa_stream_set_state_callback(stream_, &PulseOutput::StreamState, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::Writable, this);
    // The server keeps the whole buffer and asks for each period as it is
    // played; the sink's own latency is counted in it (ADJUST_LATENCY), so a
    // note sounds at most one buffer after its message.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(period_frames_ * periods_ * kFrameBytes);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(period_frames_ * kFrameBytes);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // No sink named: the default one, followed when it changes.
    // The server's timing, kept up to date: when each block will be heard,
    // for the Intonometro's echo canceller (EchoReference).
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    ready = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) >= 0;
  }
  while (ready && !stopping_ && pa_stream_get_state(stream_) != PA_STREAM_READY) {
    ready = PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    if (ready) pa_threaded_mainloop_wait(loop_);
  }
  if (!ready && context_) {
    const int error = pa_context_errno(context_);
    qCDebug(lcSound, "built-in synthesiser: no PulseAudio output: %s", pa_strerror(error));
  }
  pa_threaded_mainloop_unlock(loop_);
  if (ready && !stopping_ && sample_rate_ == EchoReference::kRate) EchoReference::Program().SetLive(true);
  return ready && !stopping_;
}

// Renders and writes a period whenever the server has room for one, until the
// output stops or its server goes.
void PulseOutput::Play() {
  const std::size_t frames = static_cast<std::size_t>(period_frames_);
  std::vector<float> left(frames), right(frames), interleaved(frames * kChannels);
  pa_threaded_mainloop_lock(loop_);
  while (!stopping_ && !broken_) {
    const std::size_t room = pa_stream_writable_size(stream_);
    if (room == static_cast<std::size_t>(-1)) break;
    if (room < frames * kFrameBytes) {
      pa_threaded_mainloop_wait(loop_);
      continue;
    }
    pa_threaded_mainloop_unlock(loop_);
    const bool rested = source_.RenderOrRest(left.data(), right.data(), period_frames_);
    for (std::size_t i = 0; i < frames; ++i) {
      interleaved[2 * i] = left[i];
      interleaved[2 * i + 1] = right[i];
    }
    pa_threaded_mainloop_lock(loop_);
    // A stream that starts again after running dry loses its first moments
    // (the server had played them as silence already): the first buffer after
    // a rest is silence, and the sound comes after it whole.
    for (int i = 0; i < (rested ? periods_ : 1) && !stopping_ && !broken_; ++i) {
      Publish(left.data(), right.data());
      if (!Write(interleaved.data(), frames)) break;
    }
  }
  pa_threaded_mainloop_unlock(loop_);
}

// Under the loop's lock, before the block is written: it is heard once what
// the server holds has played. Nothing here waits or allocates.
void PulseOutput::Publish(const float* left, const float* right) {
  if (sample_rate_ != EchoReference::kRate) return;
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &latency, &negative) < 0) return;  // no timing yet
  if (negative) latency = 0;
  EchoReference::Program().Publish(left, right, period_frames_,
                                   std::chrono::steady_clock::now() + std::chrono::microseconds(latency));
}

// Under the loop's lock.
bool PulseOutput::Write(const float* interleaved, std::size_t frames) {
  if (pa_stream_write(stream_, interleaved, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) >= 0) {
    return true;
  }
  broken_ = true;
  return false;
}

void PulseOutput::Disconnect() {
  EchoReference::Program().SetLive(false);
  pa_threaded_mainloop_lock(loop_);
  if (stream_) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_unlock(loop_);
}

// libpulse's thread, under the loop's lock: the stream or the server failed.
void PulseOutput::Break() {
  broken_ = true;
  source_.Interrupt();
}

void PulseOutput::ContextState(pa_context* context, void* data) {
  auto* self = static_cast<PulseOutput*>(data);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->Break();
  pa_threaded_mainloop_signal(self->loop_, 0);
}

void PulseOutput::StreamState(pa_stream* stream, void* data) {
  auto* self = static_cast<PulseOutput*>(data);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->Break();
  pa_threaded_mainloop_signal(self->loop_, 0);
}

void PulseOutput::Writable(pa_stream*, std::size_t, void* data) {
  pa_threaded_mainloop_signal(static_cast<PulseOutput*>(data)->loop_, 0);
}

}  // namespace virello
