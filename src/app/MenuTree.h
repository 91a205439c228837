// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window's menu tree, written once: every item's object name, caption,
// handler or submenu, and what it carries to its handler. The menus are built
// and the handlers bound from these rows (TForm1::BuildMenus), and the checks at
// the end of this file reject at compile time a tree that does not hold
// together. Adding an item is one row here and its handler in TForm1.

#include <span>
#include <variant>

#include "KeyQuestions.h"
#include "NoteDrills.h"
#include "Unit1.h"
#include "catalogue.h"
#include "instruments.h"

namespace virello {

// What an item carries to its handler besides the item itself.
struct ReferenceLa {
  int note;
  // std::variant can be compared only if all its alternatives can. RowCarrying and CarriedOnce
  // depend on that, so a new kind of carry needs an operator== too.
  bool operator==(const ReferenceLa&) const = default;
};
// An empty tag: any two are equal. It marks the item that names no entry of kInstruments.
struct ProgramByNumber {
  bool operator==(const ProgramByNumber&) const = default;
};
using MenuCarry = std::variant<std::monostate, ReferenceLa, GuidedKey, const DrillEntry*, const KeyQuestion*,
                               const Instrument*, ProgramByNumber>;

using MenuHandler = void (TForm1::*)(QObject* Sender);

// A plain aggregate that can be built at compile time. Rows are made with Item, Submenu and
// Separator below, which fill the fields by position, so changing the order of the fields means
// changing those three as well.
struct MenuRow {
  enum class Kind { Item, Submenu, Separator };
  Kind kind;
  // Must not be empty and must differ from every other row's name; RowNamed finds rows by it.
  const char* name;              // object name, the window layout's
  const char* caption = "";      // UTF-8, "&" before the access key
  MenuHandler handler = nullptr;  // an item's
  // Only a view: the rows live in the constant arrays below. An array must therefore be defined
  // before the menu that refers to it, which is why the menu bar comes last.
  std::span<const MenuRow> rows;  // a submenu's, in menu order
  // Stays std::monostate for submenus and separators, and for items that need nothing but
  // themselves.
  MenuCarry carries;
  bool enabled = true;
  bool checkable = false;
  bool checked = false;  // carries the check mark at start

  // Returns a changed copy, so it can be chained onto Item() inside a constant array.
  constexpr MenuRow Checkable() const {
    MenuRow row = *this;
    row.checkable = true;
    return row;
  }
  constexpr MenuRow Checked() const {
    // Starts from Checkable(), so a row marked this way cannot break the rule that a checked row
    // is also checkable.
    MenuRow row = Checkable();
    row.checked = true;
    return row;
  }
  constexpr MenuRow Disabled() const {
    MenuRow row = *this;
    row.enabled = false;
    return row;
  }
};

namespace menu {

// The three flags are not passed and keep their defaults: enabled, not checkable, not checked.
constexpr MenuRow Item(const char* name, MenuHandler handler, const char* caption, MenuCarry carries = {}) {
  return {MenuRow::Kind::Item, name, caption, handler, {}, carries};
}
// An empty `rows` is allowed, for a menu that is filled while the program runs.
constexpr MenuRow Submenu(const char* name, const char* caption, std::span<const MenuRow> rows) {
  return {MenuRow::Kind::Submenu, name, caption, nullptr, rows, {}};
}
constexpr MenuRow Separator(const char* name) { return {MenuRow::Kind::Separator, name, "", nullptr, {}, {}}; }

// An item's name and its handler, named after it: they cannot part.
#define VIRELLO_ITEM(name) #name, &TForm1::name##Click

// The tonic counts semitones up from DO: 0 is DO, 6 is FA#, 11 is SI.
constexpr GuidedKey Key(GuidedKind kind, int tonic) { return {kind, tonic}; }
using enum GuidedKind;

// VIRELLO_ITEM expands to two arguments, so Item(VIRELLO_ITEM(Esci1), ...) receives "Esci1" and
// &TForm1::Esci1Click. A name without such a handler in TForm1 does not compile.
inline constexpr MenuRow kFile[] = {
    Item(VIRELLO_ITEM(Esci1), "&Esci"),
};

// In this and the next six tables a row's position must equal its tonic: FA# is row 6 and carries
// 6. A separator or an extra item among them would shift the rows after it and fail the check at
// the end.
inline constexpr MenuRow kMajorScales[] = {
    Item(VIRELLO_ITEM(DO1), "DO", Key(MajorScale, 0)),
    Item(VIRELLO_ITEM(DO2), "DO# (REb)", Key(MajorScale, 1)),
    Item(VIRELLO_ITEM(RE1), "RE", Key(MajorScale, 2)),
    Item(VIRELLO_ITEM(REMIb1), "RE# (MIb)", Key(MajorScale, 3)),
    Item(VIRELLO_ITEM(MI1), "MI", Key(MajorScale, 4)),
    Item(VIRELLO_ITEM(FA1), "FA", Key(MajorScale, 5)),
    Item(VIRELLO_ITEM(FASOLb1), "FA# (SOLb)", Key(MajorScale, 6)),
    Item(VIRELLO_ITEM(SOL1), "SOL", Key(MajorScale, 7)),
    Item(VIRELLO_ITEM(SOLLAb1), "SOL# (LAb)", Key(MajorScale, 8)),
    Item(VIRELLO_ITEM(LA1), "LA", Key(MajorScale, 9)),
    Item(VIRELLO_ITEM(LASIb1), "LA# (SIb)", Key(MajorScale, 10)),
    Item(VIRELLO_ITEM(SI1), "SI", Key(MajorScale, 11)),
};

// The number at the end of a name does not tell the kind: DO3, DOREb1 and RE2 all belong to this
// table, while DO2 is a major scale. Kind and tonic come from Key() alone.
inline constexpr MenuRow kHarmonicMinorScales[] = {
    Item(VIRELLO_ITEM(DO3), "DO", Key(HarmonicMinorScale, 0)),
    Item(VIRELLO_ITEM(DOREb1), "DO# (REb)", Key(HarmonicMinorScale, 1)),
    Item(VIRELLO_ITEM(RE2), "RE", Key(HarmonicMinorScale, 2)),
    Item(VIRELLO_ITEM(REMIb2), "RE# (MIb)", Key(HarmonicMinorScale, 3)),
    Item(VIRELLO_ITEM(MI2), "MI", Key(HarmonicMinorScale, 4)),
    Item(VIRELLO_ITEM(FA2), "FA", Key(HarmonicMinorScale, 5)),
    Item(VIRELLO_ITEM(FASOLb2), "FA# (SOLb)", Key(HarmonicMinorScale, 6)),
    Item(VIRELLO_ITEM(SOL2), "SOL", Key(HarmonicMinorScale, 7)),
    Item(VIRELLO_ITEM(SOLLAb2), "SOL# (LAb)", Key(HarmonicMinorScale, 8)),
    Item(VIRELLO_ITEM(LA2), "LA", Key(HarmonicMinorScale, 9)),
    Item(VIRELLO_ITEM(LASIb2), "LA# (SIb)", Key(HarmonicMinorScale, 10)),
    Item(VIRELLO_ITEM(SI2), "SI", Key(HarmonicMinorScale, 11)),
};

inline constexpr MenuRow kMelodicMinorScales[] = {
    Item(VIRELLO_ITEM(DO4), "DO", Key(MelodicMinorScale, 0)),
    Item(VIRELLO_ITEM(DOREb2), "DO# (REb)", Key(MelodicMinorScale, 1)),
    Item(VIRELLO_ITEM(RE3), "RE", Key(MelodicMinorScale, 2)),
    Item(VIRELLO_ITEM(REMIb3), "RE# (MIb)", Key(MelodicMinorScale, 3)),
    Item(VIRELLO_ITEM(MI3), "MI", Key(MelodicMinorScale, 4)),
    Item(VIRELLO_ITEM(FA3), "FA", Key(MelodicMinorScale, 5)),
    Item(VIRELLO_ITEM(FASOLb3), "FA# (SOLb)", Key(MelodicMinorScale, 6)),
    Item(VIRELLO_ITEM(SOL3), "SOL", Key(MelodicMinorScale, 7)),
    Item(VIRELLO_ITEM(SOLLAb3), "SOL# (LAb)", Key(MelodicMinorScale, 8)),
    Item(VIRELLO_ITEM(LA3), "LA", Key(MelodicMinorScale, 9)),
    Item(VIRELLO_ITEM(LASIb3), "LA# (SIb)", Key(MelodicMinorScale, 10)),
    Item(VIRELLO_ITEM(SI3), "SI", Key(MelodicMinorScale, 11)),
};

// The first arpeggio table. Its captions are the same as those of the scales, so only the
// submenu's title and the key carried tell DO here from DO there.
inline constexpr MenuRow kMajorTriads[] = {
    Item(VIRELLO_ITEM(DO5), "DO", Key(MajorTriad, 0)),
    Item(VIRELLO_ITEM(DOREb3), "DO# (REb)", Key(MajorTriad, 1)),
    Item(VIRELLO_ITEM(RE4), "RE", Key(MajorTriad, 2)),
    Item(VIRELLO_ITEM(REMIb4), "RE# (MIb)", Key(MajorTriad, 3)),
    Item(VIRELLO_ITEM(MI4), "MI", Key(MajorTriad, 4)),
    Item(VIRELLO_ITEM(FA4), "FA", Key(MajorTriad, 5)),
    Item(VIRELLO_ITEM(FASOLb4), "FA# (SOLb)", Key(MajorTriad, 6)),
    Item(VIRELLO_ITEM(SOL4), "SOL", Key(MajorTriad, 7)),
    Item(VIRELLO_ITEM(SOLLAb4), "SOL# (LAb)", Key(MajorTriad, 8)),
    Item(VIRELLO_ITEM(LA4), "LA", Key(MajorTriad, 9)),
    Item(VIRELLO_ITEM(LASIb4), "LA# (SIb)", Key(MajorTriad, 10)),
    Item(VIRELLO_ITEM(SI4), "SI", Key(MajorTriad, 11)),
};

// Where a caption gives two spellings, the minor sign "m" stands in both, as in "DO#m (REbm)".
inline constexpr MenuRow kMinorTriads[] = {
    Item(VIRELLO_ITEM(DO6), "DOm", Key(MinorTriad, 0)),
    Item(VIRELLO_ITEM(DOREb4), "DO#m (REbm)", Key(MinorTriad, 1)),
    Item(VIRELLO_ITEM(RE5), "REm", Key(MinorTriad, 2)),
    Item(VIRELLO_ITEM(REMIb5), "RE#m (MIbm)", Key(MinorTriad, 3)),
    Item(VIRELLO_ITEM(MI5), "MIm", Key(MinorTriad, 4)),
    Item(VIRELLO_ITEM(FA5), "FAm", Key(MinorTriad, 5)),
    Item(VIRELLO_ITEM(FASOLb5), "FA#m (SOLbm)", Key(MinorTriad, 6)),
    Item(VIRELLO_ITEM(SOL5), "SOLm", Key(MinorTriad, 7)),
    Item(VIRELLO_ITEM(SOLLAb5), "SOL#m (LAbm)", Key(MinorTriad, 8)),
    Item(VIRELLO_ITEM(LA5), "LAm", Key(MinorTriad, 9)),
    Item(VIRELLO_ITEM(LASIb5), "LA#m (SIbm)", Key(MinorTriad, 10)),
    Item(VIRELLO_ITEM(SI5), "SIm", Key(MinorTriad, 11)),
};

// The object name DO7 matches its caption only by coincidence: SOL6 is captioned "SOL7", and SI7
// is in the next table.
inline constexpr MenuRow kDominantSevenths[] = {
    Item(VIRELLO_ITEM(DO7), "DO7", Key(DominantSeventh, 0)),
    Item(VIRELLO_ITEM(DOREb5), "DO#7 (REb7)", Key(DominantSeventh, 1)),
    Item(VIRELLO_ITEM(RE6), "RE7", Key(DominantSeventh, 2)),
    Item(VIRELLO_ITEM(REMIb6), "RE#7 (MIb7)", Key(DominantSeventh, 3)),
    Item(VIRELLO_ITEM(MI6), "MI7", Key(DominantSeventh, 4)),
    Item(VIRELLO_ITEM(FA6), "FA7", Key(DominantSeventh, 5)),
    Item(VIRELLO_ITEM(FASOLb6), "FA#7 (SOLb7)", Key(DominantSeventh, 6)),
    Item(VIRELLO_ITEM(SOL6), "SOL7", Key(DominantSeventh, 7)),
    Item(VIRELLO_ITEM(SOLLAb6), "SOL#7 (LAb7)", Key(DominantSeventh, 8)),
    Item(VIRELLO_ITEM(LA6), "LA7", Key(DominantSeventh, 9)),
    Item(VIRELLO_ITEM(LASIb6), "LA#7 (SIb7)", Key(DominantSeventh, 10)),
    Item(VIRELLO_ITEM(SI6), "SI7", Key(DominantSeventh, 11)),
};

// "°" is the degree sign, U+00B0.
inline constexpr MenuRow kDiminishedSevenths[] = {
    Item(VIRELLO_ITEM(DO8), "DO\u00B0", Key(DiminishedSeventh, 0)),
    Item(VIRELLO_ITEM(DOREb6), "DO#\u00B0 (REb\u00B0)", Key(DiminishedSeventh, 1)),
    Item(VIRELLO_ITEM(RE7), "RE\u00B0", Key(DiminishedSeventh, 2)),
    Item(VIRELLO_ITEM(REMIb7), "RE#\u00B0 (MIb\u00B0)", Key(DiminishedSeventh, 3)),
    Item(VIRELLO_ITEM(MI7), "MI\u00B0", Key(DiminishedSeventh, 4)),
    Item(VIRELLO_ITEM(FA7), "FA\u00B0", Key(DiminishedSeventh, 5)),
    Item(VIRELLO_ITEM(FASOLb7), "FA#\u00B0 (SOLb\u00B0)", Key(DiminishedSeventh, 6)),
    Item(VIRELLO_ITEM(SOL7), "SOL\u00B0", Key(DiminishedSeventh, 7)),
    Item(VIRELLO_ITEM(SOLLAb7), "SOL#\u00B0 (LAb\u00B0)", Key(DiminishedSeventh, 8)),
    Item(VIRELLO_ITEM(LA7), "LA\u00B0", Key(DiminishedSeventh, 9)),
    Item(VIRELLO_ITEM(LASIb7), "LA#\u00B0 (SIb\u00B0)", Key(DiminishedSeventh, 10)),
    Item(VIRELLO_ITEM(SI7), "SI\u00B0", Key(DiminishedSeventh, 11)),
};

// Several submenu names do not match what they open: intonascaleMINORIMELODICHE1 holds the major
// arpeggios, and intonaarpeggiMAGGIORI1 the minor ones. Go by the caption and the table. The names
// still have to be unique.
inline constexpr MenuRow kIntonazione[] = {
    Item(VIRELLO_ITEM(uomo1), "intona LA (uomo)", ReferenceLa{kReferenceLaMen}),
    Item(VIRELLO_ITEM(donnabambino1), "intona LA (donna, bambino)", ReferenceLa{kReferenceLaWomen}),
    Separator("N6"),
    Submenu("scale1", "intona scale MAGGIORI", kMajorScales),
    Submenu("intonascalemaggiori1", "intona scale MINORI ARMONICHE", kHarmonicMinorScales),
    Submenu("intonascalemaggiori2", "intona scale MINORI MELODICHE", kMelodicMinorScales),
    Separator("N3").Disabled(),
    Submenu("intonascaleMINORIMELODICHE1", "intona arpeggi MAGGIORI", kMajorTriads),
    Submenu("intonaarpeggiMAGGIORI1", "intona arpeggi MINORI", kMinorTriads),
    Submenu("intonaarpeggiMAGGIORI2", "intona arpeggi SETTIMA DOMINATE", kDominantSevenths),
    Submenu("intonaarpeggiMAGGIORI3", "intona arpeggi SETTIMA DIMINUITA", kDiminishedSevenths),
    Separator("N7"),
    Item(VIRELLO_ITEM(Intonometro1), "Intono&metro (microfono)"),
};

// Each item carries the address of an element in the table itself. EachCarriedOnce compares
// addresses, so a pointer to an equal copy would not count.
inline constexpr MenuRow kKeyQuestionItems[] = {
    Item(VIRELLO_ITEM(riconosciTONALITAmaggiori1), "riconosci: TONALITA' (maggiori)", &kKeyQuestions[0]),
    Item(VIRELLO_ITEM(riconosciTONALITAminori1), "riconosci: TONALITA' (minori)", &kKeyQuestions[1]),
    Item(VIRELLO_ITEM(riconosciTONALITAtutte1), "riconosci: TONALITA' (tutte)", &kKeyQuestions[2]),
};

// Entries 0 to 2 are the "riconosci" drills and 3 to 5 the "intona" ones. The separator takes a
// place in the menu but not in kDrillEntries, so the position in the menu is not the index in the
// table.
inline constexpr MenuRow kDrillItems[] = {
    Item(VIRELLO_ITEM(DOMInotenaturali1), "riconosci: DO->&MI (note naturali)", &kDrillEntries[0]),
    Item(VIRELLO_ITEM(DODOnotenaturali1), "riconosci: DO->&DO^ (note naturali)", &kDrillEntries[1]),
    Item(VIRELLO_ITEM(DODOnotecromatiche1), "riconosci: DO->DO^ (note &cromatiche)", &kDrillEntries[2]),
    Separator("N4"),
    // The two blanks at the end are the layout's.
    Item(VIRELLO_ITEM(DOMInotenaturali2), "&intona: DO->MI (note naturali)  ", &kDrillEntries[3]),
    Item(VIRELLO_ITEM(DODOnotenaturali2), "i&ntona: DO->DO^ (note naturali)", &kDrillEntries[4]),
    Item(VIRELLO_ITEM(DODOnotecromatiche2), "in&tona: DO->DO^ (note cromatiche)", &kDrillEntries[5]),
};

// Exactly one of these carries the check mark: the program the synthesiser was last sent.
inline constexpr MenuRow kSounds[] = {
    Item(VIRELLO_ITEM(Pianoforte1), "&Pianoforte", &kInstruments[0]).Checked(),
    Item(VIRELLO_ITEM(Archi1), "&Archi", &kInstruments[1]).Checkable(),
    Item(VIRELLO_ITEM(Organo1), "&Organo", &kInstruments[2]).Checkable(),
    Item(VIRELLO_ITEM(ChiesaOrgano1), "Chiesa Or&gano", &kInstruments[3]).Checkable(),
    Item(VIRELLO_ITEM(Coro1), "&Coro", &kInstruments[4]).Checkable(),
    Item(VIRELLO_ITEM(Flauto1), "&Flauto", &kInstruments[5]).Checkable(),
    Item(VIRELLO_ITEM(Tromba1), "&Tromba", &kInstruments[6]).Checkable(),
    Item(VIRELLO_ITEM(Sax1), "&Sax", &kInstruments[7]).Checkable(),
    Item(VIRELLO_ITEM(Chitarra1), "Chi&tarra", &kInstruments[8]).Checkable(),
    Item(VIRELLO_ITEM(Vibrafono1), "Vi&brafono", &kInstruments[9]).Checkable(),
    Item(VIRELLO_ITEM(Fisarmonica1), "&Fisarmonica", &kInstruments[10]).Checkable(),
    Item(VIRELLO_ITEM(Violino1), "&Violino", &kInstruments[11]).Checkable(),
    Item(VIRELLO_ITEM(SinthPad1), "Sinth &Pad", &kInstruments[12]).Checkable(),
    Item(VIRELLO_ITEM(SynthLead1), "Synth &Lead", &kInstruments[13]).Checkable(),
    Item(VIRELLO_ITEM(Utente1), "&Inserisci numero", ProgramByNumber{}).Checkable(),
};

// "MIDI-Out" has no items of its own: FormCreate lists the devices into it.
inline constexpr MenuRow kMidi[] = {
    Submenu("MIDIOut1", "MIDI-Out", {}),
};

// The item Author1 and the menu N1 that holds it both have the caption "?". That is allowed, since
// only object names must be unique.
inline constexpr MenuRow kHelp[] = {
    Item(VIRELLO_ITEM(Aiuto1), "&Aiuto"),
    Item(VIRELLO_ITEM(Author1), "?"),
};

#undef VIRELLO_ITEM

// The menu bar, from left to right.
inline constexpr MenuRow kMenuBar[] = {
    Submenu("File1", "&File", kFile),
    Submenu("Intonazione1", "&Intonazione", kIntonazione),
    Submenu("RiconosciTONALITA1", "Riconosci: &TONALITA'", kKeyQuestionItems),
    Submenu("Esercizi1", "&Esercizi: NOTE", kDrillItems),
    Submenu("Suoni1", "&Souni", kSounds),
    Submenu("MIDI1", "&MIDI", kMidi),
    Submenu("N1", "?", kHelp),
};

// ---------------------------------------------------------------------------
// Walking the tree

// Calls `visit(row, index in its menu)` for every row below `rows`, depth first;
// stops at the first call that returns true and returns true itself then.
template <typename Visit>
constexpr bool AnyRow(std::span<const MenuRow> rows, Visit visit) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row is visited before the rows below it. The visitor is copied at every level, so it must
    // keep its results outside itself, as the reference captures in CountRows and FindRow do.
    if (visit(rows[i], i)) return true;
    // Needs no test of the kind: items and separators have no rows, and the recursion ends there
    // at once.
    if (AnyRow(rows[i].rows, visit)) return true;
  }
  return false;
}

// Counts matching rows in the whole tree, submenus and separators included. A `match` meant for
// items alone has to say so itself.
template <typename Match>
constexpr int CountRows(Match match) {
  int count = 0;
  AnyRow(kMenuBar, [&](const MenuRow& row, std::size_t) {
    if (match(row)) ++count;
    // Never stops the walk, because a second match further on must be counted too.
    return false;
  });
  return count;
}

// Returns the first match in menu order, a submenu before its own rows. The pointer leads into the
// constant arrays, so it stays valid for the whole run.
template <typename Match>
constexpr const MenuRow* FindRow(Match match) {
  const MenuRow* found = nullptr;
  AnyRow(kMenuBar, [&](const MenuRow& row, std::size_t) {
    if (match(row)) found = &row;
    return found != nullptr;
  });
  return found;
}

// std::strcmp cannot be used in a constant expression. The loop stops at the first difference or
// at the end of `a`, so "DO1" against "DO12" compares the terminator with '2' and gives false.
// Neither pointer may be null.
constexpr bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The item bound to `handler`; nullptr when none is.
constexpr const MenuRow* RowBinding(MenuHandler handler) {
  // Pass a real handler: submenus and separators hold a null one, so a search for nullptr would
  // return the first submenu.
  return FindRow([handler](const MenuRow& row) { return row.handler == handler; });
}

// The item that carries `what`; nullptr when none does.
constexpr const MenuRow* RowCarrying(const MenuCarry& what) {
  // Two carries are equal when they hold the same alternative with an equal value; pointers are
  // compared by address. The test of the kind matters for std::monostate, which submenus and
  // separators hold as well.
  return FindRow([&what](const MenuRow& row) { return row.kind == MenuRow::Kind::Item && row.carries == what; });
}

// The row of object name `name`; nullptr when there is none.
constexpr const MenuRow* RowNamed(const char* name) {
  // Compares the characters, as two literals with the same text need not share an address.
  return FindRow([name](const MenuRow& row) { return SameText(row.name, name); });
}

// ---------------------------------------------------------------------------
// What the compiler checks

constexpr bool RowsAreWellFormed() {
  // The visitor returns true for a faulty row, so AnyRow stops at the first one and the result is
  // negated.
  return !AnyRow(kMenuBar, [](const MenuRow& row, std::size_t) {
    const bool item = row.kind == MenuRow::Kind::Item;
    const bool submenu = row.kind == MenuRow::Kind::Submenu;
    const bool separator = row.kind == MenuRow::Kind::Separator;
    // The first comparison works both ways: an item without a handler fails, and so does a submenu
    // or separator that has one. Rows are refused outside submenus, but a submenu may be empty, as
    // MIDIOut1 is.
    return (item != (row.handler != nullptr)) || (!submenu && !row.rows.empty()) ||
           (!item && !std::holds_alternative<std::monostate>(row.carries)) || (separator && *row.caption) ||
           (row.checked && !row.checkable) || !*row.name;
  });
}
static_assert(RowsAreWellFormed(), "an item needs a handler, a submenu rows, a separator neither");

constexpr bool NamesAreUnique() {
  return !AnyRow(kMenuBar, [](const MenuRow& row, std::size_t) {
    // Every row also meets itself in the count, so 1 is the expected result, and 2 means a name
    // used twice. The whole tree is walked once for each row, but only while compiling.
    return CountRows([&row](const MenuRow& other) { return SameText(other.name, row.name); }) != 1;
  });
}
static_assert(NamesAreUnique(), "two rows bear one object name");

constexpr bool HandlersAreBoundOnce() {
  return !AnyRow(kMenuBar, [](const MenuRow& row, std::size_t) {
    // The first test leaves out submenus and separators, which all share the null handler and
    // would otherwise count as repeats.
    return row.handler && CountRows([&row](const MenuRow& other) { return other.handler == row.handler; }) != 1;
  });
}
static_assert(HandlersAreBoundOnce(), "one handler bound to two items");

// Meant for a definite value. std::monostate, which many rows hold, would never give exactly 1.
constexpr bool CarriedOnce(const MenuCarry& what) {
  return CountRows([&what](const MenuRow& row) { return row.carries == what; }) == 1;
}

template <typename T, std::size_t N>
constexpr bool EachCarriedOnce(const std::array<T, N>& table) {
  for (const T& element : table) {
    // `element` is a reference into the table, so its address is the one the menu rows hold. An
    // entry fails both when no item carries it and when two do.
    if (!CarriedOnce(&element)) return false;
  }
  return true;
}
// A new entry in one of these three tables stops the build until it has a row in the tree.
static_assert(EachCarriedOnce(kInstruments), "every instrument has exactly one item");
static_assert(EachCarriedOnce(kDrillEntries), "every note drill has exactly one item");
static_assert(EachCarriedOnce(kKeyQuestions), "every key question has exactly one item");

// Every scale and arpeggio has one item, and each submenu of them holds one kind
// in chromatic order from DO, as the catalogue lists them.
constexpr bool GuidedItemsFollowTheCatalogue() {
  // The first half looks for gaps and repeats: every pair of kind and tonic must be carried by
  // exactly one row, wherever it stands.
  for (int kind = 0; kind < kGuidedKinds; ++kind) {
    for (int tonic = 0; tonic < kTonics; ++tonic) {
      if (!CarriedOnce(GuidedKey{static_cast<GuidedKind>(kind), tonic})) return false;
    }
  }
  // The second half checks the order within each menu. With RE placed before DO#, index 1 would
  // hold tonic 2 and the tree would be refused. Rows without a GuidedKey are passed over, so menus
  // such as Intonazione1 are not affected.
  return !AnyRow(kMenuBar, [](const MenuRow& menu, std::size_t) {
    for (std::size_t i = 0; i < menu.rows.size(); ++i) {
      const GuidedKey* key = std::get_if<GuidedKey>(&menu.rows[i].carries);
      const GuidedKey* first = std::get_if<GuidedKey>(&menu.rows[0].carries);
      // `first` is null when the menu opens with a row that carries no key. Such a menu is refused
      // as soon as a keyed row turns up in it, and so is one whose kinds differ.
      if (key && (!IsGuidedKey(*key) || key->tonic != static_cast<int>(i) || !first || key->kind != first->kind))
        return true;
    }
    return false;
  });
}
static_assert(GuidedItemsFollowTheCatalogue(), "scales and arpeggios: one item each, from DO to SI");

// The menus that the program reaches by name.
static_assert(RowNamed("Suoni1") && RowNamed("MIDIOut1"));

}  // namespace menu
}  // namespace virello
