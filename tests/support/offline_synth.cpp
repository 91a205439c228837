// SPDX-License-Identifier: GPL-3.0-or-later
// The synthesiser listened to offline (offline_synth.h).
#include "offline_synth.h"

#include <algorithm>
#include <array>

namespace virello {

// Adding one half before the cast rounds to the nearest frame: 1500 microseconds at 44100 Hz are
// 66.15 frames, so 66.
std::size_t Frames(const SynthEngine& engine, std::chrono::microseconds duration) {
  return static_cast<std::size_t>(static_cast<double>(duration.count()) * engine.SampleRate() / 1e6 + 0.5);
}

bool Render(SynthEngine& engine, std::span<float> out) {
  // No block would be rendered for an empty span, so the engine is asked directly whether an
  // output runs.
  if (out.empty()) return !engine.AudioRunning();
  constexpr std::size_t kBlock = 1024;
  std::array<float, kBlock> left, right;
  for (std::size_t done = 0; done < out.size();) {
    // The last block may be shorter: 2500 frames go as 1024, 1024 and 452.
    const std::size_t n = std::min(kBlock, out.size() - done);
    if (!engine.RenderOffline(std::span(left).first(n), std::span(right).first(n))) return false;
    for (std::size_t i = 0; i < n; ++i) out[done + i] = 0.5f * (left[i] + right[i]);
    done += n;
  }
  return true;
}

std::vector<float> Render(SynthEngine& engine, std::chrono::milliseconds length) {
  std::vector<float> out(Frames(engine, length));
  if (!Render(engine, out)) return {};
  return out;
}

RenderedSides RenderSides(SynthEngine& engine, std::chrono::milliseconds length) {
  RenderedSides out{std::vector<float>(Frames(engine, length)), std::vector<float>(Frames(engine, length))};
  if (!engine.RenderOffline(out.left, out.right)) return {};
  return out;
}

std::vector<float> RenderSequence(SynthEngine& engine, std::span<const TimedMessage> messages,
                                  std::chrono::milliseconds length) {
  // Checked before anything is sent, since the results of the Render calls below are not looked
  // at.
  if (engine.AudioRunning()) return {};
  std::vector<float> out(Frames(engine, length));
  std::size_t done = 0;
  for (const TimedMessage& m : messages) {
    const std::size_t at = Frames(engine, m.at);
    // Time order lets the first message past the end finish the loop.
    if (at >= out.size()) break;
    // Messages that fall on the same frame are sent together, with no sound rendered between them.
    if (at > done) {
      Render(engine, std::span(out).subspan(done, at - done));
      done = at;
    }
    engine.Send(m.message);
  }
  // The sound after the last message played, or the whole length when there was none.
  Render(engine, std::span(out).subspan(done));
  return out;
}

}  // namespace virello
