// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace virello {

// The one pseudo-random generator of the process, seeded once at start-up. The
// drill ticks draw from it on their worker and the key questions on the UI thread.
class DrillRandom {
 public:
  void Seed(std::uint64_t seed);
  // Seeds from the time of day.
  void SeedFromClock();
  // A uniformly distributed integer from 0 to bound - 1.
  int Below(int bound);

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

}  // namespace virello
