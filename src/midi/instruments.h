// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <string_view>

#include "midi_message.h"

namespace virello {

// A named instrument of the "&Souni" menu: its program change on channel 1.
// The program byte counts from 0, General MIDI's numbers from 1.
struct Instrument {
  ShortMessage program_change;
};

inline constexpr std::array<Instrument, 14> kInstruments = {{
    {0xC0},    // 1 Acoustic Grand Piano
    {0x31C0},  // 50 String Ensemble 2
    {0x10C0},  // 17 Drawbar Organ
    {0x13C0},  // 20 Church Organ
    {0x34C0},  // 53 Choir Aahs
    {0x49C0},  // 74 Flute
    {0x38C0},  // 57 Trumpet
    {0x42C0},  // 67 Tenor Sax
    {0x18C0},  // 25 Acoustic Guitar (nylon)
    {0xBC0},   // 12 Vibraphone
    {0x15C0},  // 22 Accordion
    {0x28C0},  // 41 Violin
    {0x64C0},  // 101 FX 5 (brightness)
    {0x51C0},  // 82 Lead 2 (sawtooth)
}};

// What a text that is not a number converts to; out of range like any bad number.
inline constexpr int kNotANumber = 500;

// Leading blanks, an optional sign, decimal digits and nothing after them;
// anything else, an overflow included, gives kNotANumber.
int ParseProgramNumber(std::string_view text);

inline bool IsProgramNumber(int value) { return value >= 0 && value <= 127; }

}  // namespace virello
