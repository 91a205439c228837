// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "stop_signal.h"
#include "time_seam.h"

namespace virello::testing {

// Virtual time for the tests: waits return at once and move the clock on, the
// message pump is the program's own (so queued display changes and nested
// commands run, and an open menu holds it), and a hook can act at any pump or pause. Installed for the lifetime of
// the object.
class VirtualTime final : public TimeSeam {
 public:
  VirtualTime();
  ~VirtualTime() override;

  Clock::time_point Now() const override;
  void Sleep(std::chrono::milliseconds duration) override;
  void ProcessMessages() override;
  bool PauseUnlessStopped(std::chrono::nanoseconds duration, const StopSignal& stop) override;

  // Milliseconds of virtual time since construction.
  std::int64_t ElapsedMs() const;
  void Advance(std::chrono::nanoseconds duration);

  // Runs at each message pump, before the real events are processed (one-shot when it returns true).
  std::function<bool()> on_pump;
  // Runs at the start of each blocking wait, with its length.
  std::function<void(std::chrono::milliseconds)> on_sleep;
  // Runs at each worker pause; returning true makes the pause end as if stopped.
  std::function<bool()> on_pause;
  int pumps = 0;

 private:
  Clock::time_point start_;
  std::atomic<std::int64_t> offset_ns_{0};
  TimeSeam* previous_;
};

}  // namespace virello::testing
