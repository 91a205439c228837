// SPDX-License-Identifier: GPL-3.0-or-later
// The judge of sung notes alone, on made-up readings and times: the verdict
// from the median of a note's voiced readings, the readings it leaves out, the
// tally of a run; and the steps of a playback sung along, on virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "IntonationJudge.h"
#include "pitch.h"
#include "virtual_time.h"

namespace virello::testing {
namespace {

using namespace std::chrono_literals;
using TimePoint = IntonationJudge::TimePoint;

const TimePoint kStart(10s);

// `count` readings 5 ms apart, the first ending at `from`.
void Hear(IntonationJudge& judge, TimePoint from, int count, double frequency) {
  for (int i = 0; i < count; ++i) judge.Heard({from + i * 5ms, frequency});
}

TEST(IntonationJudge, TheMedianOfTheVoicedReadingsGivesTheVerdict) {
  const struct {
    std::vector<double> cents;  // one run of 20 readings each, from the asked note (LA, 69)
    Verdict verdict;
  } cases[] = {
      {{0}, Verdict::InTune},
      {{24.5}, Verdict::InTune},
      {{-24.5}, Verdict::InTune},
      {{25.5}, Verdict::Sharp},
      {{-25.5}, Verdict::Flat},
      {{-49.5}, Verdict::Flat},
      {{50.5}, Verdict::WrongNote},
      {{1200 + 10}, Verdict::InTune},    // an octave up
      {{-2400 - 40}, Verdict::Flat},     // two octaves down
      {{700}, Verdict::WrongNote},       // a fifth
      {{600}, Verdict::WrongNote},       // a tritone, either way round
      {{-600, 600}, Verdict::WrongNote},
      {{0, 0, 80}, Verdict::InTune},     // a slide into the note counts less than the note
      {{-40, 30, 35}, Verdict::Sharp},
      {{}, Verdict::Nothing},
  };
  for (const auto& c : cases) {
    IntonationJudge judge(nullptr);
    judge.RunStarted();
    judge.NameShown(69, "LA", kStart);
    TimePoint at = kStart + 500ms;
    for (double cents : c.cents) {
      Hear(judge, at, 20, NoteFrequency(69 + cents / 100));
      at += 100ms;
    }
    Hear(judge, at, 20, 0.0);  // breath: no voice, no weight
    EXPECT_EQ(judge.ComparisonSounds(at + 200ms), c.verdict) << ::testing::PrintToString(c.cents);
  }
}

TEST(IntonationJudge, LeavesOutWhatCameBeforeTheNameAndWhileTheProgramSounded) {
  // The program sounds from 1.0 s to 1.5 s after the name.
  IntonationJudge judge([](TimePoint from, TimePoint to) { return from <= kStart + 1500ms && kStart + 1000ms <= to; });
  judge.NameShown(60, "DO^", kStart);
  EXPECT_EQ(judge.Target(), "DO");
  Hear(judge, kStart - 170ms, 40, NoteFrequency(61));  // windows reaching back before the name
  Hear(judge, kStart + 950ms, 100, NoteFrequency(66));  // the loudspeaker, its release and echo
  Hear(judge, kStart + 400ms, 30, NoteFrequency(60.1));  // the singer, before the program's note
  EXPECT_EQ(judge.ComparisonSounds(kStart + 2s), Verdict::InTune);
  // Too few readings are no verdict.
  judge.NameShown(62, "RE", kStart + 3s);
  Hear(judge, kStart + 3500ms, static_cast<int>(IntonationJudge::kFewestReadings) - 1, NoteFrequency(62));
  EXPECT_EQ(judge.ComparisonSounds(kStart + 4s), Verdict::Nothing);
}

TEST(IntonationJudge, WithHeadphonesWhatIsHeardDuringTheProgramsNotesCounts) {
  for (const bool headphones : {false, true}) {
    // The program sounds all along: the drill's comparison note, a playback.
    IntonationJudge judge([](TimePoint, TimePoint) { return true; });
    judge.SetHeadphones(headphones);
    judge.NameShown(64, "MI", kStart);
    Hear(judge, kStart + 400ms, 100, NoteFrequency(64.1));
    EXPECT_EQ(judge.ComparisonSounds(kStart + 2s), headphones ? Verdict::InTune : Verdict::Nothing) << headphones;
  }
}

TEST(IntonationJudge, CountsTheRunAndStartsAgainWithTheNext) {
  IntonationJudge judge(nullptr);
  judge.RunStarted();
  // No name shown yet: the comparison note of an earlier run judges nothing.
  EXPECT_EQ(judge.ComparisonSounds(kStart), std::nullopt);
  const double sung[] = {0, 40, 5, 300};
  TimePoint at = kStart;
  for (double cents : sung) {
    judge.NameShown(64, "MI", at);
    Hear(judge, at + 400ms, 40, NoteFrequency(64 + cents / 100));
    at += 2s;
    judge.ComparisonSounds(at);
  }
  EXPECT_EQ(judge.InTune(), 2);
  EXPECT_EQ(judge.Judged(), 4);
  // A stop forgets the note awaited; a new run, the tally.
  judge.NameShown(64, "MI", at);
  judge.Stopped();
  EXPECT_EQ(judge.ComparisonSounds(at + 1s), std::nullopt);
  EXPECT_EQ(judge.Judged(), 4);
  judge.RunStarted();
  EXPECT_EQ(judge.Judged(), 0);
  EXPECT_EQ(judge.InTune(), 0);
}

// How one step of a playback is sung: `cents` off its note, `octaves` away,
// after a scoop from 80 cents below in the step's first 180 ms; only the scoop
// when `silent`.
struct SungStep {
  const char* name;
  int note;
  double cents = 0;
  int octaves = 0;
  bool silent = false;
  // With the echo canceller: the share of the readings it does not vouch for
  // (the rest it does); without, no reading says.
  std::optional<double> doubted = std::nullopt;
  Echo doubted_as = Echo::Residual;
  // What the doubted readings read, cents off the note, where they are not
  // the voice (what is left of the piano); the voice's pitch otherwise.
  std::optional<double> doubted_reads = std::nullopt;
};

// The steps of a playback on virtual time as the guided floor tells them: the
// note-on, one second of the singer's readings (5 ms apart, handed over as
// they come), the note-off, then the pump before the next step, where the
// singer already moves on.
void SingAlong(PlaybackJudge& judge, VirtualTime& time, std::span<const SungStep> steps) {
  for (const SungStep& step : steps) {
    judge.StepSounds(step.note, step.name, Time().Now());
    int count = 0;
    for (auto t = 5ms; t <= 1000ms; t += 5ms) {
      time.Advance(5ms);
      const bool scoop = t <= 180ms;
      const double pitch = step.note + 12 * step.octaves + (scoop ? -0.8 : step.cents / 100);
      Echo echo = Echo::Unknown;
      if (step.doubted) echo = (count++ % 10) < *step.doubted * 10 ? step.doubted_as : Echo::Cancelled;
      const bool piano = step.doubted_reads && echo == step.doubted_as && !scoop;
      judge.Heard({Time().Now(), step.silent && !scoop ? 0.0 : NoteFrequency(piano ? step.note + *step.doubted_reads / 100 : pitch), echo});
    }
    judge.StepEnded(Time().Now());
    for (int i = 0; i < 4; ++i) {
      time.Advance(5ms);
      judge.Heard({Time().Now(), NoteFrequency(step.note + 5)});
    }
  }
}

// Each step's verdict; nothing for a step not graded.
using Verdicts = std::vector<std::optional<Verdict>>;
Verdicts VerdictsOf(const PlaybackJudge::Playback& playback) {
  Verdicts verdicts;
  for (const auto& step : playback.steps) {
    verdicts.push_back(step.grade ? std::optional(step.grade->verdict) : std::nullopt);
  }
  return verdicts;
}

TEST(PlaybackJudge, GradesEachStepOfAScaleSungAlongAfterItsAttack) {
  VirtualTime time;
  const SungStep scale[] = {
      {"DO", 60},
      {"RE", 62, -10},
      {"MI", 64, 40},  // sharp
      {"FA", 65, 0, -1},  // an octave low, as a man sings a woman's scale
      {"SOL", 67, 0, 0, true},  // only begun
      {"LA", 69, 20, -1},
      {"SI", 71, -24},
      {"DO^", 72, 700},  // a fifth off
  };
  PlaybackJudge judge;
  judge.SetHeadphones(true);
  judge.PlaybackStarted(false);
  ASSERT_NE(judge.Running(), nullptr);
  SingAlong(judge, time, scale);
  judge.PlaybackEnded();
  EXPECT_EQ(judge.Running(), nullptr);
  ASSERT_EQ(judge.Playbacks().size(), 1u);
  const PlaybackJudge::Playback& playback = judge.Playbacks().front();
  EXPECT_TRUE(playback.ended);
  EXPECT_EQ(VerdictsOf(playback), (Verdicts{Verdict::InTune, Verdict::InTune, Verdict::Sharp, Verdict::InTune,
                                               Verdict::Nothing, Verdict::InTune, Verdict::InTune, Verdict::WrongNote}));
  EXPECT_EQ(playback.InTune(), 5);
  EXPECT_EQ(judge.Graded(), 8u);
  EXPECT_NEAR(playback.steps[2].grade->cents, 40, 0.5);
  EXPECT_NEAR(playback.steps[1].grade->cents, -10, 0.5);

  // The reference LA, three seconds: one verdict and its median.
  judge.PlaybackStarted(true);
  judge.StepSounds(57, "LA", Time().Now());
  for (auto t = 5ms; t <= 3000ms; t += 5ms) {
    time.Advance(5ms);
    judge.Heard({Time().Now(), NoteFrequency(t <= 180ms ? 56 : 57.08)});
  }
  judge.StepEnded(Time().Now());
  judge.PlaybackEnded();
  ASSERT_EQ(judge.Playbacks().size(), 1u) << "an earlier playback outlived the next one";
  const auto& la = judge.Playbacks().front();
  EXPECT_TRUE(la.reference);
  ASSERT_TRUE(la.steps.front().grade);
  EXPECT_EQ(la.steps.front().grade->verdict, Verdict::InTune);
  EXPECT_NEAR(la.steps.front().grade->cents, 8, 0.5);
}

TEST(PlaybackJudge, WithoutHeadphonesAPlaybackGetsNoVerdicts) {
  VirtualTime time;
  const SungStep steps[] = {{"DO", 60}, {"MI", 64, 40}, {"SOL", 67}};
  PlaybackJudge judge;
  judge.PlaybackStarted(false);
  SingAlong(judge, time, steps);
  judge.PlaybackEnded();
  ASSERT_EQ(judge.Playbacks().size(), 1u);
  EXPECT_FALSE(judge.Playbacks().front().judged);
  EXPECT_EQ(VerdictsOf(judge.Playbacks().front()), Verdicts(3));
  EXPECT_EQ(judge.Graded(), 0u);
}

// Without headphones, where the echo canceller takes the program's sound
// away, a playback is judged from what it vouches for; a step it vouches for
// less than half of, or a reading it cannot say of (it stopped cancelling),
// is no guess: "—".
TEST(PlaybackJudge, WhereTheCancellerVouchesAPlaybackIsJudgedWithoutHeadphones) {
  VirtualTime time;
  const SungStep steps[] = {
      {"DO", 60, 0, 0, false, 0.0},
      {"MI", 64, 40, 0, false, 0.3},
      // More doubted than vouched, but the doubted readings are the same
      // voice (the other side of its vibrato, where the doubt came): all count.
      {"SOL", 67, 30, 0, false, 0.6},
      {"LA", 69, 0, 0, false, 1.0},
      {"SI", 71},
      // A reference that heard nothing while the step's note sounded is not believed.
      {"DO^", 72, 0, 0, false, 1.0, Echo::Quiet},
      // The doubted readings are the piano's, on its note, under a voice 35
      // cents sharp: with fewer vouched readings, "—"; with more, the vouched
      // alone, and the piano's pull on them none.
      {"RE", 62, 35, 0, false, 0.6, Echo::Residual, 0.0},
      {"FA", 65, 35, 0, false, 0.3, Echo::Residual, 0.0},
      // The same voice, but too little of it vouched for.
      {"LA", 69, 30, 0, false, 0.8},
  };
  PlaybackJudge judge;
  judge.SetCancelling(true);
  judge.PlaybackStarted(false);
  SingAlong(judge, time, steps);
  judge.PlaybackEnded();
  ASSERT_EQ(judge.Playbacks().size(), 1u);
  EXPECT_TRUE(judge.Playbacks().front().judged);
  EXPECT_EQ(VerdictsOf(judge.Playbacks().front()),
            (Verdicts{Verdict::InTune, Verdict::Sharp, Verdict::Sharp, Verdict::Nothing, Verdict::Nothing,
                      Verdict::Nothing, Verdict::Nothing, Verdict::Sharp, Verdict::Nothing}));
  EXPECT_NEAR(judge.Playbacks().front().steps[7].grade->cents, 35, 0.5);
  // Once it cancels no more, the next playback is not judged.
  judge.SetCancelling(false);
  judge.PlaybackStarted(false);
  EXPECT_FALSE(judge.Playbacks().back().judged);
}

TEST(IntonationJudge, TheCancellersWordDecidesWhatIsLeftOut) {
  const struct {
    bool headphones;
    Echo echo;
    bool program_sounded;
    bool left_out;
  } cases[] = {
      {false, Echo::Cancelled, true, false},  // the program's note taken away
      {false, Echo::Residual, false, true},   // still in the room's tail
      {false, Echo::Unknown, true, true},     // no canceller: today's rule
      {false, Echo::Unknown, false, false},
      {false, Echo::Quiet, false, false},     // the reference and the notes agree: silence
      {false, Echo::Quiet, true, true},       // they do not: the reference is not believed
      {true, Echo::Residual, true, false},    // headphones: no echo at all
  };
  for (const auto& c : cases) {
    IntonationJudge judge([&](TimePoint, TimePoint) { return c.program_sounded; });
    judge.SetHeadphones(c.headphones);
    EXPECT_EQ(judge.LeftOut({kStart, 440.0, c.echo}), c.left_out)
        << c.headphones << " " << static_cast<int>(c.echo) << " " << c.program_sounded;
  }
}

TEST(PlaybackJudge, APlaybackChosenAtAPumpIsJudgedAsItsOwn) {
  VirtualTime time;
  const SungStep outer_before[] = {{"DO", 60}, {"MI", 64, -40}};
  const SungStep nested[] = {{"LA", 69}, {"DO#", 73}, {"MI", 76, 30}};
  const SungStep outer_after[] = {{"SOL", 67}};
  PlaybackJudge judge;
  judge.SetHeadphones(true);
  judge.PlaybackStarted(false);
  SingAlong(judge, time, outer_before);
  judge.PlaybackStarted(false);
  SingAlong(judge, time, nested);
  judge.PlaybackEnded();
  ASSERT_NE(judge.Running(), nullptr);
  EXPECT_EQ(judge.Running()->steps.size(), 2u);
  SingAlong(judge, time, outer_after);
  judge.PlaybackEnded();
  ASSERT_EQ(judge.Playbacks().size(), 2u);
  EXPECT_EQ(VerdictsOf(judge.Playbacks()[0]), (Verdicts{Verdict::InTune, Verdict::Flat, Verdict::InTune}));
  EXPECT_EQ(VerdictsOf(judge.Playbacks()[1]), (Verdicts{Verdict::InTune, Verdict::InTune, Verdict::Sharp}));
  // The next playback starts afresh; a drill started, or a closed window, forgets them all.
  judge.PlaybackStarted(false);
  EXPECT_EQ(judge.Playbacks().size(), 1u);
  judge.Forget();
  EXPECT_TRUE(judge.Playbacks().empty());
  EXPECT_EQ(judge.Running(), nullptr);
  judge.StepSounds(60, "DO", Time().Now());  // told of a step with none running: nothing
  judge.PlaybackEnded();
  EXPECT_TRUE(judge.Playbacks().empty());
}

}  // namespace
}  // namespace virello::testing
