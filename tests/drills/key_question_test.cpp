// The key recognition questions: one question per click, about eleven seconds.
#include <set>

#include "catalogue.h"
#include "form_fixture.h"

namespace virello::testing {
namespace {

class KeyQuestionTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form->Random.Seed(11);
    ClearMidi();
  }
  // The notes of the arpeggio a question played (everything after the reference LA).
  std::vector<int> ArpeggioNotes() const {
    std::vector<int> notes;
    const auto sent = Sent();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (IsNoteOn(sent[i]) && i >= 2) notes.push_back(Data1Of(sent[i]));
    }
    return notes;
  }
};

// The notes of the arpeggio that asks for `key`, as its own menu item plays them.
std::vector<int> NotesOf(const KeyAnswer& key) {
  const GuidedKey arpeggio{key.triad == Triad::Major ? GuidedKind::MajorTriad : GuidedKind::MinorTriad, key.tonic};
  std::vector<int> notes;
  for (const GuidedNote& n : GuidedEntryOfItem(ItemCarrying(arpeggio)).notes) notes.push_back(n.note);
  return notes;
}

QString AnswerFor(const std::vector<int>& played) {
  for (const KeyAnswer& k : kKeyAnswers) {
    if (NotesOf(k) == played) return QString::fromUtf8(k.answer);
  }
  return {};
}

TEST_F(KeyQuestionTest, AsksWithTheNamesHiddenAndShowsTheKeyAfterElevenSeconds) {
  // Watch the window at every note: the LA with its texts, the arpeggio hidden.
  std::vector<std::pair<bool, bool>> visibleAtNoteOn;  // display, title
  QStringList titles;
  devices_.on_send = [&](ShortMessage m) {
    if (!IsNoteOn(m)) return;
    visibleAtNoteOn.emplace_back(!form->ProLabel1->isHidden(), !form->Panel2->isHidden());
    titles << Title();
  };
  bool sliderHidden = false;
  bool startDisabled = false;
  time.on_pump = [&] {
    sliderHidden = form->TrackBar1->isHidden();
    startDisabled = !form->SpeedButton4->isEnabled();
    return true;
  };
  const auto t0 = time.ElapsedMs();
  Click("riconosciTONALITAmaggiori1");
  devices_.on_send = nullptr;

  EXPECT_TRUE(sliderHidden);
  EXPECT_TRUE(startDisabled);
  EXPECT_EQ(time.ElapsedMs() - t0, 3000 + 1000 + 4 * 1000 + 3000);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[0], NoteOn(69, 127));
  EXPECT_EQ(sent[1], NoteOff(69));
  ASSERT_EQ(visibleAtNoteOn.size(), 5u);
  EXPECT_EQ(visibleAtNoteOn[0], std::make_pair(true, true));
  EXPECT_EQ(titles[0], "intonare LA");
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(visibleAtNoteOn[i], std::make_pair(false, false));

  // The answer is the key whose arpeggio sounded.
  const QString answer = AnswerFor(ArpeggioNotes());
  ASSERT_FALSE(answer.isEmpty());
  EXPECT_EQ(Display(), answer);
  EXPECT_FALSE(form->ProLabel1->isHidden());
  EXPECT_FALSE(form->Panel2->isHidden());
  EXPECT_FALSE(form->TrackBar1->isHidden());
  EXPECT_TRUE(form->SpeedButton4->isEnabled());
  EXPECT_FALSE(form->SpeedButton5->isEnabled());
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
}

TEST_F(KeyQuestionTest, EachQuestionDrawsFromItsOwnKeys) {
  const struct {
    const char* item;
    std::set<int> expected;
  } questions[] = {
      {"riconosciTONALITAmaggiori1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"riconosciTONALITAminori1", {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
      {"riconosciTONALITAtutte1", {}},
  };
  for (const auto& q : questions) {
    SCOPED_TRACE(q.item);
    std::set<int> drawn;
    for (int i = 0; i < 400; ++i) {
      ClearMidi();
      Click(q.item);
      const QString answer = Display();
      for (int k = 0; k < 24; ++k) {
        if (answer == QString::fromUtf8(kKeyAnswers[k].answer)) {
          drawn.insert(k);
          EXPECT_EQ(ArpeggioNotes(), NotesOf(kKeyAnswers[k]));
        }
      }
    }
    std::set<int> expected = q.expected;
    if (expected.empty()) {
      for (int k = 0; k < 24; ++k) expected.insert(k);
    }
    EXPECT_EQ(drawn, expected);
  }
}

TEST_F(KeyQuestionTest, ARunningDrillIsStoppedForGood) {
  form->SpeedButton4->click();
  form->HTimer1Timer(&form->HTimer1);
  const ShortMessage drillNote = form->Drill.CurrentNoteMessage;
  ClearMidi();
  Click("riconosciTONALITAminori1");
  const auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], drillNote - kVelocity127);  // silenced before the LA
  EXPECT_FALSE(form->HTimer1.Enabled());
  EXPECT_FALSE(form->SpeedButton5->isEnabled());
  EXPECT_TRUE(form->SpeedButton4->isEnabled());
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
  EXPECT_TRUE(form->Drill.RecognizeDrillSelected);
}

TEST_F(KeyQuestionTest, AHiddenDisplayComesBackOnlyWithTheAnswer) {
  form->ProLabel1->hide();
  bool shownDuringLa = true;
  devices_.on_send = [&](ShortMessage m) {
    if (m == NoteOn(69, 127)) shownDuringLa = !form->ProLabel1->isHidden();
  };
  Click("riconosciTONALITAtutte1");
  devices_.on_send = nullptr;
  EXPECT_FALSE(shownDuringLa);
  EXPECT_FALSE(form->ProLabel1->isHidden());
}

TEST_F(KeyQuestionTest, TheTitlePanelCarriesEachStageTitle) {
  QStringList titlesAtWaits;
  time.on_sleep = [&](std::chrono::milliseconds wait) {
    titlesAtWaits << QString::number(wait.count()) + " " + Title();
  };
  Click("riconosciTONALITAtutte1");
  time.on_sleep = nullptr;
  ASSERT_EQ(titlesAtWaits.size(), 7);
  EXPECT_EQ(titlesAtWaits[0], "3000 intonare LA");
  EXPECT_EQ(titlesAtWaits[1], "1000 riconosci: TONALITA'");
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(titlesAtWaits[i].startsWith("1000 intonare arpeggio di ")) << i;
  EXPECT_EQ(titlesAtWaits[6], "3000 riconosci: TONALITA'");
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
}

}  // namespace
}  // namespace virello::testing
