// SPDX-License-Identifier: GPL-3.0-or-later
// The computer keyboard played through real key events on the real window.
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

#include "form_fixture.h"

namespace virello::testing {
namespace {

class KeyboardWindowTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    ClearMidi();
  }
  void Send(QWidget* target, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
            bool autoRepeat = false) {
    QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(target, &event);
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
    Send(form.get(), QEvent::KeyPress, key, modifiers, autoRepeat);
  }
  void Release(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
    Send(form.get(), QEvent::KeyRelease, key, modifiers, autoRepeat);
  }
};

TEST_F(KeyboardWindowTest, EveryKeyOfTheTablePlaysItsNoteAndName) {
  struct Case {
    Qt::Key key;
    int note;
    const char* name;
  };
  const Case table[] = {
      {Qt::Key_C, 60, "DO"},  {Qt::Key_F, 61, "DO#"},     {Qt::Key_V, 62, "RE"},  {Qt::Key_G, 63, "RE#"},
      {Qt::Key_B, 64, "MI"},  {Qt::Key_N, 65, "FA"},      {Qt::Key_J, 66, "FA#"}, {Qt::Key_M, 67, "SOL"},
      {Qt::Key_K, 68, "LAb"}, {Qt::Key_Comma, 69, "LA"},  {Qt::Key_L, 70, "SIb"}, {Qt::Key_Period, 71, "SI"},
      {Qt::Key_Minus, 72, "DO^"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    ClearMidi();
    Press(c.key);
    EXPECT_EQ(Display(), c.name);
    Release(c.key);
    EXPECT_EQ(Display(), "?");
    EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(c.note, 100), NoteOff(c.note)}));
  }
  // Keys outside the table do nothing.
  Press(Qt::Key_A);
  Release(Qt::Key_A);
  Press(Qt::Key_Space);
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(KeyboardWindowTest, KeysReachThePianoWhicheverControlHasTheFocus) {
  Send(form->TrackBar1, QEvent::KeyPress, Qt::Key_C);
  Send(form->SpeedButton4, QEvent::KeyRelease, Qt::Key_C);
  EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(60, 100), NoteOff(60)}));
  EXPECT_EQ(form->TrackBar1->value(), 3);
}

// A held key repeats as flagged release/press pairs (Wayland) or as presses
// alone (X11 with detectable auto-repeat): either way one note, its name shown
// again at each repeat.
TEST_F(KeyboardWindowTest, AHeldKeyIsOneNoteHoweverLongItRepeats) {
  for (const bool pairs : {true, false}) {
    SCOPED_TRACE(pairs ? "release/press pairs" : "presses alone");
    ClearMidi();
    Press(Qt::Key_C);
    for (int i = 0; i < 5; ++i) {
      if (pairs) Release(Qt::Key_C, Qt::NoModifier, true);
      form->ProLabel1->setText(QStringLiteral("x"));
      Press(Qt::Key_C, Qt::NoModifier, pairs);
      EXPECT_EQ(Display(), "DO");
    }
    EXPECT_EQ(Sent(), std::vector<ShortMessage>{NoteOn(60, 100)});
    Release(Qt::Key_C);
    EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(60, 100), NoteOff(60)}));
  }
}

TEST_F(KeyboardWindowTest, TwoKeysHeldSoundTogether) {
  Press(Qt::Key_C);
  Press(Qt::Key_B);
  EXPECT_EQ(Display(), "MI");
  Release(Qt::Key_C);
  EXPECT_EQ(Display(), "?");
  EXPECT_TRUE(form->findChild<QLabel*>("ProLabel1") != nullptr);
  EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(60, 100), NoteOn(64, 100), NoteOff(60)}));
  Release(Qt::Key_B);
  EXPECT_EQ(Sent().back(), NoteOff(64));
}

TEST_F(KeyboardWindowTest, AKeyUpWithoutItsKeyDownStillEndsTheNote) {
  Release(Qt::Key_G);
  EXPECT_EQ(Sent(), std::vector<ShortMessage>{NoteOff(63)});
  EXPECT_EQ(Display(), "?");
  // And the key is released: the next press sounds.
  Press(Qt::Key_G);
  EXPECT_EQ(Sent().back(), NoteOn(63, 100));
}

// Which physical key a real event came from, shifted or not and on each
// layout, is tested on a real X server's keyboard maps (keyboard_layout_test).
// Events made without a native key code are taken by their key.
TEST_F(KeyboardWindowTest, ModifiersDoNotChangeTheNote) {
  Press(Qt::Key_C, Qt::ShiftModifier);
  Release(Qt::Key_C, Qt::ShiftModifier);
  Press(Qt::Key_V, Qt::ControlModifier);
  Release(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(60, 100), NoteOff(60), NoteOn(62, 100), NoteOff(62)}));
}

// The numeric keypad's minus, decimal point and comma are keys of their own,
// known by Qt's keypad flag (X11) or by their keypad symbols (Wayland).
TEST_F(KeyboardWindowTest, TheKeypadPlaysNothing) {
  const struct {
    Qt::Key key;
    quint32 symbol;  // XKB_KEY_KP_Subtract, KP_Decimal, KP_Separator
  } keys[] = {{Qt::Key_Minus, 0xFFAD}, {Qt::Key_Period, 0xFFAE}, {Qt::Key_Comma, 0xFFAC}};
  for (const auto& k : keys) {
    Press(k.key, Qt::KeypadModifier);
    Release(k.key, Qt::KeypadModifier);
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, k.key, Qt::NoModifier, 0, k.symbol, 0);
      QApplication::sendEvent(form.get(), &event);
    }
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Display(), "?");
}

TEST_F(KeyboardWindowTest, LosingTheKeyboardReleasesHeldKeys) {
  form->show();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(form->isActiveWindow());
  Press(Qt::Key_C);
  Press(Qt::Key_M);

  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  QApplication::processEvents();
  ASSERT_FALSE(form->isActiveWindow());
  EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(60, 100), NoteOn(67, 100), NoteOff(60), NoteOff(67)}));
  EXPECT_EQ(Display(), "?");

  // Back in the window the keys are released: a press sounds again.
  QApplication::setActiveWindow(form.get());
  Press(Qt::Key_C);
  EXPECT_EQ(Sent().back(), NoteOn(60, 100));
}

TEST_F(KeyboardWindowTest, KeyNamesDoNotChangeWhetherTheDisplayIsShown) {
  form->ProLabel1->hide();
  Press(Qt::Key_C);
  EXPECT_TRUE(form->ProLabel1->isHidden());
  EXPECT_EQ(Display(), "DO");
  Release(Qt::Key_C);
  EXPECT_EQ(Display(), "?");
}

// Escape closes a drop-down and leaves the menu bar in keyboard mode, where
// the keys are the menus': a note key sounds nothing and Escape leaves the
// menu bar. Then the keys reach the window again, and Escape ends the program.
TEST_F(KeyboardWindowTest, WhileTheMenuBarHoldsTheKeyboardTheKeysAreTheMenus) {
  form->show();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // As the user's keys are delivered: to the widget with the focus.
  const auto type = [](Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : QApplication::activeWindow(), key);
  };
  ASSERT_EQ(QApplication::focusWidget(), form.get()) << "the window does not hold the keyboard";
  QMenu* menu = form->Suoni1;
  form->MainMenu1->setActiveAction(menu->menuAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu; }));
  QTest::keyClick(menu, Qt::Key_Escape);
  ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
  ASSERT_EQ(QApplication::focusWidget(), form->MainMenu1) << "the menu bar is not in keyboard mode";
  ClearMidi();
  type(Qt::Key_C);
  type(Qt::Key_Escape);
  EXPECT_TRUE(Sent().empty()) << "a note key played while the menu bar held the keyboard";
  EXPECT_EQ(terminations, 0) << "the Escape that left the menu bar ended the program";
  EXPECT_EQ(QApplication::focusWidget(), form.get()) << "the menu bar kept the keyboard";
  type(Qt::Key_C);
  EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(60, 100), NoteOff(60)}));
  type(Qt::Key_Escape);
  EXPECT_EQ(terminations, 1);
}

// A key held when a menu opens ends its note when it is let go, in the menu.
TEST_F(KeyboardWindowTest, AKeyLetGoInAMenuEndsItsNote) {
  form->show();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  Press(Qt::Key_C);
  QMenu* menu = form->Suoni1;
  form->MainMenu1->setActiveAction(menu->menuAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu; }));
  Send(menu, QEvent::KeyRelease, Qt::Key_C);
  EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(60, 100), NoteOff(60)}));
  QTest::keyClick(menu, Qt::Key_Escape);
  QTest::keyClick(form->MainMenu1, Qt::Key_Escape);
}

}  // namespace
}  // namespace virello::testing
