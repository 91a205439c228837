// SPDX-License-Identifier: GPL-3.0-or-later
#include "stop_signal.h"

namespace virello {

void StopSignal::Raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  changed_.notify_all();
}

void StopSignal::Reset() {
  std::lock_guard lock(mutex_);
  raised_ = false;
}

bool StopSignal::IsRaised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool StopSignal::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The flag is tested before sleeping and after each wake-up: an earlier Raise returns true at
  // once, a spurious wake-up resumes the wait, and a timeout returns the flag as it stands.
  return changed_.wait_until(lock, deadline, [this] { return raised_; });
}

}  // namespace virello
