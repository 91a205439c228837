// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menus, built and bound from the menu tree, and the handlers
// of the items that carry something.

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "Dialogs.h"
#include "GuidedPlayback.h"
#include "MenuTree.h"
#include "Unit1.h"

namespace virello {
namespace {

// Turns a table of rows into Qt actions and leads each click on an item with a macro-made handler
// back to its own row in that table. BuildMenus walks the rows and connects every item to the
// member function its row names. The handlers generated at the end pass through RunItem, which
// finds the row at compile time from the handler's address, to Perform, which acts on whatever the
// row carries. Suoni1, set while building, must exist before a sound item runs, and
// key_question_sender_ lends a question's sender to the handlers it calls in turn.
QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// A template because the top level is a QMenuBar and the levels below are QMenus, which share the
// add functions used here but no common type offering them.
template <typename Menu>
void AddRows(TForm1& form, Menu* menu, std::span<const MenuRow> rows) {
  for (const MenuRow& row : rows) {
    QAction* action = nullptr;
    switch (row.kind) {
      case MenuRow::Kind::Item: {
        action = menu->addAction(Text(row.caption));
        // The form is the connection's context, so the link ends with it. The action itself goes
        // to the handler as Sender.
        QObject::connect(action, &QAction::triggered, &form,
                         [&form, action, handler = row.handler] { (form.*handler)(action); });
        break;
      }
      case MenuRow::Kind::Submenu: {
        QMenu* submenu = menu->addMenu(Text(row.caption));
        submenu->setObjectName(QString::fromLatin1(row.name));
        AddRows(form, submenu, row.rows);
        // A submenu is named, enabled or greyed through its menuAction, so the QMenu and this
        // action end up with the same object name.
        action = submenu->menuAction();
        break;
      }
      case MenuRow::Kind::Separator:
        action = menu->addSeparator();
        break;
    }
    action->setObjectName(QString::fromLatin1(row.name));
    action->setEnabled(row.enabled);
    action->setCheckable(row.checkable);
    // setChecked emits toggled, not triggered, so setting the initial marks runs no handler.
    action->setChecked(row.checked);
  }
}

}  // namespace

void TForm1::BuildMenus() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  AddRows(*this, MainMenu1, menu::kMenuBar);
  // The search descends through all levels, and asking for QMenu passes over the action of the
  // same name. The constructor builds the menus before FormCreate, which fills MIDIOut1.
  Suoni1 = MainMenu1->findChild<QMenu*>(QString::fromLatin1(menu::RowNamed("Suoni1")->name));
  MIDIOut1 = MainMenu1->findChild<QMenu*>(QString::fromLatin1(menu::RowNamed("MIDIOut1")->name));
}

template <void (TForm1::*Handler)(QObject*)>
void TForm1::RunItem(QObject* Sender) {
  // With no match there would be no row to read, and with two the handler could perform the other
  // item's row. Either count stops the build.
  static_assert(menu::CountRows([](const MenuRow& row) { return row.handler == Handler; }) == 1,
                "the handler is bound to no item of the menu tree");
  constexpr const MenuRow* row = menu::RowBinding(Handler);
  // Perform has no branch for monostate, so such an item would silently do nothing when clicked.
  static_assert(!std::holds_alternative<std::monostate>(row->carries), "the handler's item carries nothing");
  Perform(*row, Sender);
}

void TForm1::Perform(const MenuRow& row, QObject* Sender) {
  const MenuCarry& carried = row.carries;
  if (const auto* la = std::get_if<ReferenceLa>(&carried)) {
    // The qualifier is needed: the member PlayReferenceLa, which takes no arguments, hides the
    // namespace function here.
    virello::PlayReferenceLa(*this, MidiOutHandle, la->note);
  } else if (const auto* key = std::get_if<GuidedKey>(&carried)) {
    // The result is dereferenced untested, so every GuidedKey in the menu tree must have an entry.
    PlayGuidedEntry(*this, MidiOutHandle, *FindGuidedEntry(*key));
  } else if (const auto* drill = std::get_if<const DrillEntry*>(&carried)) {
    drills_.Select(**drill);
  } else if (const auto* question = std::get_if<const KeyQuestion*>(&carried)) {
    // The question's reference LA and arpeggio run their own items' handlers with this sender.
    QObject* const outer = key_question_sender_;
    // Saved and put back because a command can run nested inside a playback: if question B starts
    // during A, B's sender serves until B ends, then A's returns.
    key_question_sender_ = Sender;
    AskKeyQuestion(**question, *this, drills_, *this, Random);
    key_question_sender_ = outer;
  } else if (const auto* instrument = std::get_if<const Instrument*>(&carried)) {
    MarkSound(row);
    MidiOutHandle.ShortMsg((*instrument)->program_change);
  } else if (std::holds_alternative<ProgramByNumber>(carried)) {
    // The mark moves before the number is asked for, so a rejected entry leaves this item checked
    // while the port keeps its previous program.
    MarkSound(row);
    const QString text = dialogs_.InputQuery(this, QStringLiteral("Inserisci timbro?"),
                                             QStringLiteral("Numero da 0-127"), QString());
    const int value = ParseProgramNumber(text.toStdString());
    if (!IsProgramNumber(value)) {
      dialogs_.ShowMessage(this, QStringLiteral("Numero errato!!!"));
      return;
    }
    // A program change has a single data byte, so the second is 0: typing 40 sends the status, 40,
    // 0.
    SendMidiShort(kProgramChangeStatus, value, 0);
  }
}

void TForm1::MarkSound(const MenuRow& row) {
  // Matches the object names given by AddRows, checking one item and clearing the others. Clicking
  // a checked item makes Qt uncheck it first, and this checks it again. Only direct entries of
  // Suoni1 are reached, not those of a nested submenu.
  for (QAction* item : Suoni1->actions()) item->setChecked(item->objectName() == QLatin1String(row.name));
}

void TForm1::PlayArpeggio(const KeyAnswer& key) {
  const GuidedKind kind = key.triad == Triad::Major ? GuidedKind::MajorTriad : GuidedKind::MinorTriad;
  // Runs the menu item's own handler, so the arpeggio plays just as if chosen from the menu: a
  // major key looks up MajorTriad with its tonic, and that row leads through Perform to
  // PlayGuidedEntry. If no row carries the pair, nothing plays.
  if (const MenuRow* row = menu::RowCarrying(GuidedKey{kind, key.tonic})) (this->*row->handler)(key_question_sender_);
}

// The entry points of the items that carry something: each runs its own row.
#define VIRELLO_RUN_ITEM(name) \
  void TForm1::name##Click(QObject* Sender) { RunItem<&TForm1::name##Click>(Sender); }

// Expands to uomo1Click, which calls RunItem with its own address. A new item of this sort needs
// the handler declared in TForm1, a row bound to it and a line here.
VIRELLO_RUN_ITEM(uomo1)
VIRELLO_RUN_ITEM(donnabambino1)

VIRELLO_RUN_ITEM(riconosciTONALITAmaggiori1)
VIRELLO_RUN_ITEM(riconosciTONALITAminori1)
VIRELLO_RUN_ITEM(riconosciTONALITAtutte1)

VIRELLO_RUN_ITEM(DOMInotenaturali1)
VIRELLO_RUN_ITEM(DODOnotenaturali1)
VIRELLO_RUN_ITEM(DODOnotecromatiche1)
VIRELLO_RUN_ITEM(DOMInotenaturali2)
VIRELLO_RUN_ITEM(DODOnotenaturali2)
VIRELLO_RUN_ITEM(DODOnotecromatiche2)

VIRELLO_RUN_ITEM(Pianoforte1)
VIRELLO_RUN_ITEM(Archi1)
VIRELLO_RUN_ITEM(Organo1)
VIRELLO_RUN_ITEM(ChiesaOrgano1)
VIRELLO_RUN_ITEM(Coro1)
VIRELLO_RUN_ITEM(Flauto1)
VIRELLO_RUN_ITEM(Tromba1)
VIRELLO_RUN_ITEM(Sax1)
VIRELLO_RUN_ITEM(Chitarra1)
VIRELLO_RUN_ITEM(Vibrafono1)
VIRELLO_RUN_ITEM(Fisarmonica1)
VIRELLO_RUN_ITEM(Violino1)
VIRELLO_RUN_ITEM(SinthPad1)
VIRELLO_RUN_ITEM(SynthLead1)
VIRELLO_RUN_ITEM(Utente1)

// The scales and arpeggios, by submenu.
VIRELLO_RUN_ITEM(DO1) VIRELLO_RUN_ITEM(DO2) VIRELLO_RUN_ITEM(RE1) VIRELLO_RUN_ITEM(REMIb1)
VIRELLO_RUN_ITEM(MI1) VIRELLO_RUN_ITEM(FA1) VIRELLO_RUN_ITEM(FASOLb1) VIRELLO_RUN_ITEM(SOL1)
VIRELLO_RUN_ITEM(SOLLAb1) VIRELLO_RUN_ITEM(LA1) VIRELLO_RUN_ITEM(LASIb1) VIRELLO_RUN_ITEM(SI1)
VIRELLO_RUN_ITEM(DO3) VIRELLO_RUN_ITEM(DOREb1) VIRELLO_RUN_ITEM(RE2) VIRELLO_RUN_ITEM(REMIb2)
VIRELLO_RUN_ITEM(MI2) VIRELLO_RUN_ITEM(FA2) VIRELLO_RUN_ITEM(FASOLb2) VIRELLO_RUN_ITEM(SOL2)
VIRELLO_RUN_ITEM(SOLLAb2) VIRELLO_RUN_ITEM(LA2) VIRELLO_RUN_ITEM(LASIb2) VIRELLO_RUN_ITEM(SI2)
VIRELLO_RUN_ITEM(DO4) VIRELLO_RUN_ITEM(DOREb2) VIRELLO_RUN_ITEM(RE3) VIRELLO_RUN_ITEM(REMIb3)
VIRELLO_RUN_ITEM(MI3) VIRELLO_RUN_ITEM(FA3) VIRELLO_RUN_ITEM(FASOLb3) VIRELLO_RUN_ITEM(SOL3)
VIRELLO_RUN_ITEM(SOLLAb3) VIRELLO_RUN_ITEM(LA3) VIRELLO_RUN_ITEM(LASIb3) VIRELLO_RUN_ITEM(SI3)
VIRELLO_RUN_ITEM(DO5) VIRELLO_RUN_ITEM(DOREb3) VIRELLO_RUN_ITEM(RE4) VIRELLO_RUN_ITEM(REMIb4)
VIRELLO_RUN_ITEM(MI4) VIRELLO_RUN_ITEM(FA4) VIRELLO_RUN_ITEM(FASOLb4) VIRELLO_RUN_ITEM(SOL4)
VIRELLO_RUN_ITEM(SOLLAb4) VIRELLO_RUN_ITEM(LA4) VIRELLO_RUN_ITEM(LASIb4) VIRELLO_RUN_ITEM(SI4)
VIRELLO_RUN_ITEM(DO6) VIRELLO_RUN_ITEM(DOREb4) VIRELLO_RUN_ITEM(RE5) VIRELLO_RUN_ITEM(REMIb5)
VIRELLO_RUN_ITEM(MI5) VIRELLO_RUN_ITEM(FA5) VIRELLO_RUN_ITEM(FASOLb5) VIRELLO_RUN_ITEM(SOL5)
VIRELLO_RUN_ITEM(SOLLAb5) VIRELLO_RUN_ITEM(LA5) VIRELLO_RUN_ITEM(LASIb5) VIRELLO_RUN_ITEM(SI5)
VIRELLO_RUN_ITEM(DO7) VIRELLO_RUN_ITEM(DOREb5) VIRELLO_RUN_ITEM(RE6) VIRELLO_RUN_ITEM(REMIb6)
VIRELLO_RUN_ITEM(MI6) VIRELLO_RUN_ITEM(FA6) VIRELLO_RUN_ITEM(FASOLb6) VIRELLO_RUN_ITEM(SOL6)
VIRELLO_RUN_ITEM(SOLLAb6) VIRELLO_RUN_ITEM(LA6) VIRELLO_RUN_ITEM(LASIb6) VIRELLO_RUN_ITEM(SI6)
VIRELLO_RUN_ITEM(DO8) VIRELLO_RUN_ITEM(DOREb6) VIRELLO_RUN_ITEM(RE7) VIRELLO_RUN_ITEM(REMIb7)
VIRELLO_RUN_ITEM(MI7) VIRELLO_RUN_ITEM(FA7) VIRELLO_RUN_ITEM(FASOLb7) VIRELLO_RUN_ITEM(SOL7)
VIRELLO_RUN_ITEM(SOLLAb7) VIRELLO_RUN_ITEM(LA7) VIRELLO_RUN_ITEM(LASIb7) VIRELLO_RUN_ITEM(SI7)

#undef VIRELLO_RUN_ITEM

}  // namespace virello
