// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerThreads.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "SoundLog.h"

namespace virello {
namespace {

struct Kept {
  std::thread thread;
  bool ended = false;
};

struct Owner {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<Kept> kept;  // a list: each thread marks its own entry, which must not move

  // Takes out the entries of the threads that have ended, to be joined
  // without the lock: each has only its return left.
  std::list<Kept> TakeEnded() {
    std::list<Kept> ended;
    for (auto it = kept.begin(); it != kept.end();) {
      const auto next = std::next(it);
      if (it->ended) ended.splice(ended.end(), kept, it);
      it = next;
    }
    return ended;
  }
};

// Never destroyed: a thread left to end with the process may still mark its
// entry while the process's statics are destroyed.
Owner& TheOwner() {
  static Owner* owner = new Owner;
  return *owner;
}

void JoinAll(std::list<Kept>& ended) {
  for (Kept& entry : ended) {
    if (entry.thread.joinable()) entry.thread.join();  // not when left to the process at its end
  }
}

}  // namespace

void StartServerThread(std::function<void()> work) {
  Owner& owner = TheOwner();
  std::list<Kept> ended;
  {
    std::lock_guard lock(owner.mutex);
    ended = owner.TakeEnded();
    Kept& entry = owner.kept.emplace_back();
    entry.thread = std::thread([&owner, &entry, work = std::move(work)]() mutable {
      work();
      work = nullptr;  // what it owned goes now, on this thread
      std::lock_guard lock(owner.mutex);
      entry.ended = true;
      owner.changed.notify_all();
    });
  }
  JoinAll(ended);
}

std::size_t ServerThreadsRunning() {
  Owner& owner = TheOwner();
  std::lock_guard lock(owner.mutex);
  std::size_t running = 0;
  for (const Kept& entry : owner.kept) running += entry.ended ? 0 : 1;
  return running;
}

std::size_t EndServerThreads(std::chrono::milliseconds patience) {
  Owner& owner = TheOwner();
  std::list<Kept> ended;
  std::size_t left = 0;
  {
    std::unique_lock lock(owner.mutex);
    owner.changed.wait_for(lock, patience, [&] {
      for (const Kept& entry : owner.kept) {
        if (!entry.ended) return false;
      }
      return true;
    });
    ended = owner.TakeEnded();
    // Those left keep their entries, which they mark when they end.
    for (Kept& entry : owner.kept) {
      if (entry.thread.joinable()) entry.thread.detach();
      ++left;
    }
  }
  JoinAll(ended);
  if (left > 0) {
    qCWarning(lcSound, "%zu thread(s) still held by a sound server after %lld ms: the process ends without them",
              left, static_cast<long long>(patience.count()));
  }
  return left;
}

}  // namespace virello
