// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <future>
#include <thread>
#include <vector>

#include "stop_signal.h"

namespace virello {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StopSignal, RaisingWakesAWaitInProgressAtOnce) {
  // Raised at moments 2 ms apart, which fall evenly across a period of 10 ms
  // (or any multiple of it) that a waiter might look at the signal in.
  std::vector<double> delays_ms;
  for (const auto after : {50ms, 52ms, 54ms, 56ms, 58ms}) {
    StopSignal stop;
    auto waiter = std::async(std::launch::async, [&] {
      const bool stopped = stop.WaitFor(10s);
      return std::make_pair(stopped, Clock::now());
    });
    std::this_thread::sleep_for(after);
    const auto raised_at = Clock::now();
    stop.Raise();
    const auto [stopped, returned_at] = waiter.get();
    EXPECT_TRUE(stopped);
    delays_ms.push_back(std::chrono::duration<double, std::milli>(returned_at - raised_at).count());
  }
  std::sort(delays_ms.begin(), delays_ms.end());
  const double median = delays_ms[delays_ms.size() / 2];
  std::cout << "[ measured ] a raise woke the wait after " << median << " ms (median of " << delays_ms.size()
            << "; the most " << delays_ms.back() << " ms)\n";
  // Woken by the raise, the wait returns within one wake-up of its thread, a
  // fraction of a millisecond. A wait that looks at the signal only every
  // 10 ms or more returns, in the middle of these takes, 4 ms late or more;
  // the median keeps a take that the machine's load delayed from deciding,
  // and a wait that sleeps on misses the raise by seconds.
  EXPECT_LT(median, 2.0) << "the wait did not end when the stop was raised";
  EXPECT_LT(delays_ms.back(), 5000.0) << "a wait sat out its timeout";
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
  // Nothing to wake: the wait only takes a lock. A tenth of a second is far
  // beyond that on a loaded machine, and far below the 10 s that a wait which
  // did not look first would sit.
  EXPECT_LT(Clock::now() - begin, 100ms);

  stop.Reset();
  EXPECT_FALSE(stop.IsRaised());
  EXPECT_FALSE(stop.WaitFor(1ms));
}

}  // namespace
}  // namespace virello
