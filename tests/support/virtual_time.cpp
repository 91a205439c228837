// SPDX-License-Identifier: GPL-3.0-or-later
#include "virtual_time.h"

namespace virello::testing {

// Stands in for the process's time seam with a clock that moves only when a wait or Advance() adds
// to its offset. The destructor puts back the seam found here, so nested instances must end in
// reverse order.
VirtualTime::VirtualTime() : start_(Clock::now()), previous_(InstallTimeSeam(this)) {}

VirtualTime::~VirtualTime() { InstallTimeSeam(previous_); }

TimeSeam::Clock::time_point VirtualTime::Now() const {
  return start_ + std::chrono::nanoseconds(offset_ns_.load());
}

void VirtualTime::Advance(std::chrono::nanoseconds duration) {
  offset_ns_ += duration.count();
}

void VirtualTime::Sleep(std::chrono::milliseconds duration) {
  if (on_sleep) on_sleep(duration);
  Advance(duration);
}

void VirtualTime::ProcessMessages() {
  ++pumps;
  if (on_pump) {
    // Taken out first: a command run from the hook may pump again.
    auto hook = std::move(on_pump);
    on_pump = nullptr;
    // A hook that returned false stays installed, unless it set a new one while running.
    if (!hook() && !on_pump) on_pump = std::move(hook);
  }
  PumpMessages();
}

bool VirtualTime::PauseUnlessStopped(std::chrono::nanoseconds duration, const StopSignal& stop) {
  // Ends before the clock moves: a 750 ms pause cut here adds nothing to ElapsedMs().
  if (on_pause && on_pause()) return true;
  if (stop.IsRaised()) return true;
  Advance(duration);
  return stop.IsRaised();
}

std::int64_t VirtualTime::ElapsedMs() const { return offset_ns_.load() / 1'000'000; }

}  // namespace virello::testing
