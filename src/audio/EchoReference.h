// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

namespace virello {

// The program's own sound as it leaves for the loudspeakers: what the echo
// canceller takes away from the microphone. One writer, the synthesiser's
// PulseAudio output on its real-time thread, hands over each block it renders
// with the moment its first frame will be heard; one reader, the microphone's
// thread, takes the sound that was heard at a given moment. Neither ever
// waits, locks or allocates: a reader that falls behind by more than the
// buffer (or asks for a moment nothing was played) gets silence.
class EchoReference {
 public:
  using Clock = std::chrono::steady_clock;
  // What the buffer keeps, at the output's rate.
  static constexpr int kRate = 48000;
  static constexpr std::size_t kCapacity = 1 << 17;  // 2.7 s
  static constexpr std::size_t kStamps = 512;  // one a block: 2.7 s of 256-frame blocks

  // The reference of the process: the built-in synthesiser's output.
  static EchoReference& Program();

  // Writer: the output is open (true) or closed (false). While closed the
  // program's sound does not reach this reference (ALSA, JACK, another MIDI
  // device): the canceller has nothing to cancel with.
  void SetLive(bool live);
  bool Live() const { return live_.load(std::memory_order_acquire); }

  // Writer: a rendered stereo block (mixed to mono here) whose first frame is
  // heard at `heard_at`. A block that does not follow the one before in time
  // (the output rested, the server's latency jumped) starts a new run.
  void Publish(const float* left, const float* right, int frames, Clock::time_point heard_at);

  // Reader: the frame index heard at `at`, on the writer's count; nullopt-like
  // -1 when no block covers that moment (nothing was playing).
  std::int64_t FrameAt(Clock::time_point at) const;
  // Reader: frames [first, first + out.size()) into `out`, silence where they
  // were not played (before the first block, in a rest, already overwritten
  // or not yet written).
  void Read(std::int64_t first, std::span<float> out) const;
  // When the newest block handed over will be heard (for the log); the
  // epoch when none was.
  Clock::time_point NewestHeard() const;
  // The writer's count of frames so far.
  std::int64_t Written() const { return written_.load(std::memory_order_acquire); }

  // For the tests: everything forgotten, as at the start.
  void Reset();

 private:
  // One a block: its first frame, when that is heard, and its length.
  struct Stamp {
    std::atomic<std::int64_t> frame{0};
    std::atomic<std::int64_t> at_ns{0};
    std::atomic<std::int64_t> frames{0};
  };

  std::atomic<bool> live_{false};
  // Atomic, though relaxed (plain loads and stores on x86): the writer goes
  // round the buffer again over samples that the reader read on a lap before,
  // and the reader never tells the writer it has done with them.
  std::array<std::atomic<float>, kCapacity> samples_{};
  std::atomic<std::int64_t> written_{0};
  // The blocks' stamps, newest at stamps_count_ - 1.
  std::array<Stamp, kStamps> stamps_;
  std::atomic<std::int64_t> stamps_count_{0};
  // Writer only: when the next block is heard, as the blocks before foretell it.
  std::int64_t next_ns_ = 0;
};

}  // namespace virello
