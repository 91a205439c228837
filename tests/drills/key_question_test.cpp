// SPDX-License-Identifier: GPL-3.0-or-later
// The key recognition questions: one question per click, about eleven seconds.
#include <QRegularExpression>
#include <optional>
#include <set>

#include "catalogue.h"
#include "form_fixture.h"

namespace virello::testing {
namespace {

// Puts the three key questions to the form through its menu items and checks the MIDI they send,
// the texts they show and the waits they make. A click returns only once its question has run to
// the end, so whatever happens in between is seen through hooks on sending, pumping and sleeping.
// Afterwards the sent notes, less the reference LA, are looked up in the catalogue, and the
// arpeggio found there gives the key that the displayed answer must name. The note lookup counts
// on a MIDI log cleared just before the click.
class KeyQuestionTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // A fixed seed draws the same keys on every run, so a failure can be repeated.
    form->Random.Seed(11);
    ClearMidi();
  }
  // The notes of the arpeggio a question played (everything after the reference LA).
  std::vector<int> ArpeggioNotes() const {
    std::vector<int> notes;
    const auto sent = Sent();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // Indexes 0 and 1 are the LA's note-on and note-off, so this holds only when the log starts
      // with the question.
      if (IsNoteOn(sent[i]) && i >= 2) notes.push_back(Data1Of(sent[i]));
    }
    return notes;
  }
};

// The arpeggio of the catalogue (major or minor triad) whose notes sounded.
const GuidedEntry* ArpeggioPlayed(const std::vector<int>& played) {
  for (GuidedKind kind : {GuidedKind::MajorTriad, GuidedKind::MinorTriad}) {
    for (const GuidedEntry& entry : GuidedEntries(kind)) {
      std::vector<int> notes;
      for (const GuidedNote& n : entry.notes) notes.push_back(n.note);
      // Whole sequences are compared, so the same notes in another order or octave do not match.
      // The pointer is used after the loop, so the catalogue's entries must outlive it.
      if (notes == played) return &entry;
    }
  }
  return nullptr;
}

// A key as a text names it: its note names ("DO", or "REb" and "DO#") and
// whether it is major.
struct NamedKey {
  // As a set, "DO#(REb)" and "REb(DO#)" name the same key.
  std::set<QString> names;
  bool major;
  bool operator==(const NamedKey&) const = default;
};

std::optional<NamedKey> KeyNamed(QString text, const QStringList& major, const QStringList& minor) {
  std::optional<bool> is_major;
  for (const QString& kind : major) {
    if (text.endsWith(kind)) is_major = true, text.chop(kind.size());
  }
  for (const QString& kind : minor) {
    // The test is whether a mode was found at all, not which one, so a text already taken as major
    // is never cut again.
    if (!is_major && text.endsWith(kind)) is_major = false, text.chop(kind.size());
  }
  if (!is_major) return std::nullopt;
  NamedKey key{{}, *is_major};
  // "DO#(REb) maggiore" has lost its ending by now; "DO#(REb)" splits into "DO#" and "REb", and
  // the empty piece after the closing bracket is dropped.
  for (const QString& name : text.trimmed().split(QRegularExpression(QStringLiteral("[()]")), Qt::SkipEmptyParts)) {
    key.names.insert(name);
  }
  return key;
}

// The answer names the key of the arpeggio that sounded, as that arpeggio's
// title ("intonare arpeggio di DO#(REb) maggiore") names it.
void ExpectAnswerNamesTheArpeggiosKey(const QString& answer, const GuidedEntry& arpeggio) {
  const QString prefix = QStringLiteral("intonare arpeggio di ");
  const QString title = QString::fromUtf8(arpeggio.title);
  ASSERT_TRUE(title.startsWith(prefix)) << title.toStdString();
  const auto from_title = KeyNamed(title.mid(prefix.size()), {QStringLiteral(" maggiore")}, {QStringLiteral(" minore")});
  // These endings have no leading space, unlike the title's; the trim in KeyNamed removes one if
  // it is there.
  const auto from_answer = KeyNamed(answer, {QStringLiteral("maggiore"), QStringLiteral("magg.")},
                                    {QStringLiteral("minore"), QStringLiteral("min.")});
  ASSERT_TRUE(from_title && from_answer) << title.toStdString() << " / " << answer.toStdString();
  EXPECT_EQ(*from_answer, *from_title) << "the answer \"" << answer.toStdString() << "\" after "
                                       << title.toStdString();
}

TEST_F(KeyQuestionTest, AsksWithTheNamesHiddenAndShowsTheKeyAfterElevenSeconds) {
  // Watch the window at every note: the LA with its texts, the arpeggio hidden.
  std::vector<std::pair<bool, bool>> visibleAtNoteOn;  // display, title
  QStringList titles;
  devices_.on_send = [&](ShortMessage m) {
    if (!IsNoteOn(m)) return;
    // isHidden tells a widget's own state, whereas isVisible would also be false whenever its
    // window is not shown.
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
  // The LA, the pause, four arpeggio notes and the answer: 11000 ms in all.
  EXPECT_EQ(time.ElapsedMs() - t0, 3000 + 1000 + 4 * 1000 + 3000);
  const auto sent = Sent();
  // Two messages for the LA and two for each of the four arpeggio notes.
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[0], NoteOn(69, 127));
  EXPECT_EQ(sent[1], NoteOff(69));
  ASSERT_EQ(visibleAtNoteOn.size(), 5u);
  EXPECT_EQ(visibleAtNoteOn[0], std::make_pair(true, true));
  EXPECT_EQ(titles[0], "intonare LA");
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(visibleAtNoteOn[i], std::make_pair(false, false));

  // The answer is the key whose arpeggio sounded.
  const GuidedEntry* arpeggio = ArpeggioPlayed(ArpeggioNotes());
  ASSERT_NE(arpeggio, nullptr);
  ExpectAnswerNamesTheArpeggiosKey(Display(), *arpeggio);
  EXPECT_FALSE(form->ProLabel1->isHidden());
  EXPECT_FALSE(form->Panel2->isHidden());
  EXPECT_FALSE(form->TrackBar1->isHidden());
  EXPECT_TRUE(form->SpeedButton4->isEnabled());
  EXPECT_FALSE(form->SpeedButton5->isEnabled());
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
}

// Each question plays only the arpeggios of its own keys and reaches all of
// them; every answer names the key whose arpeggio sounded, all 24 answers
// among them.
TEST_F(KeyQuestionTest, EachQuestionDrawsFromItsOwnKeysAndNamesTheKeyThatSounded) {
  auto items = [](std::initializer_list<GuidedKind> kinds) {
    std::set<std::string> names;
    for (GuidedKind kind : kinds) {
      for (const GuidedEntry& entry : GuidedEntries(kind)) names.insert(entry.title);
    }
    return names;
  };
  const struct {
    const char* item;
    std::set<std::string> arpeggios;
  } questions[] = {
      {"riconosciTONALITAmaggiori1", items({GuidedKind::MajorTriad})},
      {"riconosciTONALITAminori1", items({GuidedKind::MinorTriad})},
      {"riconosciTONALITAtutte1", items({GuidedKind::MajorTriad, GuidedKind::MinorTriad})},
  };
  std::set<QString> answers;
  for (const auto& q : questions) {
    SCOPED_TRACE(q.item);
    std::set<std::string> played;
    // If 24 keys are drawn evenly, 400 draws miss a given one with a chance of (23/24)^400, about
    // 4 in 100 million.
    for (int i = 0; i < 400; ++i) {
      // Without this, the notes of earlier questions would be read as part of this arpeggio.
      ClearMidi();
      Click(q.item);
      const GuidedEntry* arpeggio = ArpeggioPlayed(ArpeggioNotes());
      ASSERT_NE(arpeggio, nullptr) << "the notes played are no major or minor arpeggio";
      played.insert(arpeggio->title);
      ExpectAnswerNamesTheArpeggiosKey(Display(), *arpeggio);
      answers.insert(Display());
    }
    // Equal sets rule out both a foreign key and one never drawn.
    EXPECT_EQ(played, q.arpeggios);
  }
  // The set spans all three questions, so a key spelled differently by the mixed question would
  // push the count past 24.
  EXPECT_EQ(answers.size(), 24u);
}

TEST_F(KeyQuestionTest, ARunningDrillIsStoppedForGood) {
  form->SpeedButton4->click();
  // Runs one timer period by hand, so that a drill note is sounding when the question is clicked.
  form->HTimer1Timer(&form->HTimer1);
  const ShortMessage drillNote = form->Drill.CurrentNoteMessage;
  ClearMidi();
  Click("riconosciTONALITAminori1");
  const auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  // The subtraction clears the velocity byte: 0x7F4590 would become 0x4590, a note-on at velocity
  // 0, which MIDI takes as a note-off.
  EXPECT_EQ(sent[0], drillNote - kVelocity127);  // silenced before the LA
  EXPECT_FALSE(form->HTimer1.Enabled());
  EXPECT_FALSE(form->SpeedButton5->isEnabled());
  EXPECT_TRUE(form->SpeedButton4->isEnabled());
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
  EXPECT_TRUE(form->Drill.RecognizeDrillSelected);
}

TEST_F(KeyQuestionTest, AHiddenDisplayComesBackOnlyWithTheAnswer) {
  form->ProLabel1->hide();
  // Starts as true so that the test fails if the LA is never sent.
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
  // One wait each for the LA, the pause and the answer, and four for the arpeggio; the indexing
  // below needs all seven.
  ASSERT_EQ(titlesAtWaits.size(), 7);
  EXPECT_EQ(titlesAtWaits[0], "3000 intonare LA");
  EXPECT_EQ(titlesAtWaits[1], "1000 riconosci: TONALITA'");
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(titlesAtWaits[i].startsWith("1000 intonare arpeggio di ")) << i;
  EXPECT_EQ(titlesAtWaits[6], "3000 riconosci: TONALITA'");
  EXPECT_EQ(Title(), "riconosci: DO->DO^ (note naturali)");
}

}  // namespace
}  // namespace virello::testing
