// SPDX-License-Identifier: GPL-3.0-or-later
// Guided playback through the real window: the reference LA, scales and
// arpeggios, and what happens when other commands run at their pumps.
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "catalogue.h"
#include "form_fixture.h"

namespace virello::testing {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using Kind = RecordingDevices::Kind;

// Playback runs to its end inside Click, so what happens midway can only be seen from the hooks:
// on_send runs as a message goes out, on_pump and on_sleep while a step waits. The tests copy the
// display, title or clock there and compare the copies once Click has returned.
class PlaybackTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // Whatever the base set-up sent is dropped, so that a test's first recorded event comes from
    // its own actions.
    ClearMidi();
  }
  // Offsets count from the first recorded event of whatever kind, not from the first Send, so the
  // record has to be cleared just before the playback for the first note-on to read 0. With no
  // events the loop body never runs, and front() is not reached.
  std::vector<std::int64_t> SendTimesMs() const {
    std::vector<std::int64_t> times;
    const auto events = devices_.Events();
    for (const auto& e : events) {
      if (e.kind == Kind::Send) times.push_back(duration_cast<milliseconds>(e.at - events.front().at).count());
    }
    return times;
  }
};

TEST_F(PlaybackTest, TheReferenceLaSoundsThreeSecondsWithItsTexts) {
  const struct {
    const char* item;
    int note;
  } cases[] = {{"uomo1", 57}, {"donnabambino1", 69}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ClearMidi();
    QString display, title;
    // The texts are copied at the note-on because by the time Click returns the display is back to
    // "?" and the title to the drill's.
    devices_.on_send = [&](ShortMessage m) {
      if (IsNoteOn(m)) {
        display = Display();
        title = Title();
      }
    };
    Click(c.item);
    // The hook holds references to locals of this iteration, so it is removed before they go out
    // of scope.
    devices_.on_send = nullptr;
    EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(c.note, 127), NoteOff(c.note)}));
    EXPECT_EQ(SendTimesMs(), (std::vector<std::int64_t>{0, 3000}));
    EXPECT_EQ(display, "LA");
    EXPECT_EQ(title, "intonare LA");
    EXPECT_EQ(Display(), "?");
    EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
    EXPECT_TRUE(form->SpeedButton4->isEnabled());
  }
}

TEST_F(PlaybackTest, ScalesPlayOneNoteASecondWithEachNamePaintedFirst) {
  for (const char* item : {"DO1", "SOLLAb2", "DOREb2", "FASOLb7"}) {
    SCOPED_TRACE(item);
    const GuidedEntry& entry = GuidedEntryOfItem(item);
    ClearMidi();
    QStringList namesAtNoteOn, namesAtNoteOff;
    QString titleAtFirst;
    // Starts true and turns false as soon as one message finds the start button disabled.
    bool startEnabledDuring = true;
    devices_.on_send = [&](ShortMessage m) {
      (IsNoteOn(m) ? namesAtNoteOn : namesAtNoteOff) << Display();
      if (titleAtFirst.isEmpty()) titleAtFirst = Title();
      startEnabledDuring = startEnabledDuring && form->SpeedButton4->isEnabled();
    };
    Click(item);
    devices_.on_send = nullptr;

    const auto sent = Sent();
    const std::size_t n = entry.notes.size();
    // An assertion rather than an expectation, because the loops below index sent and times up to
    // 2 * n - 1. A scale of eight notes gives 16 messages.
    ASSERT_EQ(sent.size(), 2 * n);
    QStringList expectedNames;
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(sent[2 * i], NoteOn(entry.notes[i].note, VelocityOf(entry.kind)));
      EXPECT_EQ(sent[2 * i + 1], NoteOff(entry.notes[i].note));  // ended before the next begins
      expectedNames << QString::fromUtf8(entry.notes[i].name);
    }
    EXPECT_EQ(namesAtNoteOn, expectedNames);
    // The name is still on display when its note ends, so the next name is painted only after the
    // note-off.
    EXPECT_EQ(namesAtNoteOff, expectedNames);
    EXPECT_EQ(titleAtFirst, QString::fromUtf8(entry.title));
    const auto times = SendTimesMs();
    for (std::size_t i = 0; i < n; ++i) {
      // Note i begins at i seconds and ends at i + 1: for i = 2, on at 2000 and off at 3000. The
      // note-off of one note and the note-on of the next share a millisecond, so their order is
      // proved by the positions in sent, not by the times.
      EXPECT_EQ(times[2 * i], static_cast<std::int64_t>(1000 * i));
      EXPECT_EQ(times[2 * i + 1], static_cast<std::int64_t>(1000 * (i + 1)));
    }
    EXPECT_FALSE(startEnabledDuring);
    EXPECT_TRUE(form->SpeedButton4->isEnabled());
    EXPECT_FALSE(form->SpeedButton5->isEnabled());
    EXPECT_EQ(Display(), "?");
    EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
  }
}

// Walks every pair of kind and tonic, finds the menu item that carries it and compares the note
// numbers alone; velocities and timing are left to the scale test above.
TEST_F(PlaybackTest, EveryMenuItemPlaysItsOwnEntry) {
  for (int kind = 0; kind < kGuidedKinds; ++kind) {
    for (int tonic = 0; tonic < kTonics; ++tonic) {
      const GuidedKey key{static_cast<GuidedKind>(kind), tonic};
      const char* item = ItemCarrying(key);
      ClearMidi();
      Click(item);
      std::vector<int> played;
      for (ShortMessage m : Sent()) {
        if (IsNoteOn(m)) played.push_back(Data1Of(m));
      }
      std::vector<int> expected;
      for (const GuidedNote& n : FindGuidedEntry(key)->notes) expected.push_back(n.note);
      EXPECT_EQ(played, expected) << item;
    }
  }
}

TEST_F(PlaybackTest, ARunningDrillIsStoppedFirstAndStaysStopped) {
  form->SpeedButton4->click();
  // The timer handler is called directly, so the drill sounds a note without waiting for the
  // timer. Its message is saved before the click, to be matched with the one that ends it.
  form->HTimer1Timer(&form->HTimer1);
  const ShortMessage drillNote = form->Drill.CurrentNoteMessage;
  // Drops the drill's own note-on, so that sent[0] is the first message the menu click causes.
  ClearMidi();
  bool startEnabledDuring = false;
  devices_.on_send = [&](ShortMessage m) {
    if (IsNoteOn(m)) startEnabledDuring = form->SpeedButton4->isEnabled();
  };
  Click("LA5");
  devices_.on_send = nullptr;
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u + 2 * 4);
  // Subtracting kVelocity127 turns the note-on into one of velocity 0, which ends the note:
  // 0x7F4590 becomes 0x004590. It comes ahead of the four on and off pairs of the chord, hence
  // nine messages.
  EXPECT_EQ(sent[0], drillNote - kVelocity127);
  EXPECT_TRUE(startEnabledDuring);
  EXPECT_FALSE(form->HTimer1.Enabled());
  EXPECT_FALSE(form->SpeedButton5->isEnabled());
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
}

TEST_F(PlaybackTest, ASecondPlaybackChosenAtAPumpPlaysWholeBeforeTheInterruptedNote) {
  int pump = 0;
  time.on_pump = [&] {
    // The count goes up before the nested Click, so the pumps of the inner playback see 4 and more
    // and do not start another one.
    if (++pump != 3) return false;  // at the third step of the outer scale
    Click("SOL4");
    return true;
  };
  QStringList namesAtNoteOn;
  devices_.on_send = [&](ShortMessage m) {
    if (IsNoteOn(m)) namesAtNoteOn << Display();
  };
  Click("DO1");
  devices_.on_send = nullptr;
  std::vector<int> played;
  for (ShortMessage m : Sent()) {
    if (IsNoteOn(m)) played.push_back(Data1Of(m));
  }
  // The outer scale gives 60 and 62, the inner chord 55, 59, 62, 67, and then the outer scale
  // resumes with 64, the note whose pump was interrupted.
  EXPECT_EQ(played, (std::vector<int>{60, 62, 55, 59, 62, 67, 64, 65, 67, 69, 71, 72}));
  // The interrupted MI sounds under "?": its name was painted before the pump, and the inner
  // playback left "?" on the display when it ended. The next step paints FA as usual.
  EXPECT_EQ(namesAtNoteOn,
            (QStringList{"DO", "RE", "SOL", "SI", "RE", "SOL^", "?", "FA", "SOL", "LA", "SI", "DO^"}));
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
  EXPECT_EQ(Display(), "?");
  EXPECT_TRUE(form->SpeedButton4->isEnabled());
}

TEST_F(PlaybackTest, ADrillChosenDuringAPlaybackStaysSelectedButTheTitleComesBack) {
  time.on_pump = [&] {
    Click("DOMInotenaturali2");
    return true;
  };
  Click("RE6");
  // The drill's own state keeps the new choice, while the end of the playback puts back the title
  // that stood before it. Selection and title therefore differ here, and this is the expected
  // result.
  EXPECT_TRUE(form->Drill.SingDrillSelected);
  EXPECT_EQ(form->Drill.NoteRangeCount, 3);
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
}

TEST_F(PlaybackTest, NothingChangesWhetherAControlIsShown) {
  form->ProLabel1->hide();
  form->Panel2->hide();
  Click("MI7");
  // isHidden tells whether the widget itself was hidden, whatever the state of its window;
  // isVisible would also depend on the form being shown.
  EXPECT_TRUE(form->ProLabel1->isHidden());
  EXPECT_TRUE(form->Panel2->isHidden());
  EXPECT_EQ(Display(), "?");
  EXPECT_FALSE(form->TrackBar1->isHidden());
}

TEST_F(PlaybackTest, WithoutAnOpenPortThePlaybackKeepsItsTextsAndTiming) {
  form->CloseMidiOut();
  // Cleared after the port is closed, so that anything the closing sent is not taken for part of
  // the playback.
  ClearMidi();
  QStringList names;
  // Each wait is recorded with the name on display at that moment, which shows text and timing
  // even though no message goes out.
  time.on_sleep = [&](milliseconds wait) { names << Display() + "/" + QString::number(wait.count()); };
  const auto t0 = time.ElapsedMs();
  Click("SI5");
  time.on_sleep = nullptr;
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(time.ElapsedMs() - t0, 4000);
  EXPECT_EQ(names, (QStringList{"SI/1000", "RE/1000", "FA#/1000", "SI^/1000"}));
}

TEST_F(PlaybackTest, ExitAtAPumpClosesThePortAndThePlaybackEndsSilently) {
  int pump = 0;
  time.on_pump = [&] {
    if (++pump != 2) return false;
    Click("Esci1");
    return true;
  };
  const auto t0 = time.ElapsedMs();
  Click("FA1");
  // The first note sounded; the exit closed the port at once; the rest ran silently.
  EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(65, 127), NoteOff(65)}));
  // All eight steps still take their second each, seven of them after the port was closed.
  EXPECT_EQ(time.ElapsedMs() - t0, 8000);
  EXPECT_EQ(terminations, 1);
}

// A menu opened at a step's pump (the user pressed Alt+S between two notes)
// holds the playback there, with the previous note ended and the next not yet
// begun, until the menus let the keyboard go; a command chosen from it runs
// there, nested, and the step's note follows.
TEST_F(PlaybackTest, AMenuOpenedBetweenTwoNotesSuspendsThePlaybackUntilItCloses) {
  const struct {
    const char* what;
    const char* menu;
    const char* item;  // nullptr: closed with Escape
    // What the menu command itself sends, expected between the first note's end and the second
    // note's start.
    std::vector<ShortMessage> nested;
  } cases[] = {
      {"closed with Escape", "Suoni1", nullptr, {}},
      {"an instrument chosen", "Suoni1", "Archi1", {PackShortMessage(0xC0, 49, 0)}},
      {"the reference LA chosen", "Intonazione1", "uomo1", {NoteOn(57, 127), NoteOff(57)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new form, so an instrument or menu state from the case before does not
    // carry over. It is shown because the menus have to open and take keys for real.
    MakeForm();
    form->show();
    ClearMidi();
    QMenu* menu = form->MainMenu1->findChild<QMenu*>(QString::fromLatin1(c.menu));
    ASSERT_NE(menu, nullptr);
    std::vector<ShortMessage> at_close;
    bool popup_at_note = false;
    devices_.on_send = [&](ShortMessage m) {
      if (IsNoteOn(m) && QApplication::activePopupWidget() != nullptr) popup_at_note = true;
    };
    // -1 marks a moment that never came, so the assertions after Click can tell a menu that failed
    // to open from one that was not closed.
    std::int64_t virtual_at_open = -1;
    std::int64_t virtual_at_close = -1;
    int pumps = 0;
    time.on_pump = [&] {
      // The second pump belongs to RE, when DO has already had its note-off. Later pumps,
      // including those of a nested LA, count past 2 and open nothing.
      if (++pumps != 2) return false;
      // At the second note's pump the user opens the menu from the menu bar ...
      form->MainMenu1->setActiveAction(menu->menuAction());
      virtual_at_open = time.ElapsedMs();
      // ... and a moment later closes it or chooses an item.
      QTimer::singleShot(50, menu, [&] {
        // Copied before the key is pressed, so the nested command's messages are not yet among
        // them.
        at_close = Sent();
        virtual_at_close = time.ElapsedMs();
        if (c.item == nullptr) {
          QTest::keyClick(menu, Qt::Key_Escape);
          // The menu bar keeps the keyboard once the menu has closed, as on the
          // desktop, and holds the playback until a second Escape leaves it.
          QTimer::singleShot(50, form->MainMenu1, [&] { QTest::keyClick(form->MainMenu1, Qt::Key_Escape); });
        } else {
          menu->setActiveAction(form->Item(QString::fromLatin1(c.item)));
          QTest::keyClick(menu, Qt::Key_Return);
        }
      });
      return true;
    };
    Click("DO1");
    devices_.on_send = nullptr;
    ASSERT_GE(virtual_at_open, 0) << "the menu never opened";
    ASSERT_GE(virtual_at_close, 0) << "the menu was never closed";
    // While it was open nothing of the playback sounded and no time passed in it.
    EXPECT_EQ(at_close, (std::vector<ShortMessage>{NoteOn(60, 127), NoteOff(60)}));
    // The 50 ms timer runs on Qt's real clock, while the playback's virtual clock must not move as
    // long as the menu is open.
    EXPECT_EQ(virtual_at_close, virtual_at_open);
    EXPECT_FALSE(popup_at_note) << "a note began while the menu was open";
    std::vector<ShortMessage> expected = {NoteOn(60, 127), NoteOff(60)};
    // For the reference LA the order becomes 60 on, 60 off, 57 on, 57 off, 62 on and so to 72;
    // with Escape nothing is inserted and the scale is unbroken.
    expected.insert(expected.end(), c.nested.begin(), c.nested.end());
    for (int note : {62, 64, 65, 67, 69, 71, 72}) {
      expected.push_back(NoteOn(note, 127));
      expected.push_back(NoteOff(note));
    }
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  }
}

}  // namespace
}  // namespace virello::testing
