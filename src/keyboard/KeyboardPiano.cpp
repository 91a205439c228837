// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyboardPiano.h"

namespace virello {

// Turns key codes into notes on the port and captions through set_caption_. A key's position in
// kPianoKeys also indexes held_, which keeps a repeated press from striking its note again.
KeyboardPiano::KeyboardPiano(MidiOutPort& port, std::function<void(const QString&)> set_caption)
    : port_(port), set_caption_(std::move(set_caption)) {}

int KeyboardPiano::IndexOf(int vk) {
  for (std::size_t i = 0; i < kPianoKeys.size(); ++i) {
    if (kPianoKeys[i].vk == vk) return static_cast<int>(i);
  }
  return -1;
}

bool KeyboardPiano::KeyDown(int vk) {
  const int i = IndexOf(vk);
  if (i < 0) return false;
  const PianoKey& key = kPianoKeys[i];
  if (held_[i] == 0) SendMidiShort(port_, kNoteOnStatus, key.note, kPianoVelocity);
  set_caption_(QString::fromLatin1(key.name));
  held_[i] = -1;
  return true;
}

bool KeyboardPiano::KeyUp(int vk) {
  const int i = IndexOf(vk);
  if (i < 0) return false;
  // A note-on with velocity 0 ends the note. It goes out even when the key was not held.
  SendMidiShort(port_, kNoteOnStatus, kPianoKeys[i].note, 0);
  set_caption_(QStringLiteral("?"));
  held_[i] = 0;
  return true;
}

void KeyboardPiano::ReleaseHeld() {
  for (std::size_t i = 0; i < kPianoKeys.size(); ++i) {
    // KeyUp clears held_[i], so a second call sends nothing.
    if (held_[i] != 0) KeyUp(kPianoKeys[i].vk);
  }
}

bool KeyboardPiano::IsHeld(int vk) const {
  const int i = IndexOf(vk);
  return i >= 0 && held_[i] != 0;
}

}  // namespace virello
