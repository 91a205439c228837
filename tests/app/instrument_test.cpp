// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument menu: fourteen named programs and one typed by number.
#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "form_fixture.h"
#include "instruments.h"

namespace virello::testing {
namespace {

class InstrumentTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // Drops whatever start-up sent, so each test counts only its own messages.
    ClearMidi();
  }
  QStringList Checked() const {
    QStringList checked;
    // Returns every marked item instead of the first, so a mark left on the previous instrument
    // makes the comparison fail.
    for (QAction* a : form->Suoni1->actions()) {
      if (a->isChecked()) checked << a->objectName();
    }
    return checked;
  }
};

TEST_F(InstrumentTest, EachNamedInstrumentSendsItsProgramAndTakesTheMark) {
  const struct {
    const char* item;
    // The status byte is the low one and the program the next: 0x31C0 is a program change (0xC0)
    // on the first channel to program 0x31, that is 49. Program 0 leaves just 0xC0.
    ShortMessage packed;
  } table[] = {
      {"Pianoforte1", 0xC0},  {"Archi1", 0x31C0},   {"Organo1", 0x10C0},      {"ChiesaOrgano1", 0x13C0},
      {"Coro1", 0x34C0},      {"Flauto1", 0x49C0},  {"Tromba1", 0x38C0},      {"Sax1", 0x42C0},
      {"Chitarra1", 0x18C0},  {"Vibrafono1", 0xBC0}, {"Fisarmonica1", 0x15C0}, {"Violino1", 0x28C0},
      {"SinthPad1", 0x64C0},  {"SynthLead1", 0x51C0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.item);
    ClearMidi();
    Click(row.item);
    EXPECT_EQ(Sent(), std::vector<ShortMessage>{row.packed});
    EXPECT_EQ(Checked(), QStringList{row.item});
  }
  // Clicking the item already marked keeps it marked.
  Click("SynthLead1");
  EXPECT_EQ(Checked(), QStringList{"SynthLead1"});
}

TEST_F(InstrumentTest, TheNumberEntryConvertsOrRefuses) {
  const struct {
    const char* typed;
    // Leading blanks and a single sign are accepted but nothing may follow the digits: " 42" gives
    // 42 while "73 " is refused. The range is checked on the value, so "-0" passes as 0.
    int program;  // -1: refused with "Numero errato!!!"
  } cases[] = {
      {"0", 0},     {"127", 127}, {"73", 73},  {" 42", 42},  {"+5", 5},   {"128", -1},  {"-1", -1},
      {"500", -1},  {"abc", -1},  {"", -1},    {"73 ", -1},  {"4x", -1},  {"+-5", -1},  {"--5", -1},
      {"123456789012345678901234567890", -1},  {"0x10", -1}, {" ", -1},  {"-0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    ClearMidi();
    dialogs.messages.clear();
    dialogs.queries.clear();
    // Queued before the click, because the click runs the whole entry and takes the answer before
    // it returns.
    dialogs.answers.push_back(QString::fromLatin1(c.typed));
    Click("Utente1");
    EXPECT_EQ(dialogs.queries, QStringList{"Inserisci timbro?|Numero da 0-127|"});
    // The mark moves to this item even when the number is refused and no program is sent.
    EXPECT_EQ(Checked(), QStringList{"Utente1"});
    if (c.program < 0) {
      EXPECT_EQ(dialogs.messages, QStringList{"Numero errato!!!"});
      EXPECT_TRUE(Sent().empty());
    } else {
      EXPECT_TRUE(dialogs.messages.isEmpty());
      EXPECT_EQ(Sent(), std::vector<ShortMessage>{PackShortMessage(0xC0, c.program, 0)});
    }
  }
}

TEST_F(InstrumentTest, CancelGivesTheEmptyStartingTextAndIsRefused) {
  // No answer queued: the dialog hands back its starting text, as Cancel does.
  Click("Utente1");
  EXPECT_EQ(dialogs.messages, QStringList{"Numero errato!!!"});
  EXPECT_TRUE(Sent().empty());
}

TEST_F(InstrumentTest, ANamedInstrumentAfterTheNumberEntryTakesTheMarkBack) {
  dialogs.answers.push_back("73");
  Click("Utente1");
  Click("Archi1");
  EXPECT_EQ(Checked(), QStringList{"Archi1"});
  // The typed 73 is 0x49, hence 0x49C0 first; the named instrument then sends its own program.
  EXPECT_EQ(Sent(), (std::vector<ShortMessage>{0x49C0, 0x31C0}));
}

TEST_F(InstrumentTest, ADeviceChangeKeepsTheMarkAndSendsNoProgram) {
  Click("Violino1");
  ClearMidi();
  // Index 1 picks the second entry of the output menu.
  form->MIDIOut1->actions()[1]->trigger();
  EXPECT_EQ(Checked(), QStringList{"Violino1"});
  EXPECT_TRUE(Sent().empty());
}

TEST_F(InstrumentTest, AnInstrumentDuringAPlaybackAppliesFromTheNextNote) {
  int pump = 0;
  time.on_pump = [&] {
    // Counts the pumps and acts only at the second, so the click lands in the middle of the
    // playback, while the call that started it is still running.
    if (++pump != 2) return false;
    Click("Flauto1");
    return true;
  };
  Click("DO5");
  const auto sent = Sent();
  // Eight messages belong to the playback and one is the program change. The check is fatal
  // because the lines below index the list.
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(sent[2], 0x49C0u);  // between the first note's end and the second's start
  EXPECT_EQ(sent[3], NoteOn(64, 120));
}

// The texts on the buttons of each modal box that Qt shows while `act` runs,
// sorted, without their access-key marks and joined by "|"; each box is closed
// as Escape would close it once they are read.
std::vector<std::string> ButtonsOfTheBoxes(const std::function<void()>& act) {
  std::vector<std::string> boxes;
  QWidget* last = nullptr;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || box == last || !box->isVisible()) return;
    last = box;
    QStringList texts;
    for (const QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
      if (button->isVisible()) texts << button->text().remove(QLatin1Char('&'));
    }
    texts.sort();
    boxes.push_back(texts.join(QLatin1Char('|')).toStdString());
    box->reject();
  });
  look.start(20);
  act();
  return boxes;
}

// Qt's own texts in the boxes are Italian, as the program's are, even for a
// user whose locale is English: the number entry on the real main window with
// Qt's real dialogs ("Annulla", not "Cancel"), the box that refuses what it
// was handed, and the error box.
TEST(QtDialogsTest, TheBoxesButtonsAreItalianWhateverTheLocale) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  VirtualTime time;
  RecordingDevices devices({"Sintetizzatore interno"});
  QtDialogs dialogs;
  TForm1 form(devices, dialogs, [] {});
  form.show();
  const std::vector<std::string> number_entry = ButtonsOfTheBoxes([&] { form.Item("Utente1")->trigger(); });
  const std::vector<std::string> error = ButtonsOfTheBoxes([&] { dialogs.ShowError(&form, "MIDI-OUT error!"); });
  QLocale::setDefault(saved);

  // Cancel hands back the empty starting text, which is refused.
  EXPECT_EQ(number_entry, (std::vector<std::string>{"Annulla|OK", "OK"}));
  EXPECT_EQ(error, std::vector<std::string>{"OK"});
}

}  // namespace
}  // namespace virello::testing
