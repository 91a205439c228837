// SPDX-License-Identifier: GPL-3.0-or-later
// The Intonometro on the real main window, virtual time and the recording MIDI
// backend, with a microphone of the test's own that hands the window what a
// singer would make the tracker read: the window's display, the verdicts on a
// sing drill's notes, the program's own notes left out, the tally per run; the
// steps of scales and of the reference LA sung along with headphones, and the
// trace's grid and targets.
#include <QApplication>
#include <QTest>
#include <chrono>
#include <cmath>
#include <functional>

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
    ASSERT_NE(mic.open, nullptr);
    for (milliseconds t = 0ms; t < duration; t += 10ms) {
      std::vector<PitchReading> readings;
      for (int i = 0; i < 2; ++i) {
        time.Advance(5ms);
        readings.push_back({Time().Now(), frequency});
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

  // The rows under the trace: each one's names with their verdicts, and its tally.
  struct Row {
    QStringList names;
    QStringList verdicts;
    QString tally;
  };
  static std::vector<Row> Rows(Intonometro* window) {
    std::vector<Row> rows;
    for (QWidget* widget : window->Passi->findChildren<QWidget*>(QStringLiteral("RigaPassi"))) {
      Row row;
      for (QLabel* name : widget->findChildren<QLabel*>(QStringLiteral("Passo"))) {
        row.names << name->text();
        row.verdicts << name->property("verdict").toString();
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
    Sing(c.frequency, 100ms);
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
