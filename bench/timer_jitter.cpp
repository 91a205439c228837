// SPDX-License-Identifier: GPL-3.0-or-later
// Lateness of THiResTimer's handler calls against the ideal schedule
// start + k * Interval, with a handler that is busy for 75 % of each period
// while two spinning shells keep both cores busy. Prints one table; asserts nothing.
//
//   timer_jitter [--no-load]

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "HiResTim.h"
#include "cpu_load.h"


namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Times THiResTimer in two runs, one after the other, and reports how late its handler calls came.
// Measure stamps each call inside a busy handler, waits for enough calls, switches the timer off
// and compares the stamps with a schedule fixed at the start. The handler writes into Measure's
// locals by reference: the stamps under a mutex, the call count and the policy flag as atomics.
// main stops the load before it prints.
struct Run {
  std::uint32_t interval_ms;
  int ticks;
};

struct Result {
  Run run;
  std::vector<double> lateness_ms;  // per call, in call order
  bool worker_realtime = false;
};


Result Measure(const Run& run) {
  Result result{run, {}, false};
  const auto interval = std::chrono::milliseconds(run.interval_ms);
  // In whole milliseconds: 15 of 20, 1125 of 1500.
  const auto busy = interval * 3 / 4;

  std::mutex mutex;
  std::vector<Clock::time_point> calls;
  calls.reserve(static_cast<std::size_t>(run.ticks) + 4);
  std::atomic<bool> realtime{false};
  std::atomic<int> count{0};

  // Declared after all that the handler captures, so it is destroyed first.
  virello::THiResTimer timer;
  timer.SetInterval(run.interval_ms);
  timer.SetResolution(1);
  timer.SetOnTimer([&](virello::THiResTimer*) {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex);
      calls.push_back(now);
    }
    // fetch_add returns the old count, so just the first call reads the policy, on the thread that
    // runs the handler.
    if (count.fetch_add(1) == 0) {
      int policy = 0;
      sched_param param{};
      pthread_getschedparam(pthread_self(), &policy, &param);
      realtime = policy == SCHED_FIFO || policy == SCHED_RR;
    }
    // Spins instead of sleeping, so that the handler really uses its core.
    while (Clock::now() - now < busy) {
    }
  });

  const auto start = Clock::now();
  timer.SetEnabled(true);
  while (count.load() < run.ticks) std::this_thread::sleep_for(5ms);
  timer.SetEnabled(false);

  std::lock_guard lock(mutex);
  // The count rises after the push, so at least this many stamps exist; calls made before the
  // timer stopped are cut off.
  calls.resize(static_cast<std::size_t>(run.ticks));
  for (std::size_t k = 0; k < calls.size(); ++k) {
    // Call 0 is due one interval after start: at 20 ms, call 4 is due at 100 ms.
    const auto ideal = start + static_cast<int>(k + 1) * interval;
    result.lateness_ms.push_back(std::chrono::duration<double, std::milli>(calls[k] - ideal).count());
  }
  result.worker_realtime = realtime;
  return result;
}

// Nearest rank on a sorted copy, so the caller's call order survives. For 0.99, 250 values give
// rank 248 and 20 values rank 20, the maximum. The values must not be empty.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  const bool load = !(argc > 1 && std::strcmp(argv[1], "--no-load") == 0);
  const Run runs[] = {{20, 250}, {1500, 20}};

  const auto pids = load ? virello::bench::StartLoad(2) : std::vector<pid_t>{};
  std::this_thread::sleep_for(200ms);  // let the load settle on the cores
  std::vector<Result> results;
  for (const auto& run : runs) results.push_back(Measure(run));
  virello::bench::StopLoad(pids);

  std::printf("THiResTimer lateness against start + k * Interval; handler busy 75%% of the period\n");
  std::printf("load: %zu spinning processes on %u cores\n", pids.size(), std::thread::hardware_concurrency());
  std::printf("%-10s %6s %10s %10s %10s %12s %9s\n", "interval", "ticks", "p50 ms", "p99 ms", "max ms",
              "drift ms", "worker");
  for (const auto& r : results) {
    const auto& late = r.lateness_ms;
    // Drift is the last lateness minus the first, so a constant delay cancels out.
    std::printf("%-10s %6zu %10.3f %10.3f %10.3f %12.3f %9s\n",
                (std::to_string(r.run.interval_ms) + " ms").c_str(), late.size(), Percentile(late, 0.50),
                Percentile(late, 0.99), *std::max_element(late.begin(), late.end()), late.back() - late.front(),
                r.worker_realtime ? "SCHED_FIFO" : "normal");
  }
  return 0;
}
