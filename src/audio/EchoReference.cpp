// SPDX-License-Identifier: GPL-3.0-or-later
#include "EchoReference.h"

#include <algorithm>
#include <cstdlib>

namespace virello {
namespace {

// A block heard this much earlier or later than the one before foretold
// starts a run of its own: the output rested, or the server's latency jumped.
constexpr std::int64_t kSameRunNs = 10'000'000;
// How far past a block's end a moment still counts as in it: the stamps of
// one run move by a fraction of a millisecond from block to block.
constexpr std::int64_t kSlackFrames = EchoReference::kRate / 1000;

std::int64_t Ns(EchoReference::Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

EchoReference& EchoReference::Program() {
  static EchoReference reference;
  return reference;
}

void EchoReference::SetLive(bool live) { live_.store(live, std::memory_order_release); }

void EchoReference::Publish(const float* left, const float* right, int frames, Clock::time_point heard_at) {
  const std::int64_t first = written_.load(std::memory_order_relaxed);
  for (int i = 0; i < frames; ++i) {
    samples_[static_cast<std::size_t>(first + i) % kCapacity].store(0.5f * (left[i] + right[i]), std::memory_order_relaxed);
  }
  // The server's latency comes in steps of its own: each block is stamped
  // where the run foretold it, drawn slowly towards what the server says, so
  // that the reader follows the two clocks and not the steps.
  const std::int64_t at = Ns(heard_at);
  const std::int64_t count = stamps_count_.load(std::memory_order_relaxed);
  if (count == 0 || std::llabs(at - next_ns_) > kSameRunNs) {
    next_ns_ = at;
  } else {
    next_ns_ += (at - next_ns_) / 50;
  }
  Stamp& stamp = stamps_[static_cast<std::size_t>(count) % kStamps];
  stamp.frame.store(first, std::memory_order_relaxed);
  stamp.at_ns.store(next_ns_, std::memory_order_relaxed);
  stamp.frames.store(frames, std::memory_order_relaxed);
  stamps_count_.store(count + 1, std::memory_order_release);
  next_ns_ += static_cast<std::int64_t>(frames) * 1'000'000'000LL / kRate;
  written_.store(first + frames, std::memory_order_release);
}

std::int64_t EchoReference::FrameAt(Clock::time_point when) const {
  const std::int64_t at = Ns(when);
  const std::int64_t count = stamps_count_.load(std::memory_order_acquire);
  for (std::int64_t i = count - 1; i >= 0 && i >= count - static_cast<std::int64_t>(kStamps) + 1; --i) {
    const Stamp& stamp = stamps_[static_cast<std::size_t>(i) % kStamps];
    const std::int64_t start = stamp.at_ns.load(std::memory_order_relaxed);
    if (start > at) continue;
    const std::int64_t offset = (at - start) * kRate / 1'000'000'000LL;
    if (offset >= stamp.frames.load(std::memory_order_acquire) + kSlackFrames) return -1;
    return stamp.frame.load(std::memory_order_relaxed) + offset;
  }
  return -1;
}

EchoReference::Clock::time_point EchoReference::NewestHeard() const {
  const std::int64_t count = stamps_count_.load(std::memory_order_acquire);
  if (count == 0) return {};
  const Stamp& stamp = stamps_[static_cast<std::size_t>(count - 1) % kStamps];
  return Clock::time_point(std::chrono::nanoseconds(stamp.at_ns.load(std::memory_order_relaxed)));
}

void EchoReference::Read(std::int64_t first, std::span<float> out) const {
  const std::int64_t written = written_.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t frame = first + static_cast<std::int64_t>(i);
    const bool kept = frame >= 0 && frame < written && written - frame < static_cast<std::int64_t>(kCapacity) / 2;
    out[i] = kept ? samples_[static_cast<std::size_t>(frame) % kCapacity].load(std::memory_order_relaxed) : 0.0f;
  }
}

void EchoReference::Reset() {
  written_ = 0;
  stamps_count_ = 0;
  next_ns_ = 0;
  live_ = false;
}

}  // namespace virello
