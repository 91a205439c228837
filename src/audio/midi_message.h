// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI short messages packed in one integer, as the MIDI devices send them and
// the built-in synthesiser plays them: packing and reading them back. Here at
// the sound floor, beneath the MIDI floor, because both speak them.
#pragma once

#include <cstdint>

namespace virello {

// A packed MIDI short message: status in bits 0-7, first data byte in bits 8-15,
// second data byte in bits 16-23.
using ShortMessage = std::uint32_t;

constexpr std::uint8_t kNoteOnStatus = 0x90;         // note-on, channel 1
constexpr std::uint8_t kProgramChangeStatus = 0xC0;  // program change, channel 1

// The bytes are not masked: every caller passes values in range.
constexpr ShortMessage PackShortMessage(int status, int data1, int data2) {
  return static_cast<ShortMessage>(status + data1 * 256 + data2 * 65536);
}

constexpr std::uint8_t StatusOf(ShortMessage m) { return m & 0xFF; }
constexpr std::uint8_t Data1Of(ShortMessage m) { return (m >> 8) & 0xFF; }
constexpr std::uint8_t Data2Of(ShortMessage m) { return (m >> 16) & 0xFF; }

constexpr bool IsNoteOn(ShortMessage m) { return (StatusOf(m) & 0xF0) == 0x90 && Data2Of(m) != 0; }
constexpr bool IsNoteOff(ShortMessage m) { return (StatusOf(m) & 0xF0) == 0x90 && Data2Of(m) == 0; }
constexpr bool IsProgramChange(ShortMessage m) { return (StatusOf(m) & 0xF0) == kProgramChangeStatus; }
constexpr int ChannelOf(ShortMessage m) { return StatusOf(m) & 0x0F; }

// A note ends with a note-on of the same note at velocity 0; for a note-on of
// velocity 127 that is the packed value minus 0x7F0000.
constexpr ShortMessage kVelocity127 = 0x7F0000;

}  // namespace virello
