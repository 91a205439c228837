// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "HiResTim.h"
#include "virtual_time.h"

namespace virello {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records every handler call (its start and end, its thread) and lets the test
// wait for a number of calls. Outlives the timers that call it.
class CallLog {
 public:
  struct Call {
    Clock::time_point begin;
    Clock::time_point end;
    std::thread::id thread;
    THiResTimer* sender;
  };

  // The handler to install; `body` runs between the recorded start and end.
  THiResTimer::TNotifyEvent Handler(std::function<void(THiResTimer*, int index)> body = nullptr) {
    return [this, body](THiResTimer* sender) {
      const auto begin = Clock::now();
      int index;
      {
        std::lock_guard lock(mutex_);
        index = static_cast<int>(calls_.size());
        calls_.push_back({begin, {}, std::this_thread::get_id(), sender});
        running_ = true;
      }
      changed_.notify_all();
      if (body) body(sender, index);
      {
        std::lock_guard lock(mutex_);
        calls_[index].end = Clock::now();
        running_ = false;
      }
      changed_.notify_all();
    };
  }

  bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

  bool Running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  bool running_ = false;
};

std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The thread count before a timer starts. A sanitizer starts a helper thread of
// its own when the process makes its first thread: that happens here, so that
// it is not taken for a worker left behind.
std::size_t ThreadCountAtRest() {
  static const bool warmed = [] {
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }();
  (void)warmed;
  return ThreadCount();
}

// Each call consumes one signal and each signal needs one more period to end, so
// call k (from 1) can never begin before start + k * interval.
void ExpectNoCallAheadOfSchedule(const std::vector<CallLog::Call>& calls, Clock::time_point start,
                                 std::chrono::milliseconds interval) {
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_GE(calls[k].begin, start + static_cast<int>(k + 1) * interval) << "call " << k + 1;
  }
}

TEST(HiResTimer, NewTimerIsDisabledWithDefaults) {
  THiResTimer timer;
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 100u);
  EXPECT_EQ(timer.Resolution(), 100u);
}

TEST(HiResTimer, TicksOnItsWorkerWithTheTimerAsSenderOnSchedule) {
  CallLog log;
  THiResTimer timer;
  timer.SetInterval(20);
  timer.SetOnTimer(log.Handler());

  const auto start = Clock::now();
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  ASSERT_TRUE(log.WaitForCalls(50));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());

  const auto calls = log.Calls();
  // The first call comes one Interval after the start, not at once.
  EXPECT_GE(calls.front().begin - start, 20ms);
  ExpectNoCallAheadOfSchedule(calls, start, 20ms);
  for (const auto& call : calls) {
    EXPECT_EQ(call.sender, &timer);
    EXPECT_NE(call.thread, std::this_thread::get_id());
    EXPECT_EQ(call.thread, calls.front().thread);
  }
  // How late each of the last ten calls began after the deadline before it
  // (a call that a busy machine held past a whole period counts from the
  // later deadline). On absolute deadlines a late wake-up is never carried
  // on, so on a loaded machine too some of ten calls begin within a
  // scheduler's wake-up, a fraction of a millisecond. Periods counted from
  // each wake-up carry every wake-up's lateness on: after 40 periods they
  // are some milliseconds behind, at every call; at twice the period a call
  // begins a whole period behind.
  double best_ms = 1e9;
  for (std::size_t k = calls.size() - 10; k < calls.size(); ++k) {
    const auto since_start = calls[k].begin - start;
    const auto deadline = since_start / 20ms * 20ms;
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(since_start - deadline).count());
  }
  const auto last_period = (calls.back().begin - start) / 20ms;
  std::cout << "[ measured ] the last ten of " << calls.size() << " calls began at best " << best_ms
            << " ms after their deadlines; the last in period " << last_period << "\n";
  EXPECT_LT(best_ms, 1.0) << "the ticks drift from the start's grid";
  // Periods held up by a busy machine fold into one call, a few at most.
  EXPECT_LE(last_period, static_cast<std::int64_t>(calls.size()) + 3) << "the period is longer than Interval";
}

TEST(HiResTimer, EnablingTwiceAndDisablingTwiceChangeNothing) {
  CallLog log;
  THiResTimer timer;
  timer.SetInterval(60);
  timer.SetOnTimer(log.Handler());
  const auto threads_idle = ThreadCountAtRest();

  const auto start = Clock::now();
  timer.SetEnabled(true);
  const auto threads_running = ThreadCount();
  // A second start would tick at the new, much shorter period.
  timer.SetInterval(5);
  EXPECT_NO_THROW(timer.SetEnabled(true));
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(ThreadCount(), threads_running);
  ASSERT_TRUE(log.WaitForCalls(4));
  std::this_thread::sleep_for(100ms);

  timer.SetEnabled(false);
  EXPECT_NO_THROW(timer.SetEnabled(false));
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(ThreadCount(), threads_idle);

  const auto calls = log.Calls();
  ExpectNoCallAheadOfSchedule(calls, start, 60ms);
  for (const auto& call : calls) EXPECT_EQ(call.thread, calls.front().thread);
}

TEST(HiResTimer, IntervalWrittenWhileRunningCountsFromTheNextStart) {
  CallLog log;
  THiResTimer timer;
  timer.SetInterval(30);
  timer.SetOnTimer(log.Handler());

  const auto first_start = Clock::now();
  timer.SetEnabled(true);
  timer.SetInterval(150);
  EXPECT_EQ(timer.Interval(), 150u);
  // Six calls on the 30 ms period it started with: the sixth at 180 ms, late
  // by one wake-up, never by the 180 ms more of a doubled period, nor the
  // 720 ms more that the new period would need. Two periods cover a wake-up
  // that a loaded machine delays.
  ASSERT_TRUE(log.WaitForCalls(6, 5s));
  timer.SetEnabled(false);
  const auto first_run = log.Calls();
  EXPECT_LT(first_run[5].begin - first_start, 6 * 30ms + 2 * 30ms);

  const auto second_start = Clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(log.WaitForCalls(first_run.size() + 2));
  timer.SetEnabled(false);
  auto calls = log.Calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(first_run.size()));
  ExpectNoCallAheadOfSchedule(calls, second_start, 150ms);
}

TEST(HiResTimer, EmptyOrChangedHandlerWhileRunning) {
  CallLog first;
  CallLog second;
  THiResTimer timer;
  timer.SetInterval(10);

  // Ticks with no handler do nothing.
  timer.SetEnabled(true);
  std::this_thread::sleep_for(60ms);

  // A handler written while running is picked up at a later tick; so is removing it.
  timer.SetOnTimer(first.Handler());
  ASSERT_TRUE(first.WaitForCalls(2));
  timer.SetOnTimer(second.Handler());
  ASSERT_TRUE(second.WaitForCalls(2));
  timer.SetOnTimer(nullptr);
  // The call in progress, if any, may still finish; none begins after it.
  std::this_thread::sleep_for(30ms);
  const auto first_count = first.Count();
  const auto second_count = second.Count();
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(first.Count(), first_count);
  EXPECT_EQ(second.Count(), second_count);

  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
}

TEST(HiResTimer, SlowHandlerGetsOneMadeUpCallNeverAQueue) {
  CallLog log;
  THiResTimer timer;
  timer.SetInterval(100);
  // The first call takes three and a half periods: three periods end meanwhile.
  timer.SetOnTimer(log.Handler([](THiResTimer*, int index) {
    if (index == 0) std::this_thread::sleep_for(350ms);
  }));

  const auto start = Clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(log.WaitForCalls(4));
  timer.SetEnabled(false);

  const auto calls = log.Calls();
  const auto slow_end = calls[0].end;
  // The made-up call follows at once, well before the next period ends...
  EXPECT_LT(calls[1].begin - slow_end, 40ms);
  // ...and it is the only one: the next waits for a period to end.
  EXPECT_GE(calls[2].begin, start + 500ms);
  EXPECT_GE(calls[3].begin, start + 600ms);
  for (std::size_t k = 1; k < calls.size(); ++k) EXPECT_GE(calls[k].begin, calls[k - 1].end) << "calls overlap";
}

// A handler's tick is its period's deadline, not the moment the worker got the
// core: the calls' ticks lie whole periods apart, and the made-up call after a
// slow handler stands for the latest period that ended meanwhile.
TEST(HiResTimer, EachCallsTickTimeIsItsPeriodsDeadline) {
  CallLog log;
  std::vector<Clock::time_point> ticks(5);
  THiResTimer timer;
  timer.SetInterval(100);
  // The second call runs into the fourth period: the third and fourth fold.
  timer.SetOnTimer(log.Handler([&](THiResTimer* sender, int index) {
    if (index < 5) ticks[index] = sender->TickTime();
    if (index == 1) std::this_thread::sleep_for(250ms);
  }));

  timer.SetEnabled(true);
  ASSERT_TRUE(log.WaitForCalls(5));
  timer.SetEnabled(false);

  const auto calls = log.Calls();
  const std::chrono::milliseconds after_first[] = {0ms, 100ms, 300ms, 400ms, 500ms};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_LT(std::chrono::abs(ticks[k] - ticks[0] - after_first[k]), 1ms) << "call " << k + 1;
  }
  // The made-up call came well after the deadline it stands for.
  EXPECT_GT(calls[2].begin - ticks[2], 30ms);
}

TEST(HiResTimer, StopDuringTheHandlersPauseReturnsPromptlyAndNoCallFollows) {
  CallLog log;
  std::atomic<int> pauses_cut_short{0};
  std::atomic<int> steps_after_pause{0};
  THiResTimer timer;
  timer.SetInterval(20);
  timer.SetOnTimer(log.Handler([&](THiResTimer* sender, int) {
    if (sender->PauseUnlessStopped(750ms)) {
      ++pauses_cut_short;
      return;
    }
    ++steps_after_pause;
  }));

  timer.SetEnabled(true);
  ASSERT_TRUE(log.WaitForCalls(1));
  std::this_thread::sleep_for(30ms);  // well inside the pause
  ASSERT_TRUE(log.Running());

  const auto stop_begin = Clock::now();
  timer.SetEnabled(false);
  EXPECT_LT(Clock::now() - stop_begin, 200ms);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_FALSE(log.Running());
  EXPECT_EQ(pauses_cut_short.load(), 1);
  EXPECT_EQ(steps_after_pause.load(), 0);

  const auto count = log.Count();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.Count(), count);
}

TEST(HiResTimer, DestroyingAnEnabledTimerStopsItFirst) {
  CallLog log;
  std::atomic<bool> destroying{false};
  std::atomic<bool> pausing{false};
  std::atomic<int> calls_begun_while_destroying{0};
  auto timer = std::make_unique<THiResTimer>();
  timer->SetInterval(20);
  timer->SetOnTimer(log.Handler([&](THiResTimer* sender, int) {
    if (destroying) ++calls_begun_while_destroying;
    pausing = true;
    sender->PauseUnlessStopped(750ms);
  }));

  timer->SetEnabled(true);
  ASSERT_TRUE(log.WaitForCalls(1));
  while (!pausing) std::this_thread::sleep_for(1ms);

  const auto destroy_begin = Clock::now();
  destroying = true;
  timer.reset();
  EXPECT_LT(Clock::now() - destroy_begin, 200ms);
  EXPECT_FALSE(log.Running());

  const auto count = log.Count();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.Count(), count);
  EXPECT_EQ(calls_begun_while_destroying.load(), 0);
}

TEST(HiResTimer, RestartCountsItsFirstPeriodFromTheNewStart) {
  CallLog log;
  THiResTimer timer;
  timer.SetInterval(20);
  // The handler outlasts the period, so a tick is pending when the stop comes.
  timer.SetOnTimer(log.Handler([](THiResTimer*, int) { std::this_thread::sleep_for(50ms); }));
  timer.SetEnabled(true);
  ASSERT_TRUE(log.WaitForCalls(2));
  timer.SetEnabled(false);
  const auto first_run = log.Count();

  timer.SetInterval(200);
  const auto restart = Clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(log.WaitForCalls(first_run + 1));
  timer.SetEnabled(false);
  EXPECT_GE(log.Calls()[first_run].begin - restart, 200ms);
}

struct StartCase {
  std::uint32_t interval;
  bool accepted;
};

class HiResTimerStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(HiResTimerStart, RefusesAnIntervalOutsideTheSupportedRange) {
  const auto [interval, accepted] = GetParam();
  CallLog log;
  THiResTimer timer;
  timer.SetOnTimer(log.Handler());
  timer.SetInterval(interval);
  const auto threads_idle = ThreadCountAtRest();

  if (accepted) {
    EXPECT_NO_THROW(timer.SetEnabled(true));
    EXPECT_TRUE(timer.Enabled());
    timer.SetEnabled(false);
    return;
  }

  try {
    timer.SetEnabled(true);
    FAIL() << "the start was not refused";
  } catch (const EHiResTimer& error) {
    EXPECT_STREQ(error.what(), "Unable to create a timer");
  }
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(ThreadCount(), threads_idle) << "a worker was left behind";
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_NO_THROW(timer.SetEnabled(false));

  // A later start tries again from scratch.
  timer.SetInterval(20);
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_TRUE(log.WaitForCalls(2));
  timer.SetEnabled(false);
}

INSTANTIATE_TEST_SUITE_P(Intervals, HiResTimerStart,
                         ::testing::Values(StartCase{0, false}, StartCase{1, true},
                                           StartCase{1'000'000, true}, StartCase{1'000'001, false},
                                           StartCase{0xFFFFFFFFu, false}),
                         [](const auto& info) {
                           return std::to_string(info.param.interval) +
                                  (info.param.accepted ? "_accepted" : "_refused");
                         });

TEST(HiResTimer, HandlersPauseRunsOnTheProcessTimeSeam) {
  testing::VirtualTime time;
  CallLog log;
  std::atomic<int> pauses_cut_short{0};
  THiResTimer timer;
  timer.SetInterval(20);
  timer.SetOnTimer(log.Handler([&](THiResTimer* sender, int) {
    if (sender->PauseUnlessStopped(750ms)) ++pauses_cut_short;
  }));

  timer.SetEnabled(true);
  ASSERT_TRUE(log.WaitForCalls(2));
  timer.SetEnabled(false);

  // Virtual pauses return at once, so calls keep their real period.
  const auto calls = log.Calls();
  EXPECT_LT(calls[0].end - calls[0].begin, 500ms);
  EXPECT_GE(time.ElapsedMs(), 2 * 750);
  EXPECT_EQ(pauses_cut_short.load(), 0);

  // Off the worker there is no period: the tick is the seam's now.
  EXPECT_EQ(timer.TickTime(), time.Now());
  // Off the worker nothing can stop the pause: it runs its full length.
  const auto before = time.ElapsedMs();
  EXPECT_FALSE(timer.PauseUnlessStopped(750ms));
  EXPECT_EQ(time.ElapsedMs() - before, 750);
}

}  // namespace
}  // namespace virello
