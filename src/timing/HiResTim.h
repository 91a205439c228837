// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace virello {

class StopSignal;

// Raised when a timer cannot be started.
class EHiResTimer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A periodic timer whose handler runs on a worker thread of its own, paced by
// absolute deadlines of the monotonic clock: period k ends at start + k * Interval,
// so the ticks neither drift nor stretch with the handler's run time.
//
// A signalling thread does nothing but signal an auto-reset event at each
// deadline; the worker waits on that event and runs OnTimer. The event holds at
// most one signal, so a handler slower than the period is called once more
// straight after it returns and the missed periods are dropped, never queued.
//
// Construction, Enabled, Interval, Resolution and OnTimer belong to one
// controlling thread (the UI thread).
class THiResTimer {
 public:
  using TNotifyEvent = std::function<void(THiResTimer* sender)>;

  static constexpr std::uint32_t kMinInterval = 1;
  static constexpr std::uint32_t kMaxInterval = 1'000'000;

  THiResTimer();
  ~THiResTimer();
  THiResTimer(const THiResTimer&) = delete;
  THiResTimer& operator=(const THiResTimer&) = delete;

  bool Enabled() const;
  // True starts, False stops; writing the stored value does nothing. A start
  // whose Interval lies outside kMinInterval..kMaxInterval throws EHiResTimer
  // "Unable to create a timer" and leaves the timer disabled with no worker.
  // A stop returns once the worker has ended; no handler call follows it.
  void SetEnabled(bool enabled);

  // Plain stored values: a running timer keeps the period it started with.
  std::uint32_t Interval() const;
  void SetInterval(std::uint32_t milliseconds);
  // The slack the caller allows; stored and handed on, the deadlines aim far closer.
  std::uint32_t Resolution() const;
  void SetResolution(std::uint32_t milliseconds);

  void SetOnTimer(TNotifyEvent handler);

  // For the handler: when the period it runs for ended, on the time seam's
  // clock. On the worker that is the period's deadline, however late the
  // worker got the core (a made-up call after a slow handler gets the latest
  // deadline it stands for); a handler run directly gets the seam's now.
  std::chrono::steady_clock::time_point TickTime() const;

  // For the handler, on the worker thread: a pause that ends at once when the
  // timer is being stopped (through the process's time seam). True when stopped.
  bool PauseUnlessStopped(std::chrono::milliseconds duration);
  // The same pause, to `deadline` on the time seam's clock (none when it has
  // passed): a handler that counts its pauses from its tick keeps its notes on
  // the tick's grid whatever it did before the pause.
  bool PauseUntilUnlessStopped(std::chrono::steady_clock::time_point deadline);

 private:
  bool Pause(std::chrono::nanoseconds duration);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace virello
