// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>

namespace virello {

// The seven kinds of guided playback offered in the "&Intonazione" menu, in
// the order of their submenus: three kinds of scale, then four of arpeggio.
enum class GuidedKind {
  MajorScale,
  HarmonicMinorScale,
  MelodicMinorScale,
  MajorTriad,
  MinorTriad,
  DominantSeventh,
  DiminishedSeventh,
};

// One step of a playback: the name shown in the note display while the note
// sounds, and the MIDI note.
struct GuidedNote {
  const char* name;
  int note;
};

// One scale or arpeggio. All texts are UTF-8.
struct GuidedEntry {
  const char* title;  // title panel text while it plays
  GuidedKind kind;
  std::span<const GuidedNote> notes;  // in playing order
};

// A scale or arpeggio by its kind and its tonic: 0 DO, 1 DO#/REb, ... 11 SI.
struct GuidedKey {
  GuidedKind kind;
  int tonic;
  bool operator==(const GuidedKey&) const = default;
};

inline constexpr int kGuidedKinds = 7;
inline constexpr int kTonics = 12;

constexpr bool IsGuidedKey(GuidedKey key) {
  return static_cast<int>(key.kind) >= 0 && static_cast<int>(key.kind) < kGuidedKinds && key.tonic >= 0 &&
         key.tonic < kTonics;
}

// The twelve entries of one kind, in chromatic order of their tonics from DO to SI.
std::span<const GuidedEntry> GuidedEntries(GuidedKind kind);

// All 84 entries: the three kinds of scale, then the four kinds of arpeggio,
// each from DO to SI.
std::span<const GuidedEntry> AllGuidedEntries();

// The entry of `key`; nullptr when there is none.
const GuidedEntry* FindGuidedEntry(GuidedKey key);

// Major scales sound louder than the minor scales and the arpeggios.
int VelocityOf(GuidedKind kind);

inline constexpr bool IsScale(GuidedKind kind) {
  return kind == GuidedKind::MajorScale || kind == GuidedKind::HarmonicMinorScale ||
         kind == GuidedKind::MelodicMinorScale;
}

}  // namespace virello
