// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "stop_signal.h"

namespace virello {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks an interruptible wait from both sides: a raise from another thread cuts it short and
// makes it return true, while without one it lasts its full time and returns false.
TEST(StopSignal, RaisingWakesAWaitInProgressAtOnce) {
  StopSignal stop;
  auto waiter = std::async(std::launch::async, [&] {
    const auto begin = Clock::now();
    const bool stopped = stop.WaitFor(10s);
    return std::make_pair(stopped, Clock::now() - begin);
  });
  // Gives the waiter time to enter its wait; if it starts later, the signal is already raised and
  // the wait still ends early.
  std::this_thread::sleep_for(50ms);
  const auto raised_at = Clock::now();
  stop.Raise();

  const auto [stopped, waited] = waiter.get();
  EXPECT_TRUE(stopped);
  EXPECT_LT(Clock::now() - raised_at, 1s);
  EXPECT_LT(waited, 5s);
}

TEST(StopSignal, WaitRunsItsFullLengthUnlessRaisedAndResetClearsIt) {
  StopSignal stop;
  EXPECT_FALSE(stop.IsRaised());

  auto begin = Clock::now();
  EXPECT_FALSE(stop.WaitFor(30ms));
  EXPECT_GE(Clock::now() - begin, 30ms);

  // Raised before the wait: it ends at once.
  stop.Raise();
  EXPECT_TRUE(stop.IsRaised());
  begin = Clock::now();
  EXPECT_TRUE(stop.WaitFor(10s));
  EXPECT_LT(Clock::now() - begin, 1s);

  // A raise outlives the wait it ended, so without this reset the last wait would return true as
  // well.
  stop.Reset();
  EXPECT_FALSE(stop.IsRaised());
  EXPECT_FALSE(stop.WaitFor(1ms));
}

}  // namespace
}  // namespace virello
