// SPDX-License-Identifier: GPL-3.0-or-later
// The synthesiser's ALSA output and its coming back after the device went
// (AlsaOutput.h).
#include "AlsaOutput.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "SoundLog.h"
#include "SoundSystem.h"

namespace virello {
namespace {

constexpr int kChannels = 2;

// How long the thread waits in one poll of the device before it looks at the
// device's state again, whatever the device said: a plugin whose server went
// may not wake its poll.
constexpr int kPollMs = 200;

}  // namespace

AlsaOutput::AlsaOutput(Source& source, std::string device, int sample_rate, int period_frames, int periods)
    : source_(source), device_(std::move(device)), period_frames_(period_frames), periods_(periods), rate_(sample_rate) {}

std::unique_ptr<AlsaOutput> AlsaOutput::Open(Source& source, const std::string& device, int sample_rate,
                                             int period_frames, int periods, int realtime_priority,
                                             const std::function<void(int)>& rate_told) {
  std::unique_ptr<AlsaOutput> output(new AlsaOutput(source, device, sample_rate, period_frames, periods));
  output->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (output->wake_fd_ < 0) return nullptr;
  // On the caller's thread, so that a device that is not there (or held by
  // another program, JACK's server among them) is told at once.
  if (!output->Connect(true)) return nullptr;
  if (rate_told) rate_told(output->rate_);
  output->thread_ = std::thread([&output = *output, realtime_priority] { output.Run(realtime_priority); });
  return output;
}

AlsaOutput::~AlsaOutput() {
  if (thread_.joinable()) {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
    source_.Interrupt();
    thread_.join();
  }
  // A live device stops without playing out what it holds, which a plugin's
  // device may have to ask its server for: one that hangs (stopped, or stuck)
  // holds the close for ever, so the close is left to a server thread and
  // waited for kStopPatience at most. A device that went lets go at once.
  if (snd_pcm_t* pcm = std::exchange(pcm_, nullptr)) {
    if (!CallWithin(kStopPatience, [pcm] { snd_pcm_close(pcm); })) {
      qCWarning(lcSound, "built-in synthesiser: the ALSA device %s did not close within %lld ms; left to close behind",
                device_.c_str(), static_cast<long long>(kStopPatience.count()));
    }
  }
  if (wake_fd_ >= 0) close(wake_fd_);
}

// Opens the device without waiting for it (a device another program holds
// answers EBUSY at once) and sets it up as FluidSynth's own ALSA output did:
// interleaved stereo, its period size and count. The first open sets the rate
// that every later one asks for.
bool AlsaOutput::Connect(bool first) {
  int error = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    pcm_ = nullptr;
    qCDebug(lcSound, "built-in synthesiser: the ALSA device %s did not open: %s", device_.c_str(), snd_strerror(error));
    return false;
  }
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = static_cast<unsigned>(rate_);
  auto period = static_cast<snd_pcm_uframes_t>(period_frames_);
  auto periods = static_cast<unsigned>(periods_);
  const char* step = "its configurations";
  error = snd_pcm_hw_params_any(pcm_, hw);
  if (error >= 0) {
    step = "interleaved access";
    error = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  }
  if (error >= 0) {
    step = "the sample format";
    floats_ = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT) >= 0;
    if (!floats_) error = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16);
  }
  if (error >= 0) {
    step = "two channels";
    error = snd_pcm_hw_params_set_channels(pcm_, hw, kChannels);
  }
  if (error >= 0) {
    step = "the sample rate";
    error = snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr);
  }
  if (error >= 0) {
    step = "the period size";
    error = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr);
  }
  if (error >= 0) {
    step = "the periods";
    error = snd_pcm_hw_params_set_periods_near(pcm_, hw, &periods, nullptr);
  }
  if (error >= 0) {
    step = "the hardware parameters";
    error = snd_pcm_hw_params(pcm_, hw);
  }
  snd_pcm_uframes_t buffer = 0;
  if (error >= 0) error = snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
  if (error >= 0) error = snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  if (error >= 0) {
    // It starts once its buffer is full, and asks for a period at a time.
    step = "the software parameters";
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    error = snd_pcm_sw_params_current(pcm_, sw);
    if (error >= 0) error = snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer);
    if (error >= 0) error = snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
    if (error >= 0) error = snd_pcm_sw_params(pcm_, sw);
  }
  if (error < 0) {
    qCWarning(lcSound, "built-in synthesiser: the ALSA device %s refused %s: %s", device_.c_str(), step,
              snd_strerror(error));
    Disconnect();
    return false;
  }
  if (first) {
    rate_ = static_cast<int>(rate);
  } else if (static_cast<int>(rate) != rate_) {
    qCWarning(lcSound, "built-in synthesiser: the ALSA device %s is back at %u Hz, the synthesiser at %d",
              device_.c_str(), rate, rate_);
  }
  const auto frames = static_cast<std::size_t>(period);
  left_.assign(frames, 0.0f);
  right_.assign(frames, 0.0f);
  interleaved_.assign(frames * kChannels, 0.0f);
  samples_.assign(floats_ ? 0 : frames * kChannels, 0);
  return true;
}

// On the output's thread, once the device has gone (it lets go at once), or
// when it did not take the settings.
void AlsaOutput::Disconnect() {
  if (!pcm_) return;
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
}

// The output's thread, at real-time priority where the system grants it (as
// FluidSynth's own ALSA output ran), else at the normal one.
void AlsaOutput::Run(int realtime_priority) {
  pthread_setname_np(pthread_self(), "sound-alsa");
  sched_param param{};
  param.sched_priority = realtime_priority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // refused without the privilege: fine
  while (!Play() && !stopping_) {
    Disconnect();
    qCWarning(lcSound, "built-in synthesiser: the ALSA device %s went away; trying it again every %lld ms",
              device_.c_str(), static_cast<long long>(kRetryEvery.count()));
    source_.Lost();
    for (;;) {
      pollfd wake{wake_fd_, POLLIN, 0};
      poll(&wake, 1, static_cast<int>(kRetryEvery.count()));
      if (stopping_) return;
      if (Connect(false)) break;
    }
    qCWarning(lcSound, "built-in synthesiser: the ALSA device %s is back; sounding through it again", device_.c_str());
  }
}

// Renders and writes a period whenever the device has room for one; true when
// the output stops, false when the device went.
bool AlsaOutput::Play() {
  const auto frames = static_cast<snd_pcm_sframes_t>(left_.size());
  while (!stopping_) {
    const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
    if (room < 0) {
      if (!Recover(static_cast<int>(room))) return false;
      continue;
    }
    if (room < frames) {
      if (!Await()) return false;
      continue;
    }
    source_.RenderOrRest(left_.data(), right_.data(), static_cast<int>(frames));
    if (!Write(static_cast<int>(frames))) return false;
  }
  return true;
}

// An underrun (the thread was late) or a suspend (the machine slept) is
// mended in place; anything else is a device that went: unplugged (ENODEV),
// failed (EIO), or a plugin's whose server went (EBADFD, EIO).
bool AlsaOutput::Recover(int error) {
  if (error == -EINTR || error == -EAGAIN) return true;
  if (error == -ESTRPIPE && snd_pcm_resume(pcm_) >= 0) return true;
  if (error == -EPIPE || error == -ESTRPIPE) {
    const int prepared = snd_pcm_prepare(pcm_);
    if (prepared >= 0) return true;
    error = prepared;
  }
  qCDebug(lcSound, "built-in synthesiser: the ALSA device %s failed: %s", device_.c_str(), snd_strerror(error));
  return false;
}

// Waits until the device has room, the output stops or kPollMs has passed;
// false when the device tells that it went.
bool AlsaOutput::Await() {
  const int wanted = snd_pcm_poll_descriptors_count(pcm_);
  if (wanted < 0) return Recover(wanted);
  fds_.resize(static_cast<std::size_t>(wanted) + 1);
  const int count = snd_pcm_poll_descriptors(pcm_, fds_.data(), static_cast<unsigned>(wanted));
  if (count < 0) return Recover(count);
  fds_[static_cast<std::size_t>(count)] = {wake_fd_, POLLIN, 0};
  if (poll(fds_.data(), static_cast<nfds_t>(count + 1), kPollMs) <= 0 || stopping_) return true;
  unsigned short events = 0;
  if (const int error = snd_pcm_poll_descriptors_revents(pcm_, fds_.data(), static_cast<unsigned>(count), &events);
      error < 0) {
    qCDebug(lcSound, "built-in synthesiser: the ALSA device %s failed its poll: %s", device_.c_str(), snd_strerror(error));
    return false;
  }
  if ((events & (POLLERR | POLLHUP | POLLNVAL)) == 0) return true;
  switch (snd_pcm_state(pcm_)) {
    case SND_PCM_STATE_XRUN:
      return Recover(-EPIPE);
    case SND_PCM_STATE_SUSPENDED:
      return Recover(-ESTRPIPE);
    default:
      qCDebug(lcSound, "built-in synthesiser: the ALSA device %s failed its poll (state %s)", device_.c_str(),
              snd_pcm_state_name(snd_pcm_state(pcm_)));
      return false;
  }
}

// Writes the period just rendered, the device's state mended if need be.
bool AlsaOutput::Write(int frames) {
  for (int i = 0; i < frames; ++i) {
    interleaved_[2 * i] = left_[i];
    interleaved_[2 * i + 1] = right_[i];
  }
  if (!floats_) {
    for (std::size_t i = 0; i < samples_.size(); ++i) {
      samples_[i] = static_cast<short>(std::lrint(std::clamp(interleaved_[i], -1.0f, 1.0f) * 32767.0f));
    }
  }
  int written = 0;
  while (written < frames && !stopping_) {
    const void* from = floats_ ? static_cast<const void*>(interleaved_.data() + kChannels * written)
                               : static_cast<const void*>(samples_.data() + kChannels * written);
    const snd_pcm_sframes_t done = snd_pcm_writei(pcm_, from, static_cast<snd_pcm_uframes_t>(frames - written));
    if (done >= 0) {
      written += static_cast<int>(done);
    } else if (done == -EAGAIN) {
      if (!Await()) return false;
    } else if (!Recover(static_cast<int>(done))) {
      return false;
    }
  }
  return true;
}

}  // namespace virello
