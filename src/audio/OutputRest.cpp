// SPDX-License-Identifier: GPL-3.0-or-later
// The resting of the synthesiser's PulseAudio output (OutputRest.h).
#include "OutputRest.h"

#include <utility>

namespace virello {

// The output's thread calls Rest() before a block and Rendered() after it, which counts
// consecutive silent frames; other threads end the wait through flags guarded by the same mutex.
void OutputRest::Allow(bool may_rest) {
  std::lock_guard lock(mutex_);
  may_rest_ = may_rest;
}

bool OutputRest::Rest() {
  std::unique_lock lock(mutex_);
  // Consumed even when no rest would follow, so an Interrupt() between blocks cancels this call's
  // rest and no later one.
  const bool interrupt = std::exchange(interrupted_, false);
  if (!may_rest_ || silent_frames_ < rest_after_frames_ || stopping_ || interrupt) return false;
  resting_ = true;
  wake_.wait(lock, [this] { return !resting_ || stopping_ || interrupted_; });
  resting_ = false;
  interrupted_ = false;
  // A full rest_after_frames_ of silence must build up again before the next rest.
  silent_frames_ = 0;
  return true;
}

void OutputRest::Rendered(std::size_t frames, bool silent) {
  std::lock_guard lock(mutex_);
  silent_frames_ = silent ? silent_frames_ + frames : 0;
}

void OutputRest::Wake() {
  std::lock_guard lock(mutex_);
  silent_frames_ = 0;
  if (resting_) {
    resting_ = false;
    wake_.notify_one();
  }
}

void OutputRest::Interrupt() {
  std::lock_guard lock(mutex_);
  interrupted_ = true;
  wake_.notify_one();
}

void OutputRest::Forget() {
  std::lock_guard lock(mutex_);
  silent_frames_ = 0;
}

void OutputRest::Stop() {
  std::lock_guard lock(mutex_);
  // Stays set, so later Rest() calls return false without waiting until Reopen() clears it.
  stopping_ = true;
  wake_.notify_one();
}

void OutputRest::Reopen() {
  std::lock_guard lock(mutex_);
  stopping_ = false;
  resting_ = false;
  interrupted_ = false;
  silent_frames_ = 0;
}

}  // namespace virello
