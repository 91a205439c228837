// SPDX-License-Identifier: GPL-3.0-or-later
#include "time_seam.h"

#include <QCoreApplication>
#include <thread>

#include "stop_signal.h"

namespace virello {
namespace {

RealTime& RealClock() {
  static RealTime real;
  return real;
}

TimeSeam* g_seam = nullptr;
std::function<bool()> g_pump_hold;

}  // namespace

TimeSeam& Time() { return g_seam ? *g_seam : RealClock(); }

TimeSeam* InstallTimeSeam(TimeSeam* seam) {
  TimeSeam* previous = g_seam;
  g_seam = seam;
  return previous;
}

TimeSeam::Clock::time_point RealTime::Now() const { return Clock::now(); }

void RealTime::Sleep(std::chrono::milliseconds duration) {
  // An absolute deadline, so that a wake-up cut short by a signal does not shorten the note.
  std::this_thread::sleep_until(Clock::now() + duration);
}

void PumpMessages() {
  if (QCoreApplication::instance() == nullptr) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  while (g_pump_hold && g_pump_hold()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void SetPumpHold(std::function<bool()> hold) { g_pump_hold = std::move(hold); }

void RealTime::ProcessMessages() { PumpMessages(); }

bool RealTime::PauseUnlessStopped(std::chrono::milliseconds duration, const StopSignal& stop) {
  return stop.WaitFor(duration);
}

}  // namespace virello
