// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace virello {

class StopSignal;

// Every blocking wait of the program and its message pump go through this one
// seam, so that the tests can run seconds-long notes on virtual time while the
// program itself waits on the real monotonic clock.
class TimeSeam {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~TimeSeam() = default;

  virtual Clock::time_point Now() const = 0;
  // A wait of the calling thread that handles no command: on the UI thread the
  // window stays alive (repaints, the desktop's messages, timers and calls
  // queued to it) while the user's input waits for the next pump.
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Handles every message waiting in the UI thread's queue and returns when it is empty.
  virtual void ProcessMessages() = 0;
  // A pause on a worker thread that ends at once when `stop` is raised.
  // Returns true when the pause was cut short by the stop.
  virtual bool PauseUnlessStopped(std::chrono::nanoseconds duration, const StopSignal& stop) = 0;
};

// The program's message pump, which both clocks run: handles every message
// waiting in the UI thread's queue; then, while the hold installed below says
// so, goes on handling messages as they come. A menu opened at a pump suspends
// what pumped (a guided playback between its notes) until the menu closes, and
// a command chosen from it runs there, nested.
void PumpMessages();
// What keeps the pump going (the toolkit's open popup menus, which this floor
// does not know); nullptr for none. Call it on the UI thread.
void SetPumpHold(std::function<bool()> hold);

// Work reaches the UI thread from other threads by one of these two roads,
// chosen by what the message does; never waited for, dropped if `context` is
// gone by then, and in the order handed over along each road (not across them).
//
// HandToPump: what a command on the UI thread may be in the middle of using,
// or what the user takes for its answer: a drill's caption, a failed MIDI
// output's box. It lands where the user's input lands, at the next pump or in
// the idle main loop, never inside a wait: a guided playback's note is not cut
// short by a box, nor its device changed under it.
//
// PostToUiThread: a stream that the window shows as it comes and that changes
// no command's state: the Intonometro's readings, its microphone's and echo's
// states, the drill's note times for its judge, the JACK ports that came late
// to the menu. It lands at the next event the UI thread handles, inside a
// wait's too: the voice's trace goes on moving while a note sounds. Messages
// whose order matters to each other take the same road.
void HandToPump(QObject* context, std::function<void()> change);
void PostToUiThread(QObject* context, std::function<void()> call);

// The seam in force for the process (the real clock unless a test installed another).
TimeSeam& Time();

// Installs `seam` for the process and returns the previous one; nullptr restores the real clock.
// Not thread-safe: call it while no other thread uses the seam.
TimeSeam* InstallTimeSeam(TimeSeam* seam);

// The real clock: QCoreApplication's event processing, and std::this_thread
// sleeps off the UI thread and for the last moment of every wait.
class RealTime final : public TimeSeam {
 public:
  Clock::time_point Now() const override;
  void Sleep(std::chrono::milliseconds duration) override;
  void ProcessMessages() override;
  bool PauseUnlessStopped(std::chrono::nanoseconds duration, const StopSignal& stop) override;
};

}  // namespace virello
