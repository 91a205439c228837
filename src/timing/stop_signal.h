// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace virello {

// A stop request that a waiting thread observes at once: raising it wakes every
// wait in progress. Used for the pause inside a drill tick, so that stopping a
// drill never has to sit out the rest of a 750 ms pause.
class StopSignal {
 public:
  void Raise();
  void Reset();
  bool IsRaised() const;
  // Waits up to `timeout`; returns true when the stop was raised (before or during the wait).
  bool WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace virello
