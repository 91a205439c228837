// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

class QKeyEvent;

namespace virello {

// Key codes as the keyboard table knows them: the letter keys by their
// upper-case character, and the comma, minus and full-stop keys.
inline constexpr int kVkEscape = 27;
inline constexpr int kVkComma = 188;
inline constexpr int kVkMinus = 189;
inline constexpr int kVkPeriod = 190;

// The key code of a Qt key event, or nothing for keys the table and Escape do
// not know. The physical key decides, not the symbol the modifiers make of it:
// a key counts by its unshifted symbol in the active layout, so Shift or Caps
// Lock never turn one key into another and a shifted symbol that lives on
// another key (";" over "," on a US layout, ">" over "<" on an Italian one)
// plays nothing. On a layout whose letters are not Latin (Cyrillic, Greek)
// every key counts by its place, as the same place on a US layout, as those
// layouts' key codes do on the desktops the program first ran on: the piano
// stays under the same fingers. The numeric keypad's keys are keys of their own
// and play nothing.
std::optional<int> VirtualKeyOf(const QKeyEvent& event);

// What a key event of the window asks of the keyboard handlers.
enum class KeyAction {
  Ignore,   // not a key of the table nor Escape: the event goes on to the focused control
  Swallow,  // one of ours with nothing to do: a repeat's release
  Down,
  Up,
};
struct KeyCommand {
  KeyAction action;
  int vk;
};

// Toolkits repeat a held key either as presses alone or as flagged
// release/press pairs: each press is a key-down (the held-key flag keeps it one
// note) and a repeat's release is none of the handlers' business.
KeyCommand KeyCommandOf(const QKeyEvent& event);

// Makes an X server repeat a held key as presses only (XKB's detectable
// auto-repeat) for the program's own connection. Without it, each repeat comes
// as a release and a press, which the toolkit flags as a repeat only when the
// press is already queued as it reads the release; on a busy machine it often
// is not, and the note would be struck again at every repeat. Does nothing
// elsewhere (Wayland, where the toolkit makes and flags the repeats itself).
// True when the server took it.
bool HoldRepeatedKeysAsOnePress();

}  // namespace virello
