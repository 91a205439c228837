#pragma once

#include <span>
#include <string_view>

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

// One scale or arpeggio command of the menu. All texts are UTF-8.
struct GuidedEntry {
  const char* item;     // object name of the menu item, e.g. "DO1", "SOLLAb3", "DO8"
  const char* caption;  // menu caption, e.g. "DO# (REb)", "DO#m (REbm)", "DO#° (REb°)"
  const char* title;    // title panel text while it plays
  GuidedKind kind;
  std::span<const GuidedNote> notes;  // in playing order
};

// A submenu of "&Intonazione" that holds the twelve entries of one kind.
struct GuidedSubmenu {
  const char* item;     // e.g. "scale1"
  const char* caption;  // e.g. "intona scale MAGGIORI"
  GuidedKind kind;
};

// The seven submenus in menu order. A separator line (enabled) stands before the
// first of them, after the two reference-LA items, and a disabled one between
// the last scale submenu and the first arpeggio submenu.
std::span<const GuidedSubmenu> GuidedSubmenus();

// The twelve entries of one kind, in chromatic order from DO to SI.
std::span<const GuidedEntry> GuidedEntries(GuidedKind kind);

// All 84 entries in menu order: the three scale submenus, then the four
// arpeggio submenus, each from DO to SI.
std::span<const GuidedEntry> AllGuidedEntries();

// The entry whose menu item bears `item`; nullptr when there is none.
const GuidedEntry* FindGuidedEntry(std::string_view item);

// Major scales sound louder than the minor scales and the arpeggios.
int VelocityOf(GuidedKind kind);

inline constexpr bool IsScale(GuidedKind kind) {
  return kind == GuidedKind::MajorScale || kind == GuidedKind::HarmonicMinorScale ||
         kind == GuidedKind::MelodicMinorScale;
}

}  // namespace virello
