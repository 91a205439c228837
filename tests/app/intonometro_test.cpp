// SPDX-License-Identifier: GPL-3.0-or-later
// The Intonometro on the real main window, virtual time and the recording MIDI
// backend, with a microphone of the test's own that hands the window what a
// singer would make the tracker read: the window's display, the verdicts on a
// sing drill's notes, the program's own notes left out, the tally per run; the
// steps of scales and of the reference LA sung along with headphones, how far
// and which way each went (on screen and in words), and the trace's grid,
// names and targets.
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "Intonometro.h"
#include "form_fixture.h"
#include "pitch.h"

namespace virello::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const QString kNoVoice = QString::fromUtf8("\u2014");

class TestMicrophone;

// What the test knows of the microphone the window opened.
struct MicrophoneLog {
  MicrophoneListener* listener = nullptr;
  TestMicrophone* open = nullptr;
  int opened = 0;
};

class TestMicrophone final : public Microphone {
 public:
  explicit TestMicrophone(MicrophoneLog& log) : log_(log) { log_.open = this; }
  ~TestMicrophone() override { log_.open = nullptr; }

 private:
  MicrophoneLog& log_;
};

class IntonometroTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form->Random.Seed(7);
    form->OpenMicrophone = [this](MicrophoneListener& listener) -> std::unique_ptr<Microphone> {
      if (!microphone_available) return nullptr;
      mic.listener = &listener;
      ++mic.opened;
      return std::make_unique<TestMicrophone>(mic);
    };
  }

  Intonometro* OpenWindow() {
    Click("Intonometro1");
    return form->IntonometroWindow();
  }

  // `duration` of a voice at `frequency` (0: none), as the tracker reads it
  // every 5 ms, handed over in 10 ms pieces.
  void Sing(double frequency, milliseconds duration) {
    Sing([frequency](milliseconds) { return frequency; }, duration);
  }
  // The same with a voice whose frequency moves: `frequency(t)` from t = 0.
  void Sing(const std::function<double(milliseconds)>& frequency, milliseconds duration) {
    ASSERT_NE(mic.open, nullptr);
    for (milliseconds t = 0ms; t < duration;) {
      std::vector<PitchReading> readings;
      for (int i = 0; i < 2; ++i) {
        time.Advance(5ms);
        t += 5ms;
        readings.push_back({Time().Now(), frequency(t)});
      }
      mic.listener->Heard(readings);
    }
    QCoreApplication::sendPostedEvents();
  }

  // One period of the sing drill, as its timer runs it.
  void Tick() {
    form->HTimer2Timer(&form->HTimer2);
    QCoreApplication::sendPostedEvents();
  }
  int AskedNote() const { return Data1Of(form->Drill.CurrentNoteMessage); }
  // The asked note `cents` off, `octaves` up or down.
  double Asked(double cents, int octaves = 0) const { return NoteFrequency(AskedNote() + 12 * octaves + cents / 100); }

  void StartSingDrill() {
    Click("DODOnotecromatiche2");
    form->SpeedButton4->click();
    QCoreApplication::sendPostedEvents();
  }

  // The throttled redraw of the pitch comes within 25 ms of real time.
  static void LetTheDisplayCatchUp() { QTest::qWait(40); }

  // While the program holds a note, the singer sings it `cents(note)` off and
  // `octaves` away: the readings of the whole wait are handed over as the wait
  // begins (their times are those of the wait), as the live window would take them.
  // `echo`: what the microphone's canceller says of each reading.
  void SingAlong(std::function<double(int)> cents, int octaves = 0, Echo echo = Echo::Unknown) {
    devices_.on_send = [this](ShortMessage m) {
      if (IsNoteOn(m)) held_ = Data1Of(m);
    };
    time.on_sleep = [this, cents = std::move(cents), octaves, echo](milliseconds wait) {
      std::vector<PitchReading> readings;
      for (milliseconds t = 5ms; t <= wait; t += 5ms) {
        readings.push_back({Time().Now() + t, NoteFrequency(held_ + 12 * octaves + cents(held_) / 100), echo});
      }
      if (mic.open) mic.listener->Heard(readings);
    };
  }

  // The rows under the trace: each one's names with their verdicts, what is
  // shown under each name, the words a screen reader says of each step, and
  // the row's tally.
  struct Row {
    QStringList names;
    QStringList verdicts;
    QStringList cents;
    QStringList words;
    QString tally;
  };
  static std::vector<Row> Rows(Intonometro* window) {
    std::vector<Row> rows;
    for (QWidget* widget : window->Passi->findChildren<QWidget*>(QStringLiteral("RigaPassi"))) {
      Row row;
      for (QLabel* name : widget->findChildren<QLabel*>(QStringLiteral("Passo"))) {
        row.names << name->text();
        row.verdicts << name->property("verdict").toString();
        row.words << name->accessibleDescription();
        EXPECT_EQ(name->toolTip(), name->accessibleDescription()) << name->text().toStdString();
      }
      for (QLabel* cents : widget->findChildren<QLabel*>(QStringLiteral("Scarto"))) {
        row.cents << cents->text();
        EXPECT_EQ(cents->toolTip(), cents->accessibleDescription()) << cents->text().toStdString();
      }
      row.tally = widget->findChild<QLabel*>(QStringLiteral("Esito"))->text();
      rows.push_back(row);
    }
    return rows;
  }

  MicrophoneLog mic;
  bool microphone_available = true;
  int held_ = 0;
};

TEST_F(IntonometroTest, OpensBesideTheMainWindowAndListensUntilClosed) {
  form->show();
  // The test screen is 800 pixels wide: room on the right of the main window.
  form->move(0, 0);
  Intonometro* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Intonometro");
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isModal());
  EXPECT_GT(window->x(), form->frameGeometry().right());
  EXPECT_EQ(mic.opened, 1);
  EXPECT_NE(mic.open, nullptr);
  EXPECT_EQ(window->Nota->text(), kNoVoice);
  EXPECT_TRUE(window->Stato->text().isEmpty());

  // Chosen again: the same window, the same microphone.
  EXPECT_EQ(OpenWindow(), window);
  EXPECT_EQ(mic.opened, 1);

  window->close();
  EXPECT_EQ(mic.open, nullptr) << "the microphone outlived its window";
  EXPECT_FALSE(window->Listening());

  OpenWindow();
  EXPECT_EQ(mic.opened, 2);
  EXPECT_NE(mic.open, nullptr);
}

// A singer looks for the note in the Intonometro's window: the piano keys
// play there as in the main window, a note held there ends when the window
// loses the keyboard, and Escape closes that window alone.
TEST_F(IntonometroTest, ThePianoKeysPlayInItsWindowAndEscapeClosesOnlyIt) {
  Intonometro* window = OpenWindow();
  auto send = [&](QEvent::Type type, Qt::Key key) {
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
  };
  for (const auto& [key, note] : {std::pair{Qt::Key_C, 60}, std::pair{Qt::Key_Comma, 69}, std::pair{Qt::Key_Minus, 72}}) {
    SCOPED_TRACE(note);
    ClearMidi();
    send(QEvent::KeyPress, key);
    send(QEvent::KeyRelease, key);
    EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(note, 100), NoteOff(note)}));
  }
  ClearMidi();
  send(QEvent::KeyPress, Qt::Key_C);
  QEvent deactivated(QEvent::WindowDeactivate);
  QApplication::sendEvent(window, &deactivated);
  EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(60, 100), NoteOff(60)}));

  ClearMidi();
  send(QEvent::KeyPress, Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(mic.open, nullptr);
  EXPECT_EQ(terminations, 0) << "Escape in the Intonometro ended the program";
  EXPECT_TRUE(Sent().empty());
}

TEST_F(IntonometroTest, ShowsTheNoteItsCentsAndItsFrequency) {
  Intonometro* window = OpenWindow();
  const struct {
    double frequency;
    const char* name;
    const char* cents;
    const char* hz;
    double bar;
  } cases[] = {
      {440.0, "LA", "0 cent", "440.0 Hz", 0.0},
      {440.0 * std::exp2(12 / 1200.0), "LA", "+12 cent", "443.1 Hz", 12.0},
      {NoteFrequency(52 - 0.30), "MI", "\u221230 cent", "162.0 Hz", -30.0},
      {NoteFrequency(90 + 0.49), "FA#", "+49 cent", "1522.5 Hz", 49.0},
      {NoteFrequency(68), "SOL#", "0 cent", "415.3 Hz", 0.0},
  };
  for (const auto& c : cases) {
    // A new note shows at once, damped or not, and never a note between.
    Sing(c.frequency, 60ms);
    LetTheDisplayCatchUp();
    EXPECT_EQ(window->Nota->text(), c.name) << c.frequency << " Hz, 60 ms in";
    // Longer than the readout's damping: the note before is gone from it.
    Sing(c.frequency, 240ms);
    LetTheDisplayCatchUp();
    EXPECT_EQ(window->Nota->text(), c.name) << c.frequency;
    EXPECT_EQ(window->Cent->text(), QString::fromUtf8(c.cents)) << c.frequency;
    EXPECT_EQ(window->Frequenza->text(), c.hz) << c.frequency;
    ASSERT_TRUE(window->Barra->Cents());
    EXPECT_NEAR(*window->Barra->Cents(), c.bar, 0.5);
  }
  // A breath between two readings keeps the name; a voice that stopped does not.
  Sing(0, 50ms);
  EXPECT_EQ(window->Nota->text(), "SOL#");
  Sing(0, 100ms);
  LetTheDisplayCatchUp();
  EXPECT_EQ(window->Nota->text(), kNoVoice);
  EXPECT_TRUE(window->Cent->text().isEmpty());
  EXPECT_TRUE(window->Frequenza->text().isEmpty());
  EXPECT_FALSE(window->Barra->Cents());
}

// The darkest ink of a widget as drawn, from 0 (black) to 255.
int DarkestInk(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int darkest = 255;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
  }
  return darkest;
}

// The real microphone hands its readings over on a thread of its own while the
// window goes on with its events: here the two run at once.
TEST_F(IntonometroTest, ReadingsFromTheMicrophonesOwnThreadReachTheReadout) {
  Intonometro* window = OpenWindow();
  ASSERT_NE(mic.open, nullptr);
  std::vector<std::vector<PitchReading>> pieces;
  const auto start = Time().Now();
  for (milliseconds t = 5ms; t <= 300ms; t += 10ms) {
    pieces.push_back({{start + t, 440.0}, {start + t + 5ms, 440.0}});
  }
  std::atomic<bool> done = false;
  std::thread microphone([&] {
    for (const std::vector<PitchReading>& piece : pieces) mic.listener->Heard(piece);
    done = true;
  });
  while (!done) QCoreApplication::processEvents();
  microphone.join();
  time.Advance(300ms);
  QCoreApplication::sendPostedEvents();
  LetTheDisplayCatchUp();
  EXPECT_EQ(window->Nota->text(), "LA");
  EXPECT_EQ(window->Frequenza->text(), "440.0 Hz");
}

TEST_F(IntonometroTest, WithoutAVoiceTheReadoutIsQuiet) {
  Intonometro* window = OpenWindow();
  EXPECT_EQ(window->Nota->text(), kNoVoice);
  EXPECT_GT(DarkestInk(window->Nota), 160) << "the dash without a voice reads as a black bar";
  Sing(440, 300ms);
  LetTheDisplayCatchUp();
  EXPECT_LT(DarkestInk(window->Nota), 60) << "the name sung is not drawn dark";
  Sing(0, 200ms);
  LetTheDisplayCatchUp();
  EXPECT_GT(DarkestInk(window->Nota), 160);
}

// A singer's vibrato swings ±35 cents five and a half times a second: the
// readout shows its centre, one name and one colour for the whole note, where
// the raw readings cross both the ±25-cent band and the next note's border.
TEST_F(IntonometroTest, AVibratoNoteReadsAsOneNameAndOneColour) {
  Intonometro* window = OpenWindow();
  const struct {
    int note;
    double centre;  // cents
    const char* name;
    bool in_tune;
  } notes[] = {
      {69, 0, "LA", true},
      {64, 20, "MI", true},
      {55, -20, "SOL", true},
      {62, 40, "RE", false},
  };
  for (const auto& n : notes) {
    SCOPED_TRACE(n.name);
    auto vibrato = [&](milliseconds t) {
      const double swing = 35.0 * std::sin(2 * M_PI * 5.5 * std::chrono::duration<double>(t).count());
      return NoteFrequency(n.note + (n.centre + swing) / 100);
    };
    Sing(0, 300ms);
    // The first 200 ms fill the readout; then it is read every 40 ms for 2 s.
    Sing(vibrato, 200ms);
    std::set<QString> names;
    std::set<QRgb> colours;
    double lowest = 1e9, highest = -1e9;
    for (milliseconds t = 200ms; t < 1400ms; t += 40ms) {
      Sing([&](milliseconds since) { return vibrato(t + since); }, 40ms);
      LetTheDisplayCatchUp();
      names.insert(window->Nota->text());
      colours.insert(window->Barra->Colour().rgb());
      ASSERT_TRUE(window->Barra->Cents());
      lowest = std::min(lowest, *window->Barra->Cents());
      highest = std::max(highest, *window->Barra->Cents());
    }
    EXPECT_EQ(names, std::set<QString>{QString::fromLatin1(n.name)});
    EXPECT_EQ(colours.size(), 1u) << "the colour flickers";
    // The centre, not a swing: the readings stay within a few cents of it.
    EXPECT_GT(lowest, n.centre - 10);
    EXPECT_LT(highest, n.centre + 10);
    const bool green = window->Barra->Colour().green() > window->Barra->Colour().red();
    EXPECT_EQ(green, n.in_tune);
  }
}

TEST_F(IntonometroTest, JudgesEachNoteOfASingDrillAndCountsTheRun) {
  Intonometro* window = OpenWindow();
  StartSingDrill();
  Tick();  // the first name: nothing sung yet, nothing to judge
  EXPECT_TRUE(window->Giudizio->text().isEmpty());
  // How each note is sung over its silent time, and what the window says when
  // its comparison note sounds.
  const struct {
    double cents;
    int octaves;
    milliseconds sung;
    const char* verdict;
  } notes[] = {
      {0, 0, 2000ms, "intonato"},
      {-22, 0, 2000ms, "intonato"},
      {24, -1, 2000ms, "intonato"},  // in another octave: a man singing a woman's note
      {-38, 0, 2000ms, "calante"},
      {41, 1, 2000ms, "crescente"},
      {300, 0, 2000ms, "nota sbagliata"},
      {-100, 0, 2000ms, "nota sbagliata"},
      {600, 0, 2000ms, "nota sbagliata"},  // a tritone never averages out to the note
      {0, 0, 0ms, "\u2014"},               // nothing sung
      {0, 0, 30ms, "\u2014"},              // too short to judge
  };
  int judged = 0, in_tune = 0;
  for (const auto& n : notes) {
    ASSERT_FALSE(window->Obiettivo->text().isEmpty());
    EXPECT_FALSE(window->Obiettivo->text().contains('^'));
    // The singer takes a breath after reading the name.
    Sing(0, 400ms);
    Sing(Asked(n.cents, n.octaves), n.sung);
    Tick();
    ++judged;
    if (QString::fromUtf8(n.verdict) == "intonato") ++in_tune;
    EXPECT_EQ(window->Giudizio->text(), QString::fromUtf8(n.verdict)) << n.cents << " cents, " << n.octaves << " octaves";
    EXPECT_EQ(window->Conteggio->text(), QStringLiteral("%1/%2 intonate").arg(in_tune).arg(judged));
  }

  // The tally starts again with the next run.
  form->SpeedButton5->click();
  EXPECT_TRUE(window->Obiettivo->text().isEmpty());
  form->SpeedButton4->click();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window->Conteggio->text().isEmpty());
  Tick();
  Sing(Asked(5), 1500ms);
  Tick();
  EXPECT_EQ(window->Giudizio->text(), "intonato");
  EXPECT_EQ(window->Conteggio->text(), "1/1 intonate");
}

TEST_F(IntonometroTest, TheProgramsOwnNotesAreNotTheSinger) {
  Intonometro* window = OpenWindow();
  StartSingDrill();
  Tick();
  Tick();  // "—": the first name went unsung
  // A key of the computer keyboard sounds a wrong note while the singer is
  // silent, then the singer sings in tune: the loudspeaker's note, its release
  // included, is left out.
  form->FormKeyDown('F');
  Sing(NoteFrequency(AskedNote() + 6), 600ms);
  form->FormKeyUp('F');
  Sing(NoteFrequency(AskedNote() + 6), 200ms);
  Sing(Asked(3), 1000ms);
  Tick();
  EXPECT_EQ(window->Giudizio->text(), "intonato");

  // Only the loudspeaker was heard: nothing to judge.
  form->FormKeyDown('C');
  Sing(NoteFrequency(60), 2000ms);
  form->FormKeyUp('C');
  Tick();
  EXPECT_EQ(window->Giudizio->text(), QString::fromUtf8("\u2014"));
  EXPECT_EQ(window->Conteggio->text(), "1/3 intonate");
}

TEST_F(IntonometroTest, WithHeadphonesEveryStepOfAScaleSungAlongIsJudged) {
  Intonometro* window = OpenWindow();
  EXPECT_FALSE(window->Cuffie->isChecked());
  // MI sung 40 cents sharp, the rest in tune, a man's octave below.
  SingAlong([](int note) { return note == 64 ? 40.0 : 0.0; }, -1);

  // Without headphones the loudspeaker would be judged: no verdicts.
  Click("DO1");
  EXPECT_TRUE(Rows(window).empty());

  window->Cuffie->setChecked(true);
  Click("DO1");
  std::vector<Row> rows = Rows(window);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].names, (QStringList{"DO", "RE", "MI", "FA", "SOL", "LA", "SI", "DO^"}));
  EXPECT_EQ(rows[0].verdicts, (QStringList{"intonato", "intonato", "crescente", "intonato", "intonato", "intonato",
                                           "intonato", "intonato"}));
  EXPECT_EQ(rows[0].tally, "7/8 intonate");
  // The trace draws the steps of the last 8 seconds in the octave of the
  // voice, on a grid that holds them.
  const std::vector<std::pair<int, int>> targets = window->Traccia->TargetsShown();
  ASSERT_GE(targets.size(), 7u);
  EXPECT_EQ(targets.back(), std::pair(72, 60));
  for (const auto& [note, shown] : targets) EXPECT_EQ(shown, note - 12) << note;
  EXPECT_LE(window->Traccia->LowestNote(), 48);
  EXPECT_GE(window->Traccia->HighestNote(), 60);

  // A reference LA chosen at the third pump of a scale is judged on its own
  // row; the scale goes on with its own.
  SingAlong([](int note) { return note == 57 ? 8.0 : -30.0; });
  int pump = 0;
  time.on_pump = [&] {
    if (++pump != 3) return false;
    Click("uomo1");
    return true;
  };
  Click("RE1");
  rows = Rows(window);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].names.size(), 8);
  EXPECT_EQ(rows[0].verdicts, QStringList(8, "calante"));
  EXPECT_EQ(rows[0].tally, "0/8 intonate");
  EXPECT_TRUE(rows[1].names.isEmpty());
  EXPECT_EQ(rows[1].tally, "LA +8 cent intonato");

  // Kept until the next drill; at every opening the headphones are off again.
  StartSingDrill();
  EXPECT_TRUE(Rows(window).empty());
  form->SpeedButton5->click();
  window->close();
  OpenWindow();
  EXPECT_FALSE(window->Cuffie->isChecked());
}

// Which way and how far each step went, said without colour: under its name
// and, for the tooltip and screen readers, in words.
TEST_F(IntonometroTest, EachStepSaysWhichWayAndHowFarItWent) {
  Intonometro* window = OpenWindow();
  const QSize opened = window->size();
  window->Cuffie->setChecked(true);
  const std::map<int, double> sung = {{62, 3}, {64, 38}, {65, -24}, {69, -41}, {71, 120}};
  SingAlong([&](int note) { return sung.contains(note) ? sung.at(note) : 0.0; }, -1);
  Click("DO1");
  const std::vector<Row> rows = Rows(window);
  ASSERT_EQ(rows.size(), 1u);
  const QString minus = QString::fromUtf8("\u2212");
  EXPECT_EQ(rows[0].cents, (QStringList{"0", "+3", QString::fromUtf8("+38 \u2191"), minus + "24", "0",
                                        minus + QString::fromUtf8("41 \u2193"), QString::fromUtf8("+120 \u2191"),
                                        "0"}));
  EXPECT_EQ(rows[0].words, (QStringList{"DO intonato, 0 cent", "RE intonato, +3 cent", "MI crescente, +38 cent",
                                        "FA intonato, " + minus + "24 cent", "SOL intonato, 0 cent",
                                        "LA calante, " + minus + "41 cent", "SI nota sbagliata, +120 cent",
                                        "DO intonato, 0 cent"}));
  EXPECT_EQ(rows[0].tally, "5/8 intonate");

  // Readable at the window's opening size, on a screen with little room
  // beside the main window: the row fits the window as it opened, which need
  // not grow over the main window for it.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window->width(), opened.width());
  EXPECT_EQ(window->height(), opened.height());
  EXPECT_LE(window->Passi->minimumSizeHint().width(), window->width());

  // A step not sung says so, and a sing drill's note says its deviation too.
  SingAlong([](int note) { return note == 67 ? 0.0 : 30.0; });
  devices_.on_send = [this](ShortMessage m) {
    if (IsNoteOn(m)) held_ = Data1Of(m);
  };
  time.on_sleep = [this](milliseconds wait) {
    std::vector<PitchReading> readings;
    for (milliseconds t = 5ms; t <= wait; t += 5ms) {
      readings.push_back({Time().Now() + t, held_ == 67 ? 0.0 : NoteFrequency(held_ - 0.30)});
    }
    if (mic.open) mic.listener->Heard(readings);
  };
  Click("DO1");
  const Row scale = Rows(window).at(0);
  EXPECT_EQ(scale.cents.at(4), kNoVoice);
  EXPECT_EQ(scale.words.at(4), "SOL nessuna voce");
  EXPECT_EQ(scale.cents.at(0), minus + QString::fromUtf8("30 \u2193"));
  EXPECT_EQ(scale.words.at(0), "DO calante, " + minus + "30 cent");

  devices_.on_send = nullptr;
  time.on_sleep = nullptr;
  StartSingDrill();
  Tick();
  const QString asked = window->Obiettivo->text();
  Sing(Asked(44), 1500ms);
  Tick();
  EXPECT_EQ(window->Giudizio->text(), "crescente");
  EXPECT_EQ(window->GiudizioCent->text(), QString::fromUtf8("+44 \u2191"));
  EXPECT_EQ(window->Giudizio->accessibleDescription(), asked + " crescente, +44 cent");
  form->SpeedButton5->click();
}

// The grid's names never overlap, however small or large the window and
// however wide the range sung; at a large size every semitone has its name.
TEST_F(IntonometroTest, TheTracesNamesNeverOverlap) {
  Intonometro* window = OpenWindow();
  // Two octaves and more: a low voice, then a high one.
  Sing(NoteFrequency(47), 300ms);
  Sing(NoteFrequency(73), 300ms);
  VoiceTrace* trace = window->Traccia;
  const QSize sizes[] = {window->minimumSizeHint(), Intonometro::kOpeningSize, QSize(1600, 1200)};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(::testing::PrintToString(std::pair(size.width(), size.height())));
    window->resize(size);
    // A frame or two of the trace's own timer: it places its grid.
    QTest::qWait(100);
    ASSERT_LE(trace->LowestNote(), 47);
    ASSERT_GE(trace->HighestNote(), 73);
    const std::vector<VoiceTrace::Label> labels = trace->Labels();
    ASSERT_FALSE(labels.empty());
    std::set<int> named;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      named.insert(labels[i].note);
      EXPECT_TRUE(QRectF(trace->rect()).contains(labels[i].box)) << labels[i].note;
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(labels[i].box.intersects(labels[j].box)) << labels[i].note << " over " << labels[j].note;
      }
    }
    // Every DO inside is named, whatever the size.
    for (int note = trace->LowestNote() + 1; note < trace->HighestNote(); ++note) {
      if (note % 12 == 0) {
        EXPECT_TRUE(named.contains(note)) << note;
      }
    }
    if (size.height() >= 1000) {
      EXPECT_EQ(named.size(), static_cast<std::size_t>(trace->HighestNote() - trace->LowestNote() + 1));
    }
  }
}

// On loudspeakers, where the microphone's echo canceller takes the program's
// notes away, a scale sung along is judged as with headphones; where it has
// nothing to cancel with, or the echo will not go, one line says why the
// notes are not judged, until "Cuffie" is ticked.
TEST_F(IntonometroTest, OnLoudspeakersTheCancellerDecidesWhetherTheNotesAreJudged) {
  Intonometro* window = OpenWindow();
  const QString no_reference = QStringLiteral("Senza cuffie giudico solo tra le note");
  EXPECT_EQ(window->Eco->text(), no_reference);
  mic.listener->EchoChanged(EchoState::Cancelling);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window->Eco->text().isEmpty());
  SingAlong([](int note) { return note == 64 ? 40.0 : 0.0; }, 0, Echo::Cancelled);
  Click("DO1");
  std::vector<Row> rows = Rows(window);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].verdicts, (QStringList{"intonato", "intonato", "crescente", "intonato", "intonato", "intonato",
                                           "intonato", "intonato"}));

  // Readings it cannot vouch for are no verdict.
  SingAlong([](int) { return 0.0; }, 0, Echo::Residual);
  Click("DO1");
  rows = Rows(window);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tally, "0/8 intonate");
  EXPECT_EQ(rows[0].verdicts, QStringList(8, QString::fromUtf8("—")));

  mic.listener->EchoChanged(EchoState::Processed);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window->Eco->text(), QString::fromUtf8("Microfono già elaborato (o cuffie?): giudico solo tra le note"));
  Click("DO1");
  EXPECT_TRUE(Rows(window).empty());
  window->Cuffie->setChecked(true);
  EXPECT_TRUE(window->Eco->text().isEmpty());
  mic.listener->EchoChanged(EchoState::NoReference);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window->Eco->text().isEmpty());
  window->Cuffie->setChecked(false);
  EXPECT_EQ(window->Eco->text(), no_reference);
}

TEST_F(IntonometroTest, AKeyQuestionsHiddenArpeggioIsNeitherShownNorJudged) {
  Intonometro* window = OpenWindow();
  window->Cuffie->setChecked(true);
  SingAlong([](int) { return 0.0; });
  Click("riconosciTONALITAmaggiori1");
  const std::vector<Row> rows = Rows(window);
  ASSERT_EQ(rows.size(), 1u) << "only the reference LA";
  EXPECT_EQ(rows[0].tally, "LA 0 cent intonato");
}

TEST_F(IntonometroTest, SaysWhenThereIsNoMicrophone) {
  microphone_available = false;
  Intonometro* window = OpenWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Stato->text(), "Microfono non disponibile");
  EXPECT_EQ(window->Nota->text(), kNoVoice);
  // The program goes on as before.
  StartSingDrill();
  EXPECT_TRUE(form->HTimer2.Enabled());
  Tick();
  EXPECT_FALSE(Display().isEmpty());
  form->SpeedButton5->click();
}

TEST_F(IntonometroTest, AMicrophoneThatGoesAwayIsSaidSoAndListensAgainWhenBack) {
  Intonometro* window = OpenWindow();
  StartSingDrill();
  Tick();
  Sing(Asked(0), 500ms);
  mic.listener->Lost();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window->Stato->text(), "Microfono non disponibile");
  EXPECT_EQ(window->Nota->text(), kNoVoice);
  EXPECT_FALSE(window->Listening());
  // The microphone stays open, asking for its server again.
  EXPECT_NE(mic.open, nullptr);
  // The drill runs on; nothing is judged without a microphone.
  Tick();
  EXPECT_TRUE(window->Giudizio->text().isEmpty());
  // Its server back, it listens again with no click.
  mic.listener->Back();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window->Listening());
  EXPECT_TRUE(window->Stato->text().isEmpty());
  // Lost again and then closed and opened: a new microphone listens.
  mic.listener->Lost();
  QCoreApplication::sendPostedEvents();
  window->close();
  EXPECT_EQ(mic.open, nullptr);
  OpenWindow();
  EXPECT_NE(mic.open, nullptr);
  EXPECT_TRUE(window->Listening());
  EXPECT_TRUE(window->Stato->text().isEmpty());
  form->SpeedButton5->click();
}

}  // namespace
}  // namespace virello::testing
