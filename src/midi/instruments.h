#pragma once

#include <array>
#include <string_view>

#include "midi_message.h"

namespace virello {

// A named instrument of the "&Souni" menu and its program change on channel 1.
struct Instrument {
  const char* item;     // object name of the menu item
  const char* caption;  // menu caption, "&" before the access key
  ShortMessage program_change;
};

inline constexpr std::array<Instrument, 14> kInstruments = {{
    {"Pianoforte1", "&Pianoforte", 0xC0},
    {"Archi1", "&Archi", 0x31C0},
    {"Organo1", "&Organo", 0x10C0},
    {"ChiesaOrgano1", "Chiesa Or&gano", 0x13C0},
    {"Coro1", "&Coro", 0x34C0},
    {"Flauto1", "&Flauto", 0x49C0},
    {"Tromba1", "&Tromba", 0x38C0},
    {"Sax1", "&Sax", 0x42C0},
    {"Chitarra1", "Chi&tarra", 0x18C0},
    {"Vibrafono1", "Vi&brafono", 0xBC0},
    {"Fisarmonica1", "&Fisarmonica", 0x15C0},
    {"Violino1", "&Violino", 0x28C0},
    {"SinthPad1", "Sinth &Pad", 0x64C0},
    {"SynthLead1", "Synth &Lead", 0x51C0},
}};

// The fifteenth item: a program typed by number.
inline constexpr const char* kNumberEntryItem = "Utente1";
inline constexpr const char* kNumberEntryCaption = "&Inserisci numero";

// What a text that is not a number converts to; out of range like any bad number.
inline constexpr int kNotANumber = 500;

// Leading blanks, an optional sign, decimal digits and nothing after them;
// anything else, an overflow included, gives kNotANumber.
int ParseProgramNumber(std::string_view text);

inline bool IsProgramNumber(int value) { return value >= 0 && value <= 127; }

}  // namespace virello
