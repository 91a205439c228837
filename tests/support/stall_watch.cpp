// SPDX-License-Identifier: GPL-3.0-or-later
#include "stall_watch.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>

namespace virello::testing {

using Clock = std::chrono::steady_clock;

// Finds moments when a CPU ran nothing, by timing the periodic wake-ups of one pinned thread per
// CPU. The constructor starts these watchers and waits until each has tried to set its scheduling,
// which settles the value Proves() returns. Watchers append late wake-ups under the mutex, the
// queries work on a copy, and the destructor stops and joins the threads.
bool RealTimePriorityGranted() {
  bool granted = false;
  // Tried on a throwaway thread, so the caller's own scheduling stays as it was.
  std::thread([&granted] {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  }).join();
  return granted;
}

StallWatch::StallWatch(std::chrono::microseconds threshold) : threshold_(threshold) {
  const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int cpu = 0; cpu < cpus; ++cpu) watchers_.emplace_back([this, cpu] { Watch(cpu); });
  while (ready_.load() < cpus) std::this_thread::yield();
  // Final by now: a watcher clears all_realtime_ before it counts itself in ready_.
  proves_ = all_realtime_.load();
}

StallWatch::~StallWatch() {
  stop_ = true;
  for (std::thread& watcher : watchers_) watcher.join();
}

std::vector<StallWatch::Stall> StallWatch::Stalls() const {
  std::lock_guard lock(mutex_);
  return stalls_;
}

std::vector<StallWatch::Stall> StallWatch::StallsDuring(Clock::time_point from, Clock::time_point to,
                                                        std::chrono::microseconds slack) const {
  std::vector<Stall> during;
  for (const Stall& stall : Stalls()) {
    // Touching ends count: with a slack of 5 ms, a stall from 100 to 110 ms still matches a `from`
    // of 115 ms.
    if (stall.at <= to + slack && stall.at + stall.length >= from - slack) during.push_back(stall);
  }
  return during;
}

void StallWatch::Watch(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  const bool pinned = pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
  const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  // One watcher's failure silences the recording of all of them.
  if (!pinned || !realtime) all_realtime_ = false;
  ++ready_;

  constexpr auto kPeriod = std::chrono::milliseconds(1);
  auto next = Clock::now() + kPeriod;
  while (!stop_.load(std::memory_order_relaxed)) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
    const timespec deadline{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    const auto woke = Clock::now();
    const auto late = std::chrono::duration_cast<std::chrono::microseconds>(woke - next);
    if (late > threshold_ && all_realtime_.load(std::memory_order_relaxed)) {
      std::lock_guard lock(mutex_);
      stalls_.push_back({cpu, next, late});
    }
    // Counted from the wake-up, not the missed deadline, so a 20 ms stall gives one entry instead
    // of a burst.
    next = woke + kPeriod;
  }
}

}  // namespace virello::testing
