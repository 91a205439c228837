// SPDX-License-Identifier: GPL-3.0-or-later
#include "time_seam.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <deque>
#include <mutex>
#include <thread>

#include "stop_signal.h"

namespace virello {
namespace {

using std::chrono::milliseconds;

// The toolkit's timers wake in whole milliseconds and may wake one late: the
// wait hands over to a plain sleep this long before its deadline.
constexpr auto kSleptTail = milliseconds(2);

RealTime& RealClock() {
  static RealTime real;
  return real;
}

TimeSeam* g_seam = nullptr;
std::function<bool()> g_pump_hold;

// How many waits of the UI thread are running, nested; read on the UI thread only.
int g_live_waits = 0;

struct HandedChange {
  QPointer<QObject> context;
  std::function<void()> change;
};
// One queue a road. The calls travel under our own mutex, not inside the
// toolkit's posted events, whose hand-over between threads (Qt's own futex
// mutex) the race detector cannot see: only a wake-up with nothing in it
// crosses by the toolkit.
struct HandOver {
  std::mutex mutex;
  std::deque<HandedChange> queue;

  void Add(QObject* context, std::function<void()> change) {
    const std::lock_guard lock(mutex);
    queue.push_back({QPointer<QObject>(context), std::move(change)});
  }

  void RunAll() {
    for (;;) {
      HandedChange next;
      {
        const std::lock_guard lock(mutex);
        if (queue.empty()) return;
        next = std::move(queue.front());
        queue.pop_front();
      }
      if (next.context) next.change();
    }
  }
};
HandOver g_handed;  // HandToPump's
HandOver g_posted;  // PostToUiThread's

void RunHandedChanges() { g_handed.RunAll(); }

bool AnyHandedChange() {
  const std::lock_guard lock(g_handed.mutex);
  return !g_handed.queue.empty();
}

// Reaches the idle main loop. A wait lets it go by: what it would run then
// belongs to the next pump.
void PostWakeUp() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app, [] { if (g_live_waits == 0) RunHandedChanges(); }, Qt::QueuedConnection);
}

bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Until `deadline`, the window's own life goes on: everything but the user's
// input, which Qt keeps queued for the next full event processing (the pump).
void LiveWait(TimeSeam::Clock::time_point deadline) {
  ++g_live_waits;
  const auto handing_over = deadline - kSleptTail;
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  for (auto now = TimeSeam::Clock::now(); now < handing_over; now = TimeSeam::Clock::now()) {
    // A timer event alone ends the wait for more events: nothing else to connect.
    if (!wake.isActive()) {
      wake.start(std::chrono::ceil<milliseconds>(handing_over - now));
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  }
  std::this_thread::sleep_until(deadline);
  // The input held back stays queued in the toolkit, which looks at its queues
  // again only when something wakes it: the next event processing (the pump,
  // or the main loop when the playback has returned) is to handle it.
  if (QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher()) dispatcher->wakeUp();
  // Wake-ups that came during the wait went by: one more, so that a change
  // handed over meanwhile is not left waiting when no pump follows.
  if (--g_live_waits == 0 && AnyHandedChange()) PostWakeUp();
}

}  // namespace

TimeSeam& Time() { return g_seam ? *g_seam : RealClock(); }

TimeSeam* InstallTimeSeam(TimeSeam* seam) {
  TimeSeam* previous = g_seam;
  g_seam = seam;
  return previous;
}

TimeSeam::Clock::time_point RealTime::Now() const { return Clock::now(); }

void RealTime::Sleep(std::chrono::milliseconds duration) {
  // An absolute deadline, so that a wake-up cut short or events handled meanwhile do not shorten the note.
  const auto deadline = Clock::now() + duration;
  if (OnUiThread()) {
    LiveWait(deadline);
  } else {
    std::this_thread::sleep_until(deadline);
  }
}

void HandToPump(QObject* context, std::function<void()> change) {
  g_handed.Add(context, std::move(change));
  PostWakeUp();
}

void PostToUiThread(QObject* context, std::function<void()> call) {
  g_posted.Add(context, std::move(call));
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, [] { g_posted.RunAll(); }, Qt::QueuedConnection);
}

void PumpMessages() {
  if (QCoreApplication::instance() == nullptr) return;
  RunHandedChanges();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  while (g_pump_hold && g_pump_hold()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void SetPumpHold(std::function<bool()> hold) { g_pump_hold = std::move(hold); }

void RealTime::ProcessMessages() { PumpMessages(); }

bool RealTime::PauseUnlessStopped(std::chrono::nanoseconds duration, const StopSignal& stop) {
  return stop.WaitFor(duration);
}

}  // namespace virello
