// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, the window's layout and menu tree, the device menu and exit.
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include "FirstPaintWatch.h"

#include "form_fixture.h"
#include "instruments.h"

namespace virello::testing {
namespace {

using Kind = RecordingDevices::Kind;

QStringList Captions(const QMenu* menu) {
  QStringList captions;
  for (const QAction* action : menu->actions()) captions << (action->isSeparator() ? "-" : action->text());
  return captions;
}

QStringList Names(const QMenu* menu) {
  QStringList names;
  for (const QAction* action : menu->actions()) names << action->objectName();
  return names;
}

const QMenu* Menu(const TForm1& form, const char* name) {
  return form.MainMenu1->findChild<QMenu*>(QString::fromLatin1(name));
}

using StartupTest = FormTest;

TEST_F(StartupTest, ComesUpInTheInitialState) {
  const QList<QAction*> devices = form->MIDIOut1->actions();
  ASSERT_EQ(devices.size(), 2);
  EXPECT_EQ(devices[0]->text(), "Sintetizzatore interno");
  EXPECT_TRUE(devices[0]->isChecked());
  EXPECT_FALSE(devices[1]->isChecked());
  EXPECT_TRUE(form->Item("Pianoforte1")->isChecked());
  EXPECT_EQ(form->MidiOutDeviceIndex, 0u);

  // Device 0 opened, then exactly one program change to the piano, and no note.
  const auto events = devices_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::Open);
  EXPECT_EQ(events[0].device, 0u);
  EXPECT_EQ(events[1].kind, Kind::Send);
  EXPECT_EQ(events[1].message, 0xC0u);
  EXPECT_TRUE(dialogs.messages.isEmpty());

  EXPECT_EQ(form->TrackBar1->value(), 3);
  EXPECT_FALSE(form->HTimer1.Enabled());
  EXPECT_FALSE(form->HTimer2.Enabled());
  EXPECT_EQ(form->HTimer1.Interval(), 3500u);
  EXPECT_EQ(form->HTimer2.Interval(), 3500u);
  EXPECT_EQ(form->HTimer1.Resolution(), 1000u);
  EXPECT_TRUE(form->SpeedButton4->isEnabled());
  EXPECT_FALSE(form->SpeedButton5->isEnabled());
  EXPECT_TRUE(DisplayShown());
  EXPECT_EQ(Display(), "?");
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
  EXPECT_EQ(form->Drill.NoteRangeCount, 8);
  EXPECT_TRUE(form->Drill.RecognizeDrillSelected);
  EXPECT_FALSE(form->Drill.SingDrillSelected);
  EXPECT_EQ(form->Drill.CurrentNoteMessage, 0u);
}

TEST_F(StartupTest, AFailedOpenIsReportedOnceAndStartUpCompletes) {
  form.reset();
  devices_.Clear();
  devices_.FailOpen(0);
  MakeForm();
  EXPECT_EQ(dialogs.messages, QStringList{"MIDI-OUT error!"});
  EXPECT_TRUE(form->MIDIOut1->actions()[0]->isChecked());
  EXPECT_EQ(form->Drill.NoteRangeCount, 8);
  EXPECT_TRUE(form->Drill.RecognizeDrillSelected);
  EXPECT_TRUE(form->SpeedButton4->isEnabled());
  EXPECT_EQ(Display(), "?");
  // The program change went nowhere: the port is closed and stays silent.
  EXPECT_TRUE(Sent().empty());
}

// What waits for the window (the piano's loading) is told once, and only when
// the window has painted: not at its making, not at each later paint.
TEST_F(StartupTest, TheFirstPaintIsToldOnceAfterThePaint) {
  struct PaintCount final : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } count;
  form->installEventFilter(&count);
  int told = 0, paints_when_told = -1;
  FirstPaintWatch watch(*form, [&] {
    ++told;
    paints_when_told = count.paints;
  });
  QCoreApplication::processEvents();
  EXPECT_EQ(told, 0) << "told before the window was shown";

  form->show();
  QElapsedTimer waited;
  waited.start();
  while (told == 0 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(told, 1);
  EXPECT_GE(paints_when_told, 1) << "told before the window painted";

  form->repaint();
  form->update();
  QCoreApplication::processEvents();
  EXPECT_EQ(told, 1) << "told again at a later paint";
  form->removeEventFilter(&count);
}

TEST_F(StartupTest, WindowCarriesTheLayout) {
  EXPECT_EQ(form->windowTitle(), "V I R E L L O");
  struct Expected {
    const char* name;
    QRect geometry;
    const char* text;
  };
  const Expected controls[] = {
      {"SpeedButton4", {328, 14, 90, 26}, "Avvia esercizio"},
      {"SpeedButton5", {328, 47, 90, 26}, "Ferma esercizio"},
      {"SpeedButton2", {328, 79, 90, 26}, "?"},
      {"SpeedButton1", {328, 111, 90, 26}, "Esci"},
      {"GroupBox1", {14, 9, 291, 232}, nullptr},
      {"Label9", {99, 15, 81, 17}, "visualizza note"},
      {"Panel1", {63, 29, 156, 52}, "?"},
      {"ProLabel1", {67, 33, 147, 44}, "?"},
      {"Label8", {118, 92, 41, 13}, "esercizio"},
      {"Panel2", {12, 107, 261, 33}, "riconosci: DO->DO^ (note naturali)"},
      {"Label2", {94, 157, 93, 17}, "velocità (secondi)"},
      {"TrackBar1", {8, 171, 265, 32}, nullptr},
      {"Label3", {16, 205, 6, 13}, "1"},
      {"Label7", {259, 205, 6, 13}, "5"},
      {"GroupBox2", {328, 184, 90, 57}, nullptr},
      {"Image1", {1, 7, 86, 48}, nullptr},
  };
  form->resize(700, 500);  // controls keep their places when the window is resized
  for (const Expected& c : controls) {
    auto* widget = form->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr) << c.name;
    // Plain labels may grow to their text in a wider stand-in font; nothing else moves or resizes.
    if (c.name == std::string("Label8") || c.name == std::string("Label3") || c.name == std::string("Label7")) {
      EXPECT_EQ(widget->pos(), c.geometry.topLeft()) << c.name;
      EXPECT_GE(widget->width(), c.geometry.width()) << c.name;
    } else {
      EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    }
    if (c.text == nullptr) continue;
    const QString text = qobject_cast<QLabel*>(widget) ? qobject_cast<QLabel*>(widget)->text()
                                                        : qobject_cast<QAbstractButton*>(widget)->text();
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.name;
  }
  // The display lies over its frame, so hiding it shows the frame's "?".
  EXPECT_EQ(form->ProLabel1->parentWidget(), form->Panel1->parentWidget());
  const QObjectList siblings = form->GroupBox1->children();
  EXPECT_GT(siblings.indexOf(form->ProLabel1), siblings.indexOf(form->Panel1));
  EXPECT_EQ(form->Label9->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  EXPECT_EQ(form->ProLabel1->font().pixelSize(), 19);
  EXPECT_EQ(form->TrackBar1->toolTip(), "secondi");
  EXPECT_EQ(form->TrackBar1->minimum(), 1);
  EXPECT_EQ(form->TrackBar1->maximum(), 5);
  // No control takes the focus by Tab: the keys belong to the keyboard piano.
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QSlider*>(w)) {
      EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << w->objectName().toStdString();
    }
  }
}

TEST_F(StartupTest, MenuTreeHasEveryItemInOrder) {
  QStringList top;
  for (const QAction* a : form->MainMenu1->actions()) top << a->objectName() + "=" + a->text();
  EXPECT_EQ(top, (QStringList{"File1=&File", "Intonazione1=&Intonazione", "RiconosciTONALITA1=Riconosci: &TONALITA'",
                              "Esercizi1=&Esercizi: NOTE", "Suoni1=&Souni", "MIDI1=&MIDI", "N1=?"}));

  EXPECT_EQ(Names(Menu(*form, "File1")), QStringList{"Esci1"});
  EXPECT_EQ(Captions(Menu(*form, "File1")), QStringList{"&Esci"});

  const QMenu* intonazione = Menu(*form, "Intonazione1");
  EXPECT_EQ(Names(intonazione),
            (QStringList{"uomo1", "donnabambino1", "N6", "scale1", "intonascalemaggiori1", "intonascalemaggiori2", "N3",
                         "intonascaleMINORIMELODICHE1", "intonaarpeggiMAGGIORI1", "intonaarpeggiMAGGIORI2",
                         "intonaarpeggiMAGGIORI3", "N7", "Intonometro1"}));
  EXPECT_EQ(Captions(intonazione),
            (QStringList{"intona LA (uomo)", "intona LA (donna, bambino)", "-", "intona scale MAGGIORI",
                         "intona scale MINORI ARMONICHE", "intona scale MINORI MELODICHE", "-",
                         "intona arpeggi MAGGIORI", "intona arpeggi MINORI", "intona arpeggi SETTIMA DOMINATE",
                         "intona arpeggi SETTIMA DIMINUITA", "-", "Intono&metro (microfono)"}));
  EXPECT_TRUE(form->Item("N6")->isEnabled());
  EXPECT_FALSE(form->Item("N3")->isEnabled());
  // Item names do not follow the captions: DO2 is DO# major, RE6 the dominant seventh.
  EXPECT_EQ(Names(Menu(*form, "scale1")),
            (QStringList{"DO1", "DO2", "RE1", "REMIb1", "MI1", "FA1", "FASOLb1", "SOL1", "SOLLAb1", "LA1", "LASIb1", "SI1"}));
  EXPECT_EQ(Captions(Menu(*form, "intonaarpeggiMAGGIORI3"))[1], QString::fromUtf8("DO#° (REb°)"));
  EXPECT_EQ(form->Item("RE6")->text(), "RE7");
  EXPECT_EQ(form->Item("RE7")->text(), QString::fromUtf8("RE°"));

  EXPECT_EQ(Captions(Menu(*form, "RiconosciTONALITA1")),
            (QStringList{"riconosci: TONALITA' (maggiori)", "riconosci: TONALITA' (minori)", "riconosci: TONALITA' (tutte)"}));
  EXPECT_EQ(Names(Menu(*form, "Esercizi1")),
            (QStringList{"DOMInotenaturali1", "DODOnotenaturali1", "DODOnotecromatiche1", "N4", "DOMInotenaturali2",
                         "DODOnotenaturali2", "DODOnotecromatiche2"}));

  EXPECT_EQ(Names(Menu(*form, "MIDI1")), QStringList{"MIDIOut1"});
  EXPECT_EQ(Captions(Menu(*form, "N1")), (QStringList{"&Aiuto", "?"}));
  EXPECT_EQ(Names(Menu(*form, "N1")), (QStringList{"Aiuto1", "Author1"}));
}

// Each menu as one table of item names and captions, in menu order.
TEST_F(StartupTest, TheSoundsAndDrillMenusHoldTheirItemsInOrder) {
  auto table = [](const QMenu* menu) {
    QStringList rows;
    for (const QAction* action : menu->actions()) {
      rows << action->objectName() + "=" + (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return rows;
  };
  EXPECT_EQ(table(Menu(*form, "Suoni1")),
            (QStringList{"Pianoforte1=&Pianoforte", "Archi1=&Archi", "Organo1=&Organo",
                         "ChiesaOrgano1=Chiesa Or&gano", "Coro1=&Coro", "Flauto1=&Flauto", "Tromba1=&Tromba",
                         "Sax1=&Sax", "Chitarra1=Chi&tarra", "Vibrafono1=Vi&brafono", "Fisarmonica1=&Fisarmonica",
                         "Violino1=&Violino", "SinthPad1=Sinth &Pad", "SynthLead1=Synth &Lead",
                         "Utente1=&Inserisci numero"}));
  // The fourth caption ends in two blanks.
  EXPECT_EQ(table(Menu(*form, "Esercizi1")),
            (QStringList{"DOMInotenaturali1=riconosci: DO->&MI (note naturali)",
                         "DODOnotenaturali1=riconosci: DO->&DO^ (note naturali)",
                         "DODOnotecromatiche1=riconosci: DO->DO^ (note &cromatiche)", "N4=-",
                         "DOMInotenaturali2=&intona: DO->MI (note naturali)  ",
                         "DODOnotenaturali2=i&ntona: DO->DO^ (note naturali)",
                         "DODOnotecromatiche2=in&tona: DO->DO^ (note cromatiche)"}));
}

TEST_F(StartupTest, ChoosingAnotherDeviceClosesThenOpensItAndSendsNoProgram) {
  ClearMidi();
  QAction* second = form->MIDIOut1->actions()[1];
  second->trigger();
  auto events = devices_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::Close);
  EXPECT_EQ(events[0].device, 0u);
  EXPECT_EQ(events[1].kind, Kind::Open);
  EXPECT_EQ(events[1].device, 1u);
  EXPECT_FALSE(form->MIDIOut1->actions()[0]->isChecked());
  EXPECT_TRUE(second->isChecked());
  EXPECT_EQ(form->MidiOutDeviceIndex, 1u);
  EXPECT_TRUE(form->Item("Pianoforte1")->isChecked());

  // The marked item again: closed and reopened, still marked.
  ClearMidi();
  second->trigger();
  events = devices_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::Close);
  EXPECT_EQ(events[1].kind, Kind::Open);
  EXPECT_EQ(events[1].device, 1u);
  EXPECT_TRUE(second->isChecked());
  EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(StartupTest, ADeviceThatWillNotOpenKeepsTheMarkAndStaysSilent) {
  devices_.FailOpen(1);
  form->MIDIOut1->actions()[1]->trigger();
  EXPECT_EQ(dialogs.messages, QStringList{"MIDI-OUT error!"});
  EXPECT_TRUE(form->MIDIOut1->actions()[1]->isChecked());
  EXPECT_FALSE(form->MIDIOut1->actions()[0]->isChecked());
  ClearMidi();
  form->uomo1Click(nullptr);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(dialogs.messages.size(), 1);
}

// Device 0, the built-in synthesiser, opens before its SoundFont has loaded;
// when none loads after all, the news comes from the loading thread. The open
// has failed then, and says so as a failed open does, once, on the UI thread;
// a device chosen before the news arrives is left alone.
TEST_F(StartupTest, ADeviceThatCannotSoundAfterOpeningSaysSoOnceAndGoesSilent) {
  ClearMidi();
  devices_.FailAfterOpening(0);
  EXPECT_TRUE(dialogs.messages.isEmpty()) << "the message is the UI thread's, shown from its event loop";
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogs.messages, QStringList{"MIDI-OUT error!"});
  ASSERT_FALSE(devices_.Events().empty());
  EXPECT_EQ(devices_.Events().back().kind, Kind::Close);
  EXPECT_FALSE(form->MidiOutHandle.IsOpen());
  EXPECT_TRUE(form->MIDIOut1->actions()[0]->isChecked());

  // Everything goes on silently, with no further message.
  ClearMidi();
  form->uomo1Click(nullptr);
  form->FormKeyDown(Qt::Key_C);
  EXPECT_EQ(Display(), "DO");
  form->FormKeyUp(Qt::Key_C);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(dialogs.messages.size(), 1);
  // Chosen again, it fails to open, as any device that cannot sound.
  form->MIDIOut1->actions()[0]->trigger();
  EXPECT_EQ(dialogs.messages.size(), 2);

}

TEST_F(StartupTest, NewsThatADeviceLeftBehindCannotSoundSaysNothing) {
  devices_.FailAfterOpening(0);
  // The user chose another device before the news reached the UI thread.
  form->MIDIOut1->actions()[1]->trigger();
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_TRUE(form->MidiOutHandle.IsOpen());
}

TEST_F(StartupTest, AClickedDeviceIsFoundByNameWhenTheListChanged) {
  // A port appeared in front of the external one since start-up.
  devices_.SetNames({"Sintetizzatore interno", "Nuova porta", "Porta esterna"});
  ClearMidi();
  form->MIDIOut1->actions()[1]->trigger();
  const auto events = devices_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, Kind::Open);
  EXPECT_EQ(events[1].device, 2u);

  // Then it vanished: the click fails like any open.
  devices_.SetNames({"Sintetizzatore interno"});
  form->MIDIOut1->actions()[1]->trigger();
  EXPECT_EQ(dialogs.messages, QStringList{"MIDI-OUT error!"});
  EXPECT_TRUE(form->MIDIOut1->actions()[1]->isChecked());
}

TEST_F(StartupTest, EveryWayOutClosesThePortOnceAndEnds) {
  for (const char* way : {"button", "menu", "escape"}) {
    SCOPED_TRACE(way);
    form.reset();
    terminations = 0;
    // Exit pumps, closes the port, pumps again and ends: each step seen with the port's state.
    QStringList steps;
    auto step = [&](const char* what) {
      steps << QString::fromLatin1(what) + (form->MidiOutHandle.IsOpen() ? ", port open" : ", port closed");
    };
    form = std::make_unique<TForm1>(devices_, dialogs, [&] {
      step("end");
      ++terminations;
    });
    ClearMidi();
    time.on_pump = [&] {
      step("pump");
      return false;
    };
    if (std::string(way) == "button") form->SpeedButton1->click();
    if (std::string(way) == "menu") Click("Esci1");
    if (std::string(way) == "escape") QTest::keyClick(form.get(), Qt::Key_Escape);
    time.on_pump = nullptr;
    EXPECT_EQ(steps, (QStringList{"pump, port open", "pump, port closed", "end, port closed"}));
    const auto events = devices_.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Close);
    EXPECT_EQ(terminations, 1);
  }
}

TEST_F(StartupTest, TheTitleBarCloseEndsWithoutTheExitSteps) {
  form->show();
  ClearMidi();
  form->close();
  EXPECT_TRUE(devices_.Events().empty());  // the port stays open
  EXPECT_EQ(terminations, 0);
}

TEST_F(StartupTest, ExitDuringADrillClosesThePortAndLaterSendsAreSilent) {
  form->SpeedButton4->click();
  ASSERT_TRUE(form->HTimer1.Enabled());
  form->SpeedButton1->click();
  ClearMidi();
  form->HTimer1Timer(&form->HTimer1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(terminations, 1);
}

}  // namespace
}  // namespace virello::testing
