// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "KeyMap.h"
#include "MidiOutPort.h"

namespace virello {

struct PianoKey {
  int vk;
  int note;
  const char* name;
};

// One octave laid out like a piano: c v b n m , . - the white keys, f g j k l the black ones.
inline constexpr std::array<PianoKey, 13> kPianoKeys = {{
    {'C', 60, "DO"}, {'F', 61, "DO#"}, {'V', 62, "RE"},  {'G', 63, "RE#"},      {'B', 64, "MI"},
    {'N', 65, "FA"}, {'J', 66, "FA#"}, {'M', 67, "SOL"}, {'K', 68, "LAb"},      {kVkComma, 69, "LA"},
    {'L', 70, "SIb"}, {kVkPeriod, 71, "SI"}, {kVkMinus, 72, "DO^"},
}};

inline constexpr int kPianoVelocity = 100;

// The computer keyboard as an instrument. Runs on the UI thread.
class KeyboardPiano {
 public:
  KeyboardPiano(MidiOutPort& port, std::function<void(const QString&)> set_caption);

  // True when `vk` is a key of the table (and so was handled).
  bool KeyDown(int vk);
  bool KeyUp(int vk);
  // Every held key released as if its key-up had arrived, for when the window
  // loses the keyboard and would never hear the real key-ups.
  void ReleaseHeld();
  bool IsHeld(int vk) const;

 private:
  static int IndexOf(int vk);

  MidiOutPort& port_;
  std::function<void(const QString&)> set_caption_;
  // 0 released, -1 held.
  std::array<std::int32_t, kPianoKeys.size()> held_{};
};

}  // namespace virello
