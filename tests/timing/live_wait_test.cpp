// SPDX-License-Identifier: GPL-3.0-or-later
// The UI thread's wait on the real clock: it ends on its deadline, keeps the
// window's own life going (timers, queued calls, what is posted to the UI
// thread) and holds back the user's input and the drill workers' display
// changes for the next pump.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <qpa/qwindowsysteminterface.h>
#include <thread>
#include <time.h>
#include <vector>

#include "time_seam.h"

namespace virello {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A window that notes every key press that reaches it.
class KeyWindow : public QWindow {
 public:
  std::vector<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CPU time this thread has used, in milliseconds.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class LiveWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever an earlier test left queued is handled now, not inside the wait.
    PumpMessages();
  }
  RealTime real_;
};

TEST_F(LiveWaitTest, EndsOnItsDeadlineWhileTimersAndQueuedCallsRun) {
  int ticks = 0;
  QTimer ticker;
  ticker.setInterval(10ms);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start();
  bool queued_call_ran = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    QMetaObject::invokeMethod(qApp, [&] { queued_call_ran = true; }, Qt::QueuedConnection);
  });
  for (const auto wait : {300ms, 7ms, 1ms}) {
    SCOPED_TRACE(wait.count());
    std::vector<double> overshoots;
    for (int take = 0; take < 7; ++take) {
      const auto start = Clock::now();
      real_.Sleep(wait);
      const double took = MsSince(start);
      EXPECT_GE(took, static_cast<double>(wait.count())) << "the wait ended before its deadline";
      overshoots.push_back(took - static_cast<double>(wait.count()));
    }
    std::sort(overshoots.begin(), overshoots.end());
    const double median = overshoots[overshoots.size() / 2];
    std::cout << "[ measured ] a wait of " << wait.count() << " ms overshot its deadline by " << median
              << " ms (median of " << overshoots.size() << "; the most " << overshoots.back() << " ms)\n";
    // The last 2 ms of a wait are a plain sleep, which wakes within a fraction
    // of a millisecond. A wait that sat in the event loop until the ticker's
    // next event ends up to 8 ms late (the 7 ms wait here 3 ms, take after
    // take); the median keeps a take that the machine's load delayed from
    // deciding.
    EXPECT_LT(median, 2.0) << "the wait sits beyond its deadline";
  }
  poster.join();
  EXPECT_GT(ticks, 10) << "the timer did not run during the wait";
  EXPECT_TRUE(queued_call_ran) << "a queued call waited for the end of the wait";
}

// Typed during a note, the keys are handled at the next step's pump, or by
// the main loop when the note was the playback's last.
TEST_F(LiveWaitTest, InputWaitsForThePumpOrTheMainLoopInItsOrder) {
  const struct {
    const char* after_the_wait;
    void (*handle)();
  } cases[] = {
      {"the pump", [] { PumpMessages(); }},
      {"the main loop", [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_the_wait);
    KeyWindow window;
    window.resize(100, 100);
    window.show();
    PumpMessages();
    // Keys arrive as from the window system: one before the wait, two during it.
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        &window, QEvent::KeyPress, Qt::Key_C, Qt::NoModifier);
    QTimer::singleShot(30ms, [&] {
      for (const Qt::Key key : {Qt::Key_V, Qt::Key_B}) {
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            &window, QEvent::KeyPress, key, Qt::NoModifier);
      }
    });
    const double cpu_before = ThreadCpuMs();
    real_.Sleep(100ms);
    const double cpu_ms = ThreadCpuMs() - cpu_before;
    EXPECT_TRUE(window.keys.empty()) << "a key reached the window during the wait";
    // Input held back must not keep the event loop spinning round it.
    std::cout << "[ measured ] 100 ms of waiting with keys held back took " << cpu_ms << " ms of CPU\n";
    EXPECT_LT(cpu_ms, 50) << "the wait spun instead of sleeping";
    c.handle();
    EXPECT_EQ(window.keys, (std::vector<int>{Qt::Key_C, Qt::Key_V, Qt::Key_B}));
  }
}

// The road a message takes decides where it lands: with the input at the pump
// (what a command may be using), or inside the wait (what the window shows as
// it comes). Either way in the order handed over.
TEST_F(LiveWaitTest, EachRoadToTheUiThreadLandsWhereItsMessagesBelong) {
  const struct {
    const char* road;
    void (*hand)(QObject*, std::function<void()>);
    bool inside_the_wait;
  } roads[] = {
      {"HandToPump", &HandToPump, false},
      {"PostToUiThread", &PostToUiThread, true},
  };
  const std::vector<int> all = {1, 2, 3};
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    QObject context;
    std::vector<int> changes;
    std::thread worker([&] {
      std::this_thread::sleep_for(20ms);
      for (int i = 1; i <= 3; ++i) r.hand(&context, [&changes, i] { changes.push_back(i); });
    });
    real_.Sleep(100ms);
    worker.join();
    const std::vector<int> landed = r.inside_the_wait ? all : std::vector<int>{};
    EXPECT_EQ(changes, landed);
    // A second wait with no pump between, as a key question has.
    real_.Sleep(20ms);
    EXPECT_EQ(changes, landed);
    PumpMessages();
    EXPECT_EQ(changes, all);
  }
}

TEST_F(LiveWaitTest, AChangeHandedOverDuringTheLastWaitReachesTheIdleLoop) {
  QObject context;
  bool changed = false;
  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    HandToPump(&context, [&] { changed = true; });
  });
  real_.Sleep(60ms);
  worker.join();
  EXPECT_FALSE(changed);
  // The playback has returned: the main loop, not a pump, handles what comes.
  QCoreApplication::processEvents();
  EXPECT_TRUE(changed);
}

TEST_F(LiveWaitTest, AChangeForAContextThatIsGoneIsDropped) {
  bool changed = false;
  {
    QObject context;
    HandToPump(&context, [&] { changed = true; });
  }
  PumpMessages();
  EXPECT_FALSE(changed);
}

TEST_F(LiveWaitTest, OffTheUiThreadItIsAPlainSleep) {
  bool queued_call_ran = false;
  QMetaObject::invokeMethod(qApp, [&] { queued_call_ran = true; }, Qt::QueuedConnection);
  double took = 0;
  std::thread worker([&] {
    const auto start = Clock::now();
    real_.Sleep(50ms);
    took = MsSince(start);
  });
  worker.join();
  EXPECT_GE(took, 50.0);
  // Nothing of the UI thread's ran on the worker.
  EXPECT_FALSE(queued_call_ran);
  QCoreApplication::processEvents();
  EXPECT_TRUE(queued_call_ran);
}

}  // namespace
}  // namespace virello
