// SPDX-License-Identifier: GPL-3.0-or-later
#include "HiResTim.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "stop_signal.h"
#include "time_seam.h"

namespace virello {

namespace {

using Clock = std::chrono::steady_clock;

// Both timing threads sleep most of the time and run for microseconds, so a low
// real-time priority costs the rest of the system nothing, while it lets a tick
// through at once on cores that are busy with ordinary work. Where the system
// does not grant it the threads keep their normal priority with a short slice.
constexpr int kSignalPriority = 2;  // above the worker, so a busy handler never holds up a deadline
constexpr int kWorkerPriority = 1;

// The kernel's struct sched_attr (glibc 2.36 has neither it nor a wrapper).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
  std::uint32_t sched_util_min;
  std::uint32_t sched_util_max;
};

// Where real-time priority is refused (an ordinary user, outside the audio
// group), the thread stays an ordinary one but asks for the shortest slice,
// 0.1 ms: the fair scheduler of Linux 6.12 and later (EEVDF) then lets a
// waking thread with a short slice run before the one it wakes beside, where
// with the default slice (about 3 ms) a tick waited behind every busy process
// of the core for the rest of its turn. It takes no more of the CPU than
// before, so no privilege is needed; older kernels ignore it.
constexpr std::uint64_t kShortSliceNs = 100'000;

void AskForAShortSlice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // this thread's
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_OTHER;
  attr.sched_nice = errno == 0 ? nice : 0;
  attr.sched_runtime = kShortSliceNs;
  syscall(SYS_sched_setattr, 0, &attr, 0U);  // refused by an old kernel: fine
}

void TuneTimingThread(int realtime_priority) {
  // The default slack of 50 us would let the kernel fold our wake-ups into others.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  sched_param param{};
  param.sched_priority = realtime_priority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) AskForAShortSlice();
}

// An auto-reset event: holds at most one signal, and a wait consumes it. Ticks that
// end while the handler still runs therefore fold into one made-up call, which
// carries the latest of their deadlines.
class TickEvent {
 public:
  void Set(Clock::time_point deadline = {}) {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
      deadline_ = deadline;
    }
    changed_.notify_one();
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }

  // The deadline of the period whose signal it consumed.
  Clock::time_point Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
    return deadline_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
  Clock::time_point deadline_;
};

// Stands for the system's periodic timer: a thread that does nothing but signal
// the tick event when each period ends.
class SignalThread {
 public:
  SignalThread(Clock::time_point start, std::chrono::milliseconds interval,
               std::chrono::milliseconds slack, TickEvent& event)
      : start_(start), interval_(interval), slack_(slack), event_(event), thread_([this] { Run(); }) {}

  ~SignalThread() { Stop(); }

  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Returns once the thread has ended: no signal follows.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The slack the caller would accept; the deadlines below aim much closer than
  // that, so it is kept only for reference and never loosens the kernel's timing.
  std::chrono::milliseconds slack() const { return slack_; }

 private:
  void Run() {
    TuneTimingThread(kSignalPriority);
    std::unique_lock lock(mutex_);
    // Absolute deadlines counted from the start: a late wake-up or a slow handler
    // never pushes later periods back.
    std::int64_t period = 1;
    while (true) {
      const auto deadline = start_ + period * interval_;
      // wait_until on the steady clock waits on CLOCK_MONOTONIC.
      if (wake_.wait_until(lock, deadline, [this] { return stopping_; })) return;
      event_.Set(deadline);
      // After a stall longer than a period, go on with the next deadline still ahead:
      // the event already holds the one signal that the missed periods fold into.
      const auto now = Clock::now();
      ++period;
      if (start_ + period * interval_ <= now) period = (now - start_) / interval_ + 1;
    }
  }

  const Clock::time_point start_;
  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds slack_;
  TickEvent& event_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once every other member is ready
};

}  // namespace

// The worker: waits for the tick event and runs the owner's handler, one call at a time.
class TTimerThread {
 public:
  TTimerThread(THiResTimer& owner, TickEvent& event, std::function<THiResTimer::TNotifyEvent()> handler)
      : owner_(owner), event_(event), handler_(std::move(handler)), thread_([this] { Run(); }) {}

  ~TTimerThread() { StopAndJoin(); }

  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  // Raises the stop request, wakes a waiting worker and returns once the thread has ended.
  void StopAndJoin() {
    stop_.Raise();
    event_.Set();
    if (thread_.joinable()) thread_.join();
  }

  const StopSignal& stop() const { return stop_; }
  const THiResTimer& owner() const { return owner_; }
  // The deadline of the period the handler is running for; the worker's own.
  Clock::time_point deadline() const { return deadline_; }

  // The worker whose thread is the calling one, if any.
  static TTimerThread* Current() { return current_; }

 private:
  void Run() {
    current_ = this;
    TuneTimingThread(kWorkerPriority);
    while (!stop_.IsRaised()) {
      deadline_ = event_.Wait();
      // The wake-up a stop causes must never reach the handler.
      if (stop_.IsRaised()) break;
      if (const auto handler = handler_()) handler(&owner_);
    }
    current_ = nullptr;
  }

  static thread_local TTimerThread* current_;

  THiResTimer& owner_;
  TickEvent& event_;
  std::function<THiResTimer::TNotifyEvent()> handler_;
  StopSignal stop_;
  Clock::time_point deadline_;
  std::thread thread_;  // last: starts once every other member is ready
};

thread_local TTimerThread* TTimerThread::current_ = nullptr;

struct THiResTimer::Impl {
  std::atomic<bool> enabled{false};
  std::atomic<std::uint32_t> interval{100};
  std::atomic<std::uint32_t> resolution{100};

  // Written by the controlling thread at any time, read by the worker before each call.
  mutable std::mutex handler_mutex;
  TNotifyEvent handler;

  // Lives as long as the timer, like the event of the system timer it stands for.
  TickEvent event;
  std::unique_ptr<TTimerThread> worker;
  std::unique_ptr<SignalThread> signaller;

  TNotifyEvent Handler() const {
    std::lock_guard lock(handler_mutex);
    return handler;
  }

  void Start(THiResTimer& self) {
    const auto start = Clock::now();
    // A signal left over from the previous run must not count as a tick of this one.
    event.Reset();
    try {
      worker = std::make_unique<TTimerThread>(self, event, [this] { return Handler(); });
      const std::uint32_t period = interval.load();
      if (period < kMinInterval || period > kMaxInterval) throw EHiResTimer("Unable to create a timer");
      signaller = std::make_unique<SignalThread>(start, std::chrono::milliseconds(period),
                                                 std::chrono::milliseconds(resolution.load()), event);
    } catch (const std::system_error&) {
      worker.reset();  // stops and joins it
      throw EHiResTimer("Unable to create a timer");
    } catch (...) {
      worker.reset();
      throw;
    }
    enabled = true;
  }

  void Stop() {
    // No period may end once the worker is told to stop.
    signaller.reset();
    worker.reset();
    enabled = false;
  }
};

THiResTimer::THiResTimer() : impl_(std::make_unique<Impl>()) {}

THiResTimer::~THiResTimer() { SetEnabled(false); }

bool THiResTimer::Enabled() const { return impl_->enabled.load(); }

void THiResTimer::SetEnabled(bool enabled) {
  if (enabled == impl_->enabled.load()) return;
  if (enabled) {
    impl_->Start(*this);
  } else {
    impl_->Stop();
  }
}

std::uint32_t THiResTimer::Interval() const { return impl_->interval.load(); }

void THiResTimer::SetInterval(std::uint32_t milliseconds) { impl_->interval = milliseconds; }

std::uint32_t THiResTimer::Resolution() const { return impl_->resolution.load(); }

void THiResTimer::SetResolution(std::uint32_t milliseconds) { impl_->resolution = milliseconds; }

void THiResTimer::SetOnTimer(TNotifyEvent handler) {
  std::lock_guard lock(impl_->handler_mutex);
  impl_->handler = std::move(handler);
}

std::chrono::steady_clock::time_point THiResTimer::TickTime() const {
  const auto now = Time().Now();
  TTimerThread* worker = TTimerThread::Current();
  if (worker == nullptr || &worker->owner() != this) return now;
  // The deadline is on the monotonic clock; the seam's clock may be another.
  return now - (Clock::now() - worker->deadline());
}

bool THiResTimer::PauseUntilUnlessStopped(std::chrono::steady_clock::time_point deadline) {
  return Pause(std::max(deadline - Time().Now(), std::chrono::steady_clock::duration::zero()));
}

bool THiResTimer::PauseUnlessStopped(std::chrono::milliseconds duration) { return Pause(duration); }

bool THiResTimer::Pause(std::chrono::nanoseconds duration) {
  TTimerThread* worker = TTimerThread::Current();
  if (worker != nullptr && &worker->owner() == this) {
    return Time().PauseUnlessStopped(duration, worker->stop());
  }
  // Called outside this timer's worker (a handler run directly): nothing can stop
  // this pause, so it runs its full length.
  const StopSignal never_raised;
  return Time().PauseUnlessStopped(duration, never_raised);
}

}  // namespace virello
