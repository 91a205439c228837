// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser's output on an ALSA device, through libasound: a
// device of its own that is opened again when it comes back after going (a
// USB sound card unplugged and plugged in again).
#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PulseOutput.h"

namespace virello {

// A stereo output on an ALSA device, rendered by a thread of its own at
// real-time priority, which calls for every block.
//
// The device may go while the program runs (unplugged, or its server gone
// when it is a plugin's): then every sounding note ends, the device is closed,
// and the output opens it again every half second; once it opens the sound
// goes on as at the start. A device that never opened is not waited for:
// Open() returns at once without it, so that whoever tries the outputs in turn
// goes on to the next one.
class AlsaOutput {
 public:
  using Source = PulseOutput::Source;

  static constexpr auto kRetryEvery = std::chrono::milliseconds(500);

  // Opens `device` and starts it playing `source`: `periods` periods of
  // `period_frames` frames, at `sample_rate` or the nearest rate the device
  // takes, which `rate_told` (if given) hears before the first block is
  // rendered. nullptr, said in the "virello.sound" log, when the device does
  // not open (there is none, or another program holds it).
  static std::unique_ptr<AlsaOutput> Open(Source& source, const std::string& device, int sample_rate,
                                          int period_frames, int periods, int realtime_priority,
                                          const std::function<void(int)>& rate_told = {});
  // Stops the output and joins its thread, which waits for no device. A
  // device that hangs is waited for kStopPatience at most: its close is then
  // left to a server thread (ServerThreads.h).
  ~AlsaOutput();
  static constexpr auto kStopPatience = std::chrono::milliseconds(300);
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

 private:
  AlsaOutput(Source& source, std::string device, int sample_rate, int period_frames, int periods);
  bool Connect(bool first);
  void Disconnect();
  void Run(int realtime_priority);
  bool Play();
  bool Recover(int error);
  bool Await();
  bool Write(int frames);

  Source& source_;
  const std::string device_;
  const int period_frames_;
  const int periods_;
  int rate_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  // Wakes the output's thread out of its waits (the device's poll, the pause
  // between two tries) when the output stops.
  int wake_fd_ = -1;
  snd_pcm_t* pcm_ = nullptr;
  bool floats_ = true;  // the device takes floats; else 16-bit samples
  std::vector<float> left_, right_, interleaved_;
  std::vector<short> samples_;
  std::vector<pollfd> fds_;  // the device's poll descriptors, and the wake's
};

}  // namespace virello
