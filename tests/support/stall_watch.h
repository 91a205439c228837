// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace virello::testing {

// Whether this process may run a thread at real-time priority.
bool RealTimePriorityGranted();

// Notices when the machine itself stops running this process: a virtual
// machine whose host takes its CPUs away now and then, for tens of
// milliseconds. One watcher per CPU, pinned to it at the highest real-time
// priority, wakes every millisecond; when one wakes far too late, nothing on
// that CPU could have run either, whatever its priority. A sound that drops
// out at such a moment tells nothing about the program.
//
// Only a watcher that runs at real-time priority proves anything: where the
// system does not grant it, Proves() is false and no stall is ever reported.
class StallWatch {
 public:
  struct Stall {
    int cpu;
    std::chrono::steady_clock::time_point at;
    std::chrono::microseconds length;
  };

  // A wake-up later than `threshold` counts as a stall.
  explicit StallWatch(std::chrono::microseconds threshold = std::chrono::milliseconds(4));
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  bool Proves() const { return proves_; }
  // The stalls seen so far.
  std::vector<Stall> Stalls() const;
  // The stalls seen so far that overlap [from - slack, to + slack]: those
  // that could have caused what went wrong from `from` to `to`, when those
  // times are known only to within `slack`.
  std::vector<Stall> StallsDuring(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to,
                                  std::chrono::microseconds slack) const;

 private:
  void Watch(int cpu);

  const std::chrono::microseconds threshold_;
  std::atomic<bool> stop_{false};
  std::atomic<int> ready_{0};
  std::atomic<bool> all_realtime_{true};
  bool proves_ = false;
  mutable std::mutex mutex_;
  std::vector<Stall> stalls_;
  std::vector<std::thread> watchers_;
};

}  // namespace virello::testing
