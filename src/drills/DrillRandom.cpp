// SPDX-License-Identifier: GPL-3.0-or-later
#include "DrillRandom.h"

#include <chrono>

namespace virello {

void DrillRandom::Seed(std::uint64_t seed) {
  std::lock_guard lock(mutex_);
  engine_.seed(seed);
}

void DrillRandom::SeedFromClock() {
  Seed(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
}

int DrillRandom::Below(int bound) {
  std::lock_guard lock(mutex_);
  // bound must be at least 1, since the distribution needs its lower end not above its upper one;
  // a bound of 12 draws 0 to 11.
  return std::uniform_int_distribution<int>(0, bound - 1)(engine_);
}

}  // namespace virello
