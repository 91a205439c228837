// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace virello {
namespace {

// ---------------------------------------------------------------------------
// A small model of solfège names, independent of the catalogue.

constexpr std::array<std::string_view, 7> kSyllables = {"DO", "RE", "MI", "FA", "SOL", "LA", "SI"};
// Semitones above DO of each plain syllable, index for index with kSyllables, so both arrays must
// keep the same order.
constexpr std::array<int, 7> kSyllablePitch = {0, 2, 4, 5, 7, 9, 11};

// A note name split into its parts. The octave mark is kept apart because it has no effect on the
// pitch class.
struct Spelling {
  int syllable;    // index into kSyllables
  int accidental;  // -1 flat, 0 natural, +1 sharp
  bool upper;      // carries the upper-octave mark "^"
};

// Strips the name from the left: syllable, then at most one accidental, then at most one "^".
// "FA#^" gives {3, 1, true}. No syllable is the beginning of another, so the order of the search
// does not matter.
std::optional<Spelling> Parse(std::string_view name) {
  Spelling s{-1, 0, false};
  for (int i = 0; i < 7; ++i) {
    if (name.starts_with(kSyllables[i])) {
      s.syllable = i;
      name.remove_prefix(kSyllables[i].size());
      break;
    }
  }
  // The index is still -1 when no syllable matched, which also covers an empty name.
  if (s.syllable < 0) return std::nullopt;
  if (name.starts_with("#")) {
    s.accidental = 1;
    name.remove_prefix(1);
  } else if (name.starts_with("b")) {
    s.accidental = -1;
    name.remove_prefix(1);
  }
  if (name.starts_with("^")) {
    s.upper = true;
    name.remove_prefix(1);
  }
  // Whatever remains makes the name invalid: "DO^#" leaves "#" because the accidental must come
  // before the mark.
  if (!name.empty()) return std::nullopt;
  return s;
}

// The second "+ 12) % 12" is for flats below DO: DOb is 0 - 1 = -1, which becomes 11. SI# is 11 +
// 1 = 12, which becomes 0.
int PitchClass(const Spelling& s) { return ((kSyllablePitch[s.syllable] + s.accidental) % 12 + 12) % 12; }

// For tests that need a Spelling at once: a bad name is recorded as a non-fatal failure, and a
// plain DO stands in so that the caller's arithmetic still has a valid syllable index.
Spelling MustParse(std::string_view name) {
  const auto s = Parse(name);
  EXPECT_TRUE(s.has_value()) << "not a note name: \"" << name << "\"";
  return s.value_or(Spelling{0, 0, false});
}

// Expects a note of 0 or more, since % would give a negative remainder below that. Note 66 has
// remainder 6 and is black.
bool IsBlackKey(int note) {
  const int pc = note % 12;
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// The order is part of what is tested: the layout test derives row numbers from it, and the table
// of black-key roots has its rows in the same order.
constexpr std::array<GuidedKind, 7> kAllKinds = {
    GuidedKind::MajorScale,  GuidedKind::HarmonicMinorScale, GuidedKind::MelodicMinorScale,
    GuidedKind::MajorTriad,  GuidedKind::MinorTriad,         GuidedKind::DominantSeventh,
    GuidedKind::DiminishedSeventh,
};

bool IsArpeggio(GuidedKind kind) { return !IsScale(kind); }

std::string Trace(const GuidedEntry& e) { return std::string("entry ") + e.title; }

// Tonics in chromatic order from DO.
enum Tonic { DO, DOd, RE, REd, MI, FA, FAd, SOL, SOLd, LA, LAd, SI };

// Dereferences the result of the lookup unchecked, so it is only for a real kind and a tonic from
// 0 to 11. It returns the catalogue's own row, which lets tests compare addresses.
const GuidedEntry& Entry(GuidedKind kind, int tonic) { return *FindGuidedEntry({kind, tonic}); }


// Cumulative semitones above the first note, from steps note to note.
std::vector<int> Offsets(std::initializer_list<int> steps) {
  // The leading 0 stands for the first note, so the result is one longer than the steps: {2, 2, 1}
  // gives {0, 2, 4, 5}.
  std::vector<int> out{0};
  for (int step : steps) out.push_back(out.back() + step);
  return out;
}

// The expected shape of each kind, independent of the key. Scales are written as steps between
// neighbours, arpeggios directly as distances from the root.
std::vector<int> ExpectedOffsets(GuidedKind kind) {
  switch (kind) {
    case GuidedKind::MajorScale: return Offsets({+2, +2, +1, +2, +2, +2, +1});
    case GuidedKind::HarmonicMinorScale: return Offsets({+2, +1, +2, +2, +1, +3, +1});
    case GuidedKind::MelodicMinorScale:
      // Seven steps up to 12 and seven down to 0, fifteen notes in all. The way up passes 9 and
      // 11, the way down 10 and 8, which is the difference between the two halves.
      return Offsets({+2, +1, +2, +2, +2, +2, +1, -2, -2, -1, -2, -2, -1, -2});
    case GuidedKind::MajorTriad: return {0, 4, 7, 12};
    case GuidedKind::MinorTriad: return {0, 3, 7, 12};
    case GuidedKind::DominantSeventh: return {0, 4, 7, 10, 12};
    case GuidedKind::DiminishedSeventh: return {0, 3, 6, 9, 12};
  }
  // Reached only with a value that is none of the enumerators; the empty result then matches no
  // entry that has notes.
  return {};
}

// ---------------------------------------------------------------------------
// Layout and lookup

TEST(GuidedCatalogueLayout, EachKindHoldsTwelveEntriesInTheOrderOfTheKinds) {
  const auto all = AllGuidedEntries();
  // Seven kinds of twelve tonics. This is fatal because the loop below indexes the whole list by k
  // * 12 + i, up to row 83.
  ASSERT_EQ(all.size(), 84u);
  for (std::size_t k = 0; k < kAllKinds.size(); ++k) {
    const auto entries = GuidedEntries(kAllKinds[k]);
    ASSERT_EQ(entries.size(), 12u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].kind, kAllKinds[k]) << Trace(entries[i]);
      // The per-kind view is the same rows as the whole list, scales first.
      EXPECT_EQ(&entries[i], &all[k * 12 + i]) << Trace(entries[i]);
    }
  }
}

TEST(GuidedCatalogueLayout, FindGuidedEntryFindsEveryKeyAndNothingElse) {
  for (const GuidedKind kind : kAllKinds) {
    for (int tonic = 0; tonic < kTonics; ++tonic) {
      // Pointers are compared, not contents: the lookup must return the row in the catalogue
      // itself and not an equal one elsewhere.
      EXPECT_EQ(FindGuidedEntry({kind, tonic}), &GuidedEntries(kind)[static_cast<std::size_t>(tonic)]);
    }
  }
  // Tonics just outside 0 to 11 and kinds that exist only through a cast. With a bare kind * 12 +
  // tonic, a major scale on tonic 12 would land on row 12, which belongs to the next kind.
  for (const GuidedKey key : {GuidedKey{GuidedKind::MajorScale, -1}, GuidedKey{GuidedKind::MajorScale, 12},
                              GuidedKey{static_cast<GuidedKind>(7), 0}, GuidedKey{static_cast<GuidedKind>(-1), 0}})
    EXPECT_EQ(FindGuidedEntry(key), nullptr) << static_cast<int>(key.kind) << " " << key.tonic;
}

// ---------------------------------------------------------------------------
// Music theory

TEST(GuidedCatalogueTheory, IntervalsMatchTheKind) {
  for (const auto& e : AllGuidedEntries()) {
    SCOPED_TRACE(Trace(e));
    std::vector<int> offsets;
    // Measured from the entry's own first note, so one expected list serves all twelve keys.
    // Comparing whole vectors also catches a missing or an extra note.
    for (const auto& n : e.notes) offsets.push_back(n.note - e.notes.front().note);
    EXPECT_EQ(offsets, ExpectedOffsets(e.kind));
  }
}

TEST(GuidedCatalogueTheory, RootsSitInOneRegisterForEveryKind) {
  // DO to FA# on and above middle DO, SOL to SI below it.
  constexpr std::array<int, 12> kRoot = {60, 61, 62, 63, 64, 65, 66, 55, 56, 57, 58, 59};
  for (GuidedKind kind : kAllKinds) {
    const auto entries = GuidedEntries(kind);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].notes.front().note, kRoot[i]) << Trace(entries[i]);
      for (const auto& n : entries[i].notes) {
        // The bounds follow from the roots: 55 is the lowest root, and the highest, 66, reaches 78
        // with its octave.
        EXPECT_GE(n.note, 55) << Trace(entries[i]);
        EXPECT_LE(n.note, 78) << Trace(entries[i]);
      }
    }
  }
}

// Multisets rather than sets, so that a kind is counted once for each entry touching an end.
// Equality with one of each kind then proves that exactly one root per kind starts on 55 and
// exactly one ends on 78.
TEST(GuidedCatalogueTheory, ArpeggiosSpanFiftyFiveToSeventyEight) {
  // Every kind of arpeggio reaches both ends, on SOL and on FA#.
  std::multiset<GuidedKind> lowest, highest;
  // Each starts at the opposite extreme, so the first arpeggio note replaces both.
  int low = 127, high = 0;
  for (const auto& e : AllGuidedEntries()) {
    if (!IsArpeggio(e.kind)) continue;
    for (const auto& n : e.notes) {
      low = std::min(low, n.note);
      high = std::max(high, n.note);
    }
    if (e.notes.front().note == 55) lowest.insert(e.kind);
    if (e.notes.back().note == 78) {
      highest.insert(e.kind);
      EXPECT_STREQ(e.notes.back().name, "FA#^") << Trace(e);
    }
  }
  EXPECT_EQ(low, 55);
  EXPECT_EQ(high, 78);
  const std::multiset<GuidedKind> arpeggios = {GuidedKind::MajorTriad, GuidedKind::MinorTriad,
                                                GuidedKind::DominantSeventh, GuidedKind::DiminishedSeventh};
  EXPECT_EQ(lowest, arpeggios);
  EXPECT_EQ(highest, arpeggios);
  // The sets above tell which kinds reach the ends but not on which tonic; this ties the ends to
  // the SOL and FA# rows.
  for (const GuidedKind kind : arpeggios) {
    EXPECT_EQ(Entry(kind, SOL).notes.front().note, 55);
    EXPECT_EQ(Entry(kind, FAd).notes.back().note, 78);
  }
}

// Checks the pitch class only, not the octave: "DOb" for note 71 passes because both sides give
// 11.
TEST(GuidedCatalogueTheory, EveryNameSpellsItsPitch) {
  for (const auto& e : AllGuidedEntries()) {
    for (const auto& n : e.notes) {
      const auto s = Parse(n.name);
      // Fatal, because the next check dereferences the parsed name.
      ASSERT_TRUE(s.has_value()) << Trace(e) << ": \"" << n.name << "\"";
      EXPECT_EQ(PitchClass(*s), n.note % 12) << Trace(e) << ": \"" << n.name << "\" for " << n.note;
    }
  }
}

TEST(GuidedCatalogueTheory, OnlyTheUpperRootCarriesTheOctaveMark) {
  for (const auto& e : AllGuidedEntries()) {
    SCOPED_TRACE(Trace(e));
    const int root = e.notes.front().note;
    const std::string root_name = e.notes.front().name;
    int upper_count = 0;
    for (std::size_t i = 0; i < e.notes.size(); ++i) {
      const auto& n = e.notes[i];
      // The octave is recognised by pitch, not by position: with root 60, only note 72 may and
      // must be called "DO^".
      if (n.note == root + 12) {
        ++upper_count;
        EXPECT_EQ(n.name, root_name + "^") << "position " << i;
        // Scales reach it at the eighth note; arpeggios end on it.
        EXPECT_EQ(i, IsScale(e.kind) ? 7u : e.notes.size() - 1);
      } else {
        EXPECT_FALSE(MustParse(n.name).upper) << "position " << i << ": " << n.name;
      }
    }
    // Exactly once, also in the melodic minor, which touches the top and turns back without
    // repeating it.
    EXPECT_EQ(upper_count, 1);
  }
}

// Neighbouring degrees must use neighbouring syllables, whatever their accidentals. On SOL, index
// 4, the fourth degree is (4 + 3) % 7 = 0, a DO.
TEST(GuidedCatalogueTheory, ScaleDegreesTakeTheSyllablesInTurn) {
  for (const auto& e : AllGuidedEntries()) {
    if (!IsScale(e.kind)) continue;
    SCOPED_TRACE(Trace(e));
    const int tonic = MustParse(e.notes[0].name).syllable;
    // Eight notes cover the way up to the octave, where the tonic's syllable returns. The melodic
    // minor's descent has a test of its own.
    for (std::size_t degree = 0; degree < 8; ++degree)
      EXPECT_EQ(MustParse(e.notes[degree].name).syllable, (tonic + static_cast<int>(degree)) % 7)
          << "degree " << degree + 1 << ": " << e.notes[degree].name;
  }
}

// Holds each descending note against its mirror image in the ascent. Equal pitches must keep their
// name; a lowered one must be a semitone down on the same syllable, so only its accidental
// changes.
TEST(GuidedCatalogueTheory, MelodicMinorDescentRenamesOnlyTheLoweredDegrees) {
  for (const auto& e : GuidedEntries(GuidedKind::MelodicMinorScale)) {
    SCOPED_TRACE(Trace(e));
    ASSERT_EQ(e.notes.size(), 15u);
    std::vector<std::size_t> lowered;
    // Position 7 is the top and its own mirror, so the descent starts at 8. There 14 - 8 = 6 is
    // the seventh degree; the last, 14, mirrors the first note.
    for (std::size_t down = 8; down < 15; ++down) {
      const auto& n = e.notes[down];
      const auto& up = e.notes[14 - down];  // the same degree on the way up
      EXPECT_FALSE(MustParse(n.name).upper) << n.name;
      if (n.note == up.note) {
        EXPECT_STREQ(n.name, up.name) << "position " << down;
      } else {
        lowered.push_back(down);
        EXPECT_EQ(n.note, up.note - 1) << "position " << down;
        EXPECT_EQ(MustParse(n.name).syllable, MustParse(up.name).syllable)
            << n.name << " against " << up.name;
      }
    }
    // The seventh and the sixth, in that order, straight after the top.
    EXPECT_EQ(lowered, (std::vector<std::size_t>{8, 9}));
    EXPECT_STREQ(e.notes.back().name, e.notes.front().name);
  }
}

// Chord tones must skip one syllable each time, so the index grows by 2 modulo 7: DO, MI, SOL, and
// SI for the seventh.
TEST(GuidedCatalogueTheory, TriadsAndDominantSeventhsAreSpelledInThirds) {
  for (const auto& e : AllGuidedEntries()) {
    if (e.kind != GuidedKind::MajorTriad && e.kind != GuidedKind::MinorTriad &&
        e.kind != GuidedKind::DominantSeventh)
      continue;
    SCOPED_TRACE(Trace(e));
    const int root = MustParse(e.notes[0].name).syllable;
    // Stops before the last note, which is the upper root and not another third.
    for (std::size_t i = 0; i + 1 < e.notes.size(); ++i) {
      // REb7 names its seventh "SI", not "DOb".
      if (&e == &Entry(GuidedKind::DominantSeventh, DOd) && i == 3) continue;
      EXPECT_EQ(MustParse(e.notes[i].name).syllable, (root + 2 * static_cast<int>(i)) % 7)
          << "chord tone " << i + 1 << ": " << e.notes[i].name;
    }
  }
  // The tone skipped in the loop is checked here, so the exception is itself fixed: a strict
  // spelling from RE would give (1 + 6) % 7 = 0, a DO.
  EXPECT_STREQ(Entry(GuidedKind::DominantSeventh, DOd).notes[3].name, "SI");
}

// These chords are not spelled in thirds: the name depends on the pitch alone. On DO the notes 60,
// 63, 66, 69, 72 must read DO, MIb, FA#, LA, DO^.
TEST(GuidedCatalogueTheory, DiminishedSeventhsUseOneFixedNamePerPitch) {
  constexpr std::array<const char*, 12> kFixed = {"DO",  "DO#", "RE",  "MIb", "MI",  "FA",
                                                  "FA#", "SOL", "LAb", "LA",  "SIb", "SI"};
  for (const auto& e : GuidedEntries(GuidedKind::DiminishedSeventh)) {
    SCOPED_TRACE(Trace(e));
    for (std::size_t i = 0; i < e.notes.size(); ++i) {
      std::string expected = kFixed[e.notes[i].note % 12];
      // The last note is the upper root, the one note that takes the mark.
      if (i + 1 == e.notes.size()) expected += "^";
      EXPECT_EQ(e.notes[i].name, expected);
    }
  }
}

TEST(GuidedCatalogueTheory, ScalesShowExactlyThirtyFourTexts) {
  const std::set<std::string> expected = {
      "DO",   "DO#",   "DOb",  "RE",   "RE#",  "REb",  "MI",  "MI#",  "MIb",  "FA",  "FA#",  "FAb",
      "SOL",  "SOL#",  "SOLb", "LA",   "LA#",  "LAb",  "SI",  "SI#",  "SIb",  "DO^", "DO#^", "RE^",
      "MIb^", "MI^",   "FA^",  "FA#^", "SOLb^", "SOL^", "LAb^", "LA^", "SIb^", "SI^",
  };
  // A set silently drops duplicates, so this guards the list above against a text typed twice.
  ASSERT_EQ(expected.size(), 34u);
  // Gathers names from the scales only. Set equality works both ways: a new text in the catalogue
  // fails, and so does an expected one that no scale uses.
  std::set<std::string> shown;
  for (const auto& e : AllGuidedEntries())
    if (IsScale(e.kind))
      for (const auto& n : e.notes) shown.insert(n.name);
  EXPECT_EQ(shown, expected);
}

// The major scale alone differs, so the expected value is chosen per kind rather than listed.
TEST(GuidedCatalogueTheory, VelocityByKind) {
  for (GuidedKind kind : kAllKinds)
    EXPECT_EQ(VelocityOf(kind), kind == GuidedKind::MajorScale ? 127 : 120)
        << static_cast<int>(kind);
}

// ---------------------------------------------------------------------------
// Titles

struct TitleForm {
  std::string prefix;
  std::string mark;  // joined to each name of the key
  std::string ending;
};

// Builds the fixed parts of a title from the kind and, for dominant sevenths, from the colour of
// the root's key. What stands between prefix and ending is the name of the key.
TitleForm FormOf(const GuidedEntry& e) {
  const bool black = IsBlackKey(e.notes.front().note);
  switch (e.kind) {
    case GuidedKind::MajorScale: return {"intonare scala di ", "", " maggiore"};
    case GuidedKind::HarmonicMinorScale: return {"intonare scala di ", "", " min.armonica"};
    case GuidedKind::MelodicMinorScale: return {"intonare scala di ", "", " min.melodica"};
    case GuidedKind::MajorTriad: return {"intonare arpeggio di ", "", " maggiore"};
    case GuidedKind::MinorTriad: return {"intonare arpeggio di ", "", " minore"};
    case GuidedKind::DominantSeventh:
      // Only here does a black key shorten the prefix, and only here does the key name carry a
      // mark: "SOL" becomes "SOL7".
      return {black ? "intonare arpeg. di " : "intonare arpeggio di ", "7", " dominante"};
    case GuidedKind::DiminishedSeventh: return {"intonare arpeggio di ", "", " 7_diminuita"};
  }
  return {};
}

// The key comes first as the notes spell the root, then, for a black key, its
// other name in parentheses with no blank before them.
TEST(GuidedCatalogueTitles, TitlesNameTheKeyAsTheNotesSpellIt) {
  for (const auto& e : AllGuidedEntries()) {
    SCOPED_TRACE(Trace(e));
    const TitleForm form = FormOf(e);
    // A view that is trimmed from both ends until only the key's names are left. Each removal
    // follows a fatal check, because removing more characters than the view holds is undefined.
    std::string_view title = e.title;
    ASSERT_TRUE(title.starts_with(form.prefix)) << title;
    ASSERT_TRUE(title.ends_with(form.ending)) << title;
    title.remove_prefix(form.prefix.size());
    title.remove_suffix(form.ending.size());

    const std::string root = e.notes.front().name;
    const std::string first = root + form.mark;
    ASSERT_TRUE(title.starts_with(first)) << e.title;
    title.remove_prefix(first.size());
    // A white key has a single name, so nothing may remain after it.
    if (!IsBlackKey(e.notes.front().note)) {
      EXPECT_TRUE(title.empty()) << e.title;
      continue;
    }
    ASSERT_TRUE(title.starts_with("(") && title.ends_with(form.mark + ")")) << e.title;
    // Drops both parentheses and the mark before the closing one: "(DO#7)" has 6 characters, and 6
    // - 2 - 1 = 3 leaves "DO#".
    const std::string_view other = title.substr(1, title.size() - 2 - form.mark.size());
    const Spelling a = MustParse(root), b = MustParse(other);
    EXPECT_EQ(PitchClass(a), PitchClass(b)) << e.title;
    // One name must be the sharp and the other the flat, as with REb at -1 and DO# at +1.
    EXPECT_EQ(a.accidental, -b.accidental) << e.title;
    // Needed because 0 equals -0: two natural names would pass the check above.
    EXPECT_NE(a.accidental, 0) << e.title;
  }
}

// Which name of a black key the notes use depends on the kind: the major scale
// on FA#/SOLb is written with flats and its minors with sharps, and REb7 is the
// one arpeggio on DO#/REb written with flats.
TEST(GuidedCatalogueTitles, BlackKeyRootsTakeTheKindsSpelling) {
  constexpr std::array<std::array<const char*, 5>, 7> kRoots = {{
      {"DO#", "MIb", "SOLb", "LAb", "SIb"},  // major scales
      {"DO#", "MIb", "FA#", "LAb", "SIb"},   // harmonic minor scales
      {"DO#", "MIb", "FA#", "LAb", "SIb"},   // melodic minor scales
      {"DO#", "MIb", "FA#", "LAb", "SIb"},   // major triads
      {"DO#", "MIb", "FA#", "LAb", "SIb"},   // minor triads
      {"REb", "MIb", "FA#", "LAb", "SIb"},   // dominant sevenths
      {"DO#", "MIb", "FA#", "LAb", "SIb"},   // diminished sevenths
  }};
  // Tonic indexes of the black keys, in the order of the columns of kRoots. They serve as row
  // numbers within a kind, hence the fatal size check before their use.
  constexpr std::array<std::size_t, 5> kBlackKeys = {1, 3, 6, 8, 10};
  for (std::size_t k = 0; k < kAllKinds.size(); ++k) {
    const auto entries = GuidedEntries(kAllKinds[k]);
    ASSERT_EQ(entries.size(), 12u);
    for (std::size_t b = 0; b < kBlackKeys.size(); ++b)
      EXPECT_STREQ(entries[kBlackKeys[b]].notes.front().name, kRoots[k][b])
          << Trace(entries[kBlackKeys[b]]);
  }
  EXPECT_STREQ(Entry(GuidedKind::MajorScale, FAd).title, "intonare scala di SOLb(FA#) maggiore");
  EXPECT_STREQ(Entry(GuidedKind::HarmonicMinorScale, FAd).title, "intonare scala di FA#(SOLb) min.armonica");
  EXPECT_STREQ(Entry(GuidedKind::DominantSeventh, DOd).title, "intonare arpeg. di REb7(DO#7) dominante");
}

// ---------------------------------------------------------------------------
// Particular spellings

TEST(GuidedCatalogueSpelling, TheSamePitchIsNamedByItsKey) {
  struct Case {
    GuidedKind kind;
    int tonic;
    int note;
    const char* name;  // every occurrence of the note in the entry
  };
  // Each row is found by its key and then by pitch. In the major scale on FAd the root is 66, so
  // 71 is five semitones up, the fourth degree, and must read "DOb" where DO major has "SI".
  constexpr Case kCases[] = {
      {GuidedKind::MajorScale, DO, 71, "SI"},                 // DO major
      {GuidedKind::MajorScale, FAd, 71, "DOb"},               // SOLb major
      {GuidedKind::HarmonicMinorScale, REd, 71, "DOb"},       // MIb harmonic minor
      {GuidedKind::MelodicMinorScale, REd, 71, "DOb"},        // MIb melodic minor, up and down
      {GuidedKind::MelodicMinorScale, DOd, 71, "SI"},         // DO# melodic minor, only on the way down
      {GuidedKind::MajorScale, DOd, 65, "MI#"},               // DO# major
      {GuidedKind::HarmonicMinorScale, SOLd, 64, "FAb"},      // LAb harmonic minor
      {GuidedKind::MelodicMinorScale, SOLd, 64, "FAb"},       // LAb melodic minor, only on the way down
      {GuidedKind::MajorTriad, DOd, 65, "MI#"},               // DO# major triad
      {GuidedKind::MinorTriad, SOLd, 59, "DOb"},              // LAb minor triad
      {GuidedKind::DominantSeventh, DOd, 71, "SI"},           // REb7
  };
  for (const auto& c : kCases) {
    const GuidedEntry& e = Entry(c.kind, c.tonic);
    // Counts the matches, so that an entry without the note fails instead of passing with nothing
    // compared.
    int found = 0;
    for (const auto& n : e.notes) {
      if (n.note != c.note) continue;
      ++found;
      EXPECT_STREQ(n.name, c.name) << Trace(e) << " note " << c.note;
    }
    EXPECT_GT(found, 0) << Trace(e) << " never plays " << c.note;
  }
  // DO# melodic minor reaches SI only on the way down.
  EXPECT_EQ(Entry(GuidedKind::MelodicMinorScale, DOd).notes[8].note, 71);
}

// One complete entry written out literally, as a check that does not depend on the helpers that
// derive expectations: 55 plus 0, 4, 7 and 12.
TEST(GuidedCatalogueSpelling, SolMajorArpeggio) {
  const GuidedEntry* e = &Entry(GuidedKind::MajorTriad, SOL);
  EXPECT_EQ(e->kind, GuidedKind::MajorTriad);
  EXPECT_STREQ(e->title, "intonare arpeggio di SOL maggiore");
  // Name and pitch are paired, so one comparison covers spelling, pitch, order and number of
  // notes.
  std::vector<std::pair<std::string, int>> steps;
  for (const auto& n : e->notes) steps.emplace_back(n.name, n.note);
  EXPECT_EQ(steps, (std::vector<std::pair<std::string, int>>{
                       {"SOL", 55}, {"SI", 59}, {"RE", 62}, {"SOL^", 67}}));
}

}  // namespace
}  // namespace virello
