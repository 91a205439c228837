// SPDX-License-Identifier: GPL-3.0-or-later
// The owner of the threads a sound server may hold: what the program's end
// waits for, and what it leaves to the process.
#include "ServerThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace virello {
namespace {

using namespace std::chrono_literals;

TEST(ServerThreads, TheEndWaitsForAThreadThatEndsWithinItsPatience) {
  std::atomic<bool> done = false;
  StartServerThread([&done] {
    std::this_thread::sleep_for(50ms);
    done = true;
  });
  EXPECT_EQ(EndServerThreads(10s), 0u);
  EXPECT_TRUE(done);
  EXPECT_EQ(ServerThreadsRunning(), 0u);
}

TEST(ServerThreads, AThreadHeldPastThePatienceIsLeftToTheProcessAndTheEndReturns) {
  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  StartServerThread([held = release->get_future().share(), ended] {
    held.wait();
    ended->set_value();
  });
  // Run aside, so that an end that waited for ever fails here rather than hangs the test.
  auto end = std::async(std::launch::async, [] { return EndServerThreads(100ms); });
  ASSERT_EQ(end.wait_for(30s), std::future_status::ready) << "the end waits for a thread held for ever";
  EXPECT_EQ(end.get(), 1u);
  EXPECT_EQ(ServerThreadsRunning(), 1u);
  // Let go later, the thread ends on its own and is no longer counted.
  release->set_value();
  ASSERT_EQ(ended->get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(EndServerThreads(10s), 0u);
}

}  // namespace
}  // namespace virello
