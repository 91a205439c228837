// SPDX-License-Identifier: GPL-3.0-or-later
// The six note drills: selection, start, stop, the slider and the ticks.
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "NoteDrills.h"
#include "form_fixture.h"

namespace virello::testing {
namespace {

class NoteDrillTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form->Random.Seed(7);
    ClearMidi();
  }
  // One period of the running drill, as its timer would run it, then the
  // display changes it handed over land at a pump.
  void Tick() {
    if (form->HTimer1.Enabled()) form->HTimer1Timer(&form->HTimer1);
    else form->HTimer2Timer(&form->HTimer2);
    QCoreApplication::sendPostedEvents();
  }
  // Starts the selected drill and forgets the reference LA it played.
  void StartDrill() {
    form->SpeedButton4->click();
    ClearMidi();
  }
  std::vector<ShortMessage> Notes() const { return Sent(); }
};

TEST_F(NoteDrillTest, StartRunsTheRecognizeDrillAfterATwoSecondLa) {
  const auto t0 = time.ElapsedMs();
  form->SpeedButton4->click();
  const auto events = devices_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, 0x7F4590u);
  EXPECT_EQ(events[1].message, 0x4590u);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(events[1].at - events[0].at).count(), 2000);
  EXPECT_EQ(time.ElapsedMs() - t0, 2000);
  EXPECT_EQ(Display(), "attendi...");
  EXPECT_TRUE(form->HTimer1.Enabled());
  EXPECT_FALSE(form->HTimer2.Enabled());
  EXPECT_FALSE(form->SpeedButton4->isEnabled());
  EXPECT_TRUE(form->SpeedButton5->isEnabled());
}

TEST_F(NoteDrillTest, ASingDrillStartsAfterAThreeSecondLa) {
  Click("DODOnotenaturali2");
  form->SpeedButton4->click();
  const auto events = devices_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(events[1].at - events[0].at).count(), 3000);
  EXPECT_EQ(Display(), "attendi...");
  EXPECT_FALSE(form->HTimer1.Enabled());
  EXPECT_TRUE(form->HTimer2.Enabled());
}

TEST_F(NoteDrillTest, RecognizeTicksRevealThenStrikeTheNextNoteHidden) {
  StartDrill();
  Tick();
  // The first tick has no note to end: one note-on, its name hidden.
  auto sent = Notes();
  ASSERT_EQ(sent.size(), 1u);
  const ShortMessage first = sent[0];
  EXPECT_TRUE(IsNoteOn(first));
  EXPECT_EQ(Data2Of(first), 127);
  EXPECT_TRUE(form->ProLabel1->isHidden());
  EXPECT_EQ(form->Drill.CurrentNoteMessage, first);
  const QString firstName = Display();

  // The next tick shows that name while the note still sounds, then ends it and strikes another.
  QString shownAtNoteOff;
  bool hiddenAtNoteOff = true;
  devices_.on_send = [&](ShortMessage m) {
    if (IsNoteOff(m)) {
      QCoreApplication::sendPostedEvents();
      shownAtNoteOff = Display();
      hiddenAtNoteOff = form->ProLabel1->isHidden();
    }
  };
  Tick();
  devices_.on_send = nullptr;
  EXPECT_EQ(shownAtNoteOff, firstName);
  EXPECT_FALSE(hiddenAtNoteOff);
  sent = Notes();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], first - kVelocity127);
  EXPECT_TRUE(IsNoteOn(sent[2]));
  EXPECT_TRUE(form->ProLabel1->isHidden());
}

TEST_F(NoteDrillTest, TheHiddenNameNeverShowsBeforeTheNextReveal) {
  StartDrill();
  Tick();
  Tick();
  // The name and the hiding are handed over together: after any pump the
  // display is hidden whenever it holds the new note's name.
  const QString name = Display();
  EXPECT_TRUE(form->ProLabel1->isHidden()) << name.toStdString();
}

TEST_F(NoteDrillTest, TheSameNoteTwiceIsEndedAndStruckAgain) {
  Click("DOMInotenaturali1");
  StartDrill();
  // Three candidates: a repeat comes soon.
  for (int i = 0; i < 40; ++i) Tick();
  const auto sent = Notes();
  bool repeated = false;
  for (std::size_t i = 2; i + 1 < sent.size(); i += 2) {
    ASSERT_EQ(sent[i - 1], sent[i - 2] - kVelocity127);  // every note-off ends the note before it
    if (sent[i] == sent[i - 2]) repeated = true;
  }
  EXPECT_TRUE(repeated);
}

TEST_F(NoteDrillTest, SingTicksShowTheNameAndSoundItOnePeriodLater) {
  Click("DODOnotenaturali2");
  StartDrill();
  Tick();
  // First run after start-up: nothing sounds, the first name to sing is shown.
  EXPECT_TRUE(Notes().empty());
  EXPECT_FALSE(form->ProLabel1->isHidden());
  const ShortMessage stored = form->Drill.CurrentNoteMessage;
  ASSERT_TRUE(IsNoteOn(stored));
  // The natural notes from DO to DO^, named as a singer reads them.
  const std::map<int, std::string> kNaturalNames = {{60, "DO"}, {62, "RE"}, {64, "MI"}, {65, "FA"}, {67, "SOL"},
                                                {69, "LA"}, {71, "SI"}, {72, "DO^"}};
  ASSERT_TRUE(kNaturalNames.contains(Data1Of(stored))) << "not a natural note: " << int(Data1Of(stored));
  // What is shown to be sung is the note that sounds one period later.
  EXPECT_EQ(Display().toStdString(), kNaturalNames.at(Data1Of(stored)));

  Tick();
  const auto sent = Notes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], stored);  // the comparison note
  EXPECT_EQ(sent[1], stored - kVelocity127);
  EXPECT_FALSE(form->ProLabel1->isHidden());
  // And the name shown now is the next note's, stored to sound at the next tick.
  ASSERT_TRUE(kNaturalNames.contains(Data1Of(form->Drill.CurrentNoteMessage)));
  EXPECT_EQ(Display().toStdString(), kNaturalNames.at(Data1Of(form->Drill.CurrentNoteMessage)));
}

// A device that keeps the sender a while (a port busy, a synthesiser's lock)
// delays the message it takes, not the rest of the tick: the comparison note
// still ends its pause after the tick itself.
TEST_F(NoteDrillTest, TheSingPauseCountsFromItsTickWhateverDelayedTheNoteBeforeIt) {
  Click("DODOnotenaturali2");
  StartDrill();
  Tick();
  const auto tick = time.Now();
  devices_.on_send = [&](ShortMessage m) {
    if (IsNoteOn(m)) time.Advance(std::chrono::milliseconds(7));
  };
  Tick();
  devices_.on_send = nullptr;
  const auto events = devices_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(IsNoteOff(events[1].message));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(events[1].at - tick).count(), 750'000);
}

TEST_F(NoteDrillTest, ALaterSingRunResendsTheStoredNoteOff) {
  Click("DODOnotenaturali2");
  StartDrill();
  Tick();
  Tick();
  form->SpeedButton5->click();
  const ShortMessage off = form->Drill.CurrentNoteMessage;
  ASSERT_TRUE(IsNoteOff(off));
  StartDrill();
  Tick();
  EXPECT_EQ(Notes(), std::vector<ShortMessage>{off});
}

TEST_F(NoteDrillTest, StopBeforeTheFirstTickSendsNothing) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    StartDrill();
    if (run == 1) {
      Tick();  // leaves a note for the stop to end
      form->SpeedButton5->click();
      StartDrill();
    }
    form->SpeedButton5->click();
    EXPECT_TRUE(Notes().empty());
    EXPECT_FALSE(form->HTimer1.Enabled());
    EXPECT_FALSE(form->HTimer2.Enabled());
    EXPECT_EQ(Display(), "?");
    EXPECT_TRUE(form->SpeedButton4->isEnabled());
    EXPECT_FALSE(form->SpeedButton5->isEnabled());
  }
}

TEST_F(NoteDrillTest, AStopDuringTheRecognizePauseEndsTheRevealedNote) {
  StartDrill();
  Tick();
  const ShortMessage sounding = form->Drill.CurrentNoteMessage;
  time.on_pause = [] { return true; };  // the stop arrives during the pause
  Tick();
  time.on_pause = nullptr;
  EXPECT_TRUE(Notes().size() == 1u);  // no new note chosen
  form->SpeedButton5->click();
  const auto sent = Notes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sounding - kVelocity127);
  EXPECT_EQ(Display(), "?");
}

TEST_F(NoteDrillTest, AStopDuringTheSingPauseSilencesTheComparisonNote) {
  Click("DODOnotecromatiche2");
  StartDrill();
  Tick();
  const ShortMessage stored = form->Drill.CurrentNoteMessage;
  const QString nameSung = Display();
  time.on_pause = [] { return true; };
  Tick();
  time.on_pause = nullptr;
  EXPECT_EQ(Display(), nameSung);  // no new name shown
  form->SpeedButton5->click();
  EXPECT_EQ(Notes(), (std::vector<ShortMessage>{stored, stored - kVelocity127}));
  EXPECT_EQ(Display(), "?");
}

TEST_F(NoteDrillTest, AStoppedRecognizeDrillLeavesTheDisplayHiddenUntilAnEntryOrTheSlider) {
  StartDrill();
  Tick();
  form->SpeedButton5->click();
  EXPECT_TRUE(form->ProLabel1->isHidden());
  EXPECT_EQ(Display(), "?");
  Click("DODOnotenaturali1");
  EXPECT_FALSE(form->ProLabel1->isHidden());

  StartDrill();
  Tick();
  form->SpeedButton5->click();
  ASSERT_TRUE(form->ProLabel1->isHidden());
  form->TrackBar1->setValue(4);
  EXPECT_FALSE(form->ProLabel1->isHidden());
}

TEST_F(NoteDrillTest, TheSliderStopsARunningDrillAndSetsTheNextPeriod) {
  StartDrill();
  Tick();
  form->TrackBar1->setValue(1);
  EXPECT_FALSE(form->SpeedButton5->isEnabled());
  EXPECT_FALSE(form->HTimer1.Enabled());
  EXPECT_EQ(form->HTimer1.Interval(), 1500u);
  EXPECT_EQ(form->HTimer2.Interval(), 1500u);
  EXPECT_EQ(Notes().size(), 2u);  // the drill note was ended
  for (int p = 1; p <= 5; ++p) {
    form->TrackBar1->setValue(p);
    EXPECT_EQ(form->HTimer1.Interval(), static_cast<std::uint32_t>(p * 1000 + 500));
  }
}

TEST_F(NoteDrillTest, AnEntryDuringADrillStopsItAndSelectsTheNewOne) {
  StartDrill();
  Tick();
  Click("DOMInotenaturali2");
  EXPECT_FALSE(form->SpeedButton5->isEnabled());
  EXPECT_FALSE(form->HTimer1.Enabled());
  EXPECT_EQ(Display(), "?");
  EXPECT_EQ(Title(), "intona: DO->MI (note naturali)");
  EXPECT_TRUE(form->Drill.SingDrillSelected);
  EXPECT_FALSE(form->Drill.RecognizeDrillSelected);
  EXPECT_EQ(form->Drill.NoteRangeCount, 3);
  EXPECT_EQ(Notes().size(), 2u);
}

TEST_F(NoteDrillTest, EachEntrySetsItsKindCountAndTitle) {
  const struct {
    const char* item;
    bool sing;
    int count;
    const char* title;
  } entries[] = {
      {"DOMInotenaturali1", false, 3, "riconosci: DO->MI (note naturali)"},
      {"DODOnotenaturali1", false, 8, "riconosci: DO->DO^ (note naturali)"},
      {"DODOnotecromatiche1", false, 13, "riconosci: DO->DO^ (note cromatiche)"},
      {"DOMInotenaturali2", true, 3, "intona: DO->MI (note naturali)"},
      {"DODOnotenaturali2", true, 8, "intona: DO->DO^ (note naturali)"},
      {"DODOnotecromatiche2", true, 13, "intona: DO->DO^ (note cromatiche)"},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.item);
    Click(e.item);
    EXPECT_EQ(form->Drill.SingDrillSelected, e.sing);
    EXPECT_EQ(form->Drill.RecognizeDrillSelected, !e.sing);
    EXPECT_EQ(form->Drill.NoteRangeCount, e.count);
    EXPECT_EQ(Title(), e.title);
    EXPECT_FALSE(form->SpeedButton5->isEnabled());  // choosing never starts
  }
  EXPECT_TRUE(Notes().empty());
}

TEST_F(NoteDrillTest, EachRangeDrawsOnlyItsNotesAndAllOfThem) {
  const struct {
    const char* item;
    std::set<int> notes;
  } ranges[] = {
      {"DOMInotenaturali1", {60, 62, 64}},
      {"DODOnotenaturali1", {60, 62, 64, 65, 67, 69, 71, 72}},
      {"DODOnotecromatiche1", {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72}},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.item);
    Click(r.item);
    StartDrill();
    std::set<int> heard;
    for (int i = 0; i < 300; ++i) {
      Tick();
      heard.insert(Data1Of(form->Drill.CurrentNoteMessage));
    }
    EXPECT_EQ(heard, r.notes);
    form->SpeedButton5->click();
  }
}

TEST_F(NoteDrillTest, NamesMatchTheirNotes) {
  Click("DODOnotecromatiche2");
  StartDrill();
  const std::map<int, QString> names = {{60, "DO"},  {61, "DO#"}, {62, "RE"},  {63, "RE#"}, {64, "MI"},
                                        {65, "FA"},  {66, "FA#"}, {67, "SOL"}, {68, "SOL#"}, {69, "LA"},
                                        {70, "LA#"}, {71, "SI"},  {72, "DO^"}};
  for (int i = 0; i < 60; ++i) {
    Tick();
    EXPECT_EQ(Display(), names.at(Data1Of(form->Drill.CurrentNoteMessage)));
  }
}

TEST_F(NoteDrillTest, ATimerThatCannotStartIsReportedAndStopStillWorks) {
  form->HTimer1.SetInterval(0);
  form->SpeedButton4->click();
  EXPECT_EQ(dialogs.errors, QStringList{"Unable to create a timer"});
  EXPECT_EQ(Display(), "attendi...");
  EXPECT_FALSE(form->HTimer1.Enabled());
  EXPECT_FALSE(form->SpeedButton4->isEnabled());
  EXPECT_TRUE(form->SpeedButton5->isEnabled());
  form->SpeedButton5->click();
  EXPECT_TRUE(form->SpeedButton4->isEnabled());
  EXPECT_EQ(Display(), "?");
}

// The drill with its real timer at a short period: the worker sends while the
// UI thread pumps, and the stop leaves nothing sounding.
TEST_F(NoteDrillTest, ARealTimerRunsTheDrillAndTheStopEndsItsLastNote) {
  for (const char* item : {"DODOnotecromatiche1", "DODOnotecromatiche2"}) {
    SCOPED_TRACE(item);
    Click(item);
    form->HTimer1.SetInterval(5);
    form->HTimer2.SetInterval(5);
    StartDrill();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    form->SpeedButton5->click();
    const auto sent = Notes();
    EXPECT_GT(sent.size(), 4u);
    std::set<int> sounding;
    for (ShortMessage m : sent) {
      if (IsNoteOn(m)) sounding.insert(Data1Of(m));
      if (IsNoteOff(m)) sounding.erase(Data1Of(m));
    }
    EXPECT_TRUE(sounding.empty());
    // Nothing more comes once the stop has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QCoreApplication::processEvents();
    EXPECT_EQ(Notes().size(), sent.size());
    EXPECT_EQ(Display(), "?");
    ClearMidi();
  }
}

// A command handled at the start's pump that stops the drill ends the start
// too, or a timer would run behind a disabled stop button.
TEST_F(NoteDrillTest, AStopHandledAtTheStartsPumpEndsTheStart) {
  const struct {
    const char* what;
    std::function<void(TForm1&)> command;
  } cases[] = {
      {"Ferma esercizio", [](TForm1& f) { f.SpeedButton5->click(); }},
      {"a drill entry", [](TForm1& f) { f.Item(QStringLiteral("DODOnotenaturali2"))->trigger(); }},
      {"the slider", [](TForm1& f) { f.TrackBar1->setValue(f.TrackBar1->value() == 1 ? 2 : 1); }},
      {"the reference LA", [](TForm1& f) { f.Item(QStringLiteral("uomo1"))->trigger(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeForm();
    for (const char* item : {"DODOnotenaturali1", "DODOnotenaturali2"}) {
      SCOPED_TRACE(item);
      Click(item);
      ClearMidi();
      time.on_pump = [&] {
        c.command(*form);
        return true;
      };
      form->SpeedButton4->click();
      time.on_pump = nullptr;
      EXPECT_FALSE(form->HTimer1.Enabled());
      EXPECT_FALSE(form->HTimer2.Enabled());
      EXPECT_TRUE(form->SpeedButton4->isEnabled());
      EXPECT_FALSE(form->SpeedButton5->isEnabled());
      // No starting LA either: the user stopped before it began.
      for (ShortMessage m : Sent()) EXPECT_NE(m, NoteOn(69, 127));
      // And the next start runs as usual.
      form->SpeedButton4->click();
      EXPECT_TRUE(form->HTimer1.Enabled() || form->HTimer2.Enabled());
      form->SpeedButton5->click();
    }
  }
}

// Clicks queued while the window was blocked can stop the drill and start a new
// one inside the first start's pump. The first start has been overtaken: only
// the second one's LA sounds and only its timer runs.
TEST_F(NoteDrillTest, AStartOvertakenByAStopAndANewStartAtItsPumpEnds) {
  const struct {
    const char* first;
    const char* second;  // chosen at the first start's pump, between the stop and the new start
    bool second_sings;
  } cases[] = {
      {"DODOnotenaturali1", "DODOnotenaturali1", false},
      {"DODOnotenaturali1", "DODOnotenaturali2", true},
      {"DODOnotenaturali2", "DODOnotenaturali1", false},
      {"DODOnotenaturali2", "DODOnotenaturali2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    MakeForm();
    Click(c.first);
    ClearMidi();
    time.on_pump = [&] {
      form->SpeedButton5->click();
      Click(c.second);
      form->SpeedButton4->click();
      return true;
    };
    form->SpeedButton4->click();
    time.on_pump = nullptr;
    EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(69, 127), NoteOff(69)}));
    EXPECT_EQ(form->HTimer1.Enabled(), !c.second_sings);
    EXPECT_EQ(form->HTimer2.Enabled(), c.second_sings);
    EXPECT_TRUE(form->SpeedButton5->isEnabled());
    EXPECT_FALSE(form->SpeedButton4->isEnabled());
    form->SpeedButton5->click();
  }
}

TEST_F(NoteDrillTest, AStartHandledAtAnEntrysStopDoesNotRunOnUnderTheNewSettings) {
  StartDrill();
  time.on_pump = [&] {
    form->SpeedButton4->click();  // queued before the entry's stop could land
    return true;
  };
  Click("DOMInotenaturali2");
  time.on_pump = nullptr;
  EXPECT_FALSE(form->HTimer1.Enabled());
  EXPECT_FALSE(form->HTimer2.Enabled());
  EXPECT_FALSE(form->SpeedButton5->isEnabled());
  EXPECT_EQ(form->Drill.NoteRangeCount, 3);
}

// A main window whose every display hand-over runs `hand_over` first.
class SlowHandOver final : public DrillView {
 public:
  explicit SlowHandOver(std::function<void()> hand_over) : hand_over_(std::move(hand_over)) {}
  void SetNoteCaption(const QString&) override {}
  void SetNoteVisible(bool) override {}
  QString TitleCaption() const override { return {}; }
  void SetTitleCaption(const QString&) override {}
  void SetTitleVisible(bool) override {}
  void SetStartEnabled(bool) override {}
  void SetStopEnabled(bool) override {}
  bool StopEnabled() const override { return false; }
  void SetSliderVisible(bool) override {}
  void PostNoteDisplay(std::optional<QString>, std::optional<bool>) override { hand_over_(); }

 private:
  std::function<void()> hand_over_;
};

// Handing a display change to the UI thread wakes that thread, and on a busy
// core without real-time priority the tick's thread can then wait a whole
// slice for the core. Whatever the hand-over costs the worker, each drill's
// tick note leaves on its grid: the recognise drill's new note 750 ms after
// its tick, the sing drill's comparison note at the tick.
TEST_F(NoteDrillTest, ASlowDisplayHandOverDelaysNoTicksNote) {
  const struct {
    bool sing;
    std::chrono::milliseconds note_after_tick;
  } drills[] = {{false, std::chrono::milliseconds(750)}, {true, std::chrono::milliseconds(0)}};
  for (const auto& d : drills) {
    SCOPED_TRACE(d.sing ? "sing" : "recognise");
    SlowHandOver view([this] { time.Advance(std::chrono::milliseconds(4)); });
    MidiOutPort port(devices_);
    ASSERT_TRUE(port.Open(1, "Porta esterna"));
    DrillState state;
    state.NoteRangeCount = 8;
    state.SingDrillSelected = d.sing;
    state.RecognizeDrillSelected = !d.sing;
    DrillRandom random;
    random.Seed(3);
    THiResTimer recognise_timer, sing_timer;
    NoteDrills drills(view, port, state, random, recognise_timer, sing_timer);
    auto tick = [&] { d.sing ? drills.SingTick(&sing_timer) : drills.RecognizeTick(&recognise_timer); };
    tick();  // leaves a note for the next tick to end (or to compare)
    ClearMidi();
    const auto at = time.Now();
    tick();
    std::vector<RecordingDevices::Event> ons;
    for (const auto& e : devices_.Events()) {
      if (e.kind == RecordingDevices::Kind::Send && IsNoteOn(e.message)) ons.push_back(e);
    }
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(ons[0].at - at),
              std::chrono::duration_cast<std::chrono::microseconds>(d.note_after_tick));
    port.Close();
    ClearMidi();
  }
}

// On the real clock and the real timer: a tick whose handler starts late (here
// the made-up call after a tick whose last hand-over kept its worker past the
// next deadline; under load, a worker waiting for a core) still strikes its
// note 750 ms after its deadline, on the drill's grid.
TEST(NoteDrillRealTime, ALateHandlerStillStrikesTheNoteOnTheGrid) {
  using namespace std::chrono_literals;
  RecordingDevices devices;
  MidiOutPort port(devices);
  ASSERT_TRUE(port.Open(0, "Recorder"));
  std::atomic<int> hand_overs{0};
  // The second hand-over of the first tick comes after its note: it holds the
  // worker 300 ms, past the next deadline at 800 ms.
  SlowHandOver view([&] {
    if (++hand_overs == 2) std::this_thread::sleep_for(300ms);
  });
  DrillState state;
  state.NoteRangeCount = 8;
  state.RecognizeDrillSelected = true;
  DrillRandom random;
  random.Seed(3);
  THiResTimer recognise_timer, sing_timer;
  NoteDrills drills(view, port, state, random, recognise_timer, sing_timer);
  recognise_timer.SetInterval(800);
  recognise_timer.SetOnTimer([&](THiResTimer* sender) { drills.RecognizeTick(sender); });
  recognise_timer.SetEnabled(true);
  std::vector<TimeSeam::Clock::time_point> ons;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (ons.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
    ons.clear();
    for (const auto& e : devices.Events()) {
      if (e.kind == RecordingDevices::Kind::Send && IsNoteOn(e.message)) ons.push_back(e.at);
    }
  }
  recognise_timer.SetEnabled(false);
  port.Close();
  ASSERT_EQ(ons.size(), 2u);
  // Counted from the made-up call's start, the pause would put it 250 ms off.
  EXPECT_LT(std::chrono::abs(ons[1] - ons[0] - 800ms), 100ms);
}

}  // namespace
}  // namespace virello::testing
