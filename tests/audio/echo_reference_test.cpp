// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own sound handed from the synthesiser's output thread to the
// microphone's, as both run at once: what the microphone's thread reads is what
// was played, lap after lap of the buffer.
#include "EchoReference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace virello {
namespace {

using namespace std::chrono_literals;

// Each frame's sample tells which frame it is (exact in a float), so that a
// frame read from a lap before or after its own shows.
float Played(std::int64_t frame) { return static_cast<float>(frame % 4093 + 1); }

TEST(EchoReference, WhileTheOutputPlaysTheMicrophonesThreadReadsWhatWasPlayed) {
  auto reference = std::make_unique<EchoReference>();
  constexpr int kBlock = 256;
  constexpr std::int64_t kFrames = 2 * static_cast<std::int64_t>(EchoReference::kCapacity) + kBlock;
  std::atomic<bool> done = false;
  std::thread output([&] {
    const auto start = EchoReference::Clock::now();
    std::vector<float> block(kBlock);
    for (std::int64_t first = 0; first < kFrames; first += kBlock) {
      for (int i = 0; i < kBlock; ++i) block[static_cast<std::size_t>(i)] = Played(first + i);
      reference->Publish(block.data(), block.data(), kBlock,
                         start + std::chrono::nanoseconds(first * 1'000'000'000LL / EchoReference::kRate));
      // Faster than the real output, slow enough for the reader to keep up.
      std::this_thread::sleep_for(20us);
    }
    done = true;
  });
  std::size_t checked = 0;
  std::size_t wrong = 0;
  std::vector<float> heard(kBlock);
  while (!done) {
    const std::int64_t written = reference->Written();
    if (written < kBlock) continue;
    const std::int64_t first = written - kBlock;
    reference->Read(first, heard);
    static_cast<void>(reference->FrameAt(EchoReference::Clock::now()));
    // Only while the frames were still in the buffer's kept half is the read
    // sure to be theirs; a reader left that far behind is told nothing here.
    if (reference->Written() - first >= static_cast<std::int64_t>(EchoReference::kCapacity) / 2) continue;
    ++checked;
    for (int i = 0; i < kBlock; ++i) wrong += heard[static_cast<std::size_t>(i)] == Played(first + i) ? 0 : 1;
  }
  output.join();
  EXPECT_GT(checked, 0u);
  EXPECT_EQ(wrong, 0u) << "of " << checked * kBlock << " frames read while they were played";
}

}  // namespace
}  // namespace virello
