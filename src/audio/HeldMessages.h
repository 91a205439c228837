// SPDX-License-Identifier: GPL-3.0-or-later
// The messages the built-in synthesiser is sent while it cannot play them yet
// (its SoundFont, or a part of it, is loading), and the order and moments at
// which they are played once it can: no threads, no clock of its own, so that
// the replay can be followed on any clock.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "midi_message.h"

namespace virello {

// The first held note sounds as soon as the synthesiser is ready, and what
// follows it keeps its distance from it, so that each note keeps its length
// and its place (a key held while the piano loaded sounds whole, only later).
// A program beyond the piano, while only the piano is loaded, waits for the
// whole set to load, and so does everything after it; the first note after it
// again sounds as soon as it can.
class HeldMessages {
 public:
  using Clock = std::chrono::steady_clock;

  // Any program but the piano, which is loaded first on its own (PianoOnlyName).
  static bool NeedsWholeSet(ShortMessage message) { return IsProgramChange(message) && Data1Of(message) != 0; }

  // What the replay does next.
  struct Step {
    enum class Kind {
      kDone,          // nothing is held any more
      kPlay,          // play `message` now (it is no longer held)
      kWait,          // nothing is due before `until`; ask again then, or when a message is dropped
      kLoadWholeSet,  // load every program, then ask again with the whole set loaded
    };
    Kind kind;
    ShortMessage message = 0;
    Clock::time_point until{};
  };

  // `message` came at `at`; the messages come in time order.
  void Hold(ShortMessage message, Clock::time_point at);
  // The replay's next step at `now`; `whole_set` tells whether every program is loaded.
  Step Next(Clock::time_point now, bool whole_set);
  // The device closed: its held notes go, its programs stay.
  void DropNotes();
  void Clear();
  bool Empty() const { return held_.empty(); }

 private:
  struct Held {
    Clock::time_point at;
    ShortMessage message;
  };
  std::deque<Held> held_;
  // How late the replay runs behind the moments the messages came, fixed by
  // the first note it plays (and again by the first after a wait for the whole set).
  std::optional<Clock::duration> delay_;
};

}  // namespace virello
