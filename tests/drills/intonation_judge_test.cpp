// SPDX-License-Identifier: GPL-3.0-or-later
// The judge of sung notes alone, on made-up readings and times: the verdict
// from the median of a note's voiced readings, the readings it leaves out, the
// tally of a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "IntonationJudge.h"
#include "pitch.h"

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

}  // namespace
}  // namespace virello::testing
