// SPDX-License-Identifier: GPL-3.0-or-later
// The replay of what the synthesiser was sent while it loaded, followed on
// virtual time: which message sounds when, and when the whole set is loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "HeldMessages.h"
#include "virtual_time.h"

namespace virello {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr ShortMessage On(int note) { return PackShortMessage(kNoteOnStatus, note, 100); }
// A note-on with velocity 0 is how MIDI running status ends a note, so both ends of a note carry
// the same status and differ only in velocity.
constexpr ShortMessage Off(int note) { return PackShortMessage(kNoteOnStatus, note, 0); }
constexpr ShortMessage Program(int program) { return PackShortMessage(kProgramChangeStatus, program, 0); }
// Stands for the loading of the whole set in the replay's record.
constexpr ShortMessage kWholeSetLoads = 0xFFFFFFFF;

// A message and its moment in milliseconds on the virtual clock. The defaulted equality lets whole
// replays be compared as vectors, order included.
struct Timed {
  long long ms;
  ShortMessage message;
  bool operator==(const Timed&) const = default;
};

void PrintTo(const Timed& t, std::ostream* os) { *os << t.message << " at " << t.ms << " ms"; }

struct ReplayCase {
  std::string name;
  std::vector<Timed> sent;  // each held at its time
  long long ready_ms;       // when the synthesiser can play
  bool whole_set;           // every program loaded from the start
  // Matters only when the replay asks for the whole set; otherwise the value is never read.
  long long whole_set_ms;   // how long the whole set takes to load
  std::vector<Timed> played;
};

// Replays `c` as the synthesiser's loading thread does, on virtual time.
std::vector<Timed> Replay(const ReplayCase& c) {
  testing::VirtualTime time;
  HeldMessages held;
  // Times in `sent` are absolute while the clock moves by differences, so they must not decrease,
  // and `ready_ms` must not lie before the last of them: 100 then 400 advances by 100, then by
  // 300.
  for (const Timed& t : c.sent) {
    time.Advance(milliseconds(t.ms - time.ElapsedMs()));
    held.Hold(t.message, time.Now());
  }
  time.Advance(milliseconds(c.ready_ms - time.ElapsedMs()));
  bool whole_set = c.whole_set;
  std::vector<Timed> played;
  for (;;) {
    const HeldMessages::Step step = held.Next(time.Now(), whole_set);
    if (step.kind == HeldMessages::Step::Kind::kDone) return played;
    // ADD_FAILURE only records the failure, and ASSERT macros cannot be used in a function that
    // returns a value, so a separate return ends the loop.
    if (played.size() > 100) ADD_FAILURE() << "the replay does not end";
    if (played.size() > 100) return played;
    switch (step.kind) {
      case HeldMessages::Step::Kind::kLoadWholeSet:
        // Recorded before the clock moves, so the marker bears the moment loading starts: 1200 in
        // the fourth case, with the program following at 1200 + 700 = 1900.
        played.push_back({time.ElapsedMs(), kWholeSetLoads});
        whole_set = true;
        time.Advance(milliseconds(c.whole_set_ms));
        break;
      case HeldMessages::Step::Kind::kWait:
        // Rounded up, because a remainder under a millisecond cut down to zero would leave the
        // clock still and the same wait would come back forever.
        time.Advance(std::chrono::ceil<milliseconds>(step.until - time.Now()));
        break;
      case HeldMessages::Step::Kind::kPlay:
        played.push_back({time.ElapsedMs(), step.message});
        break;
      case HeldMessages::Step::Kind::kDone:
        break;
    }
  }
}

// Expected times follow from the first note, which sounds at `ready_ms`. In the first case 100
// becomes 1000, so the release at 400 comes at 1300. In the fourth, loading starts straight after
// the release at 1200, and the later note keeps its 300 ms: 1900 to 2200.
std::vector<ReplayCase> Cases() {
  return {
      {"AKeyHeldWhileThePianoLoadedSoundsAtOnceForItsWholeLength",
       {{100, On(60)}, {400, Off(60)}}, 1000, false, 0,
       {{1000, On(60)}, {1300, Off(60)}}},
      {"WhatFollowsTheFirstNoteKeepsItsDistanceFromIt",
       {{100, On(60)}, {300, Off(60)}, {500, On(62)}, {900, Off(62)}}, 2000, false, 0,
       {{2000, On(60)}, {2200, Off(60)}, {2400, On(62)}, {2800, Off(62)}}},
      {"APianoProgramBeforeTheFirstNoteIsPlayedAtOnce",
       {{0, Program(0)}, {300, On(60)}, {500, Off(60)}}, 1000, false, 0,
       {{1000, Program(0)}, {1000, On(60)}, {1200, Off(60)}}},
      {"AnInstrumentBeyondThePianoWaitsForTheWholeSetAndTheNoteAfterItSoundsAtOnce",
       {{0, On(60)}, {200, Off(60)}, {300, Program(73)}, {400, On(72)}, {700, Off(72)}}, 1000, false, 700,
       {{1000, On(60)}, {1200, Off(60)}, {1200, kWholeSetLoads}, {1900, Program(73)}, {1900, On(72)}, {2200, Off(72)}}},
      {"WithTheWholeSetLoadedAnInstrumentKeepsItsPlaceLikeANote",
       {{0, On(60)}, {200, Off(60)}, {300, Program(73)}, {400, On(72)}}, 1000, true, 700,
       {{1000, On(60)}, {1200, Off(60)}, {1300, Program(73)}, {1400, On(72)}}},
  };
}

void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class HeldMessagesReplay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(HeldMessagesReplay, PlaysEachMessageAtItsMoment) { EXPECT_EQ(Replay(GetParam()), GetParam().played); }

// The case name becomes part of the test's name, so it must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, HeldMessagesReplay, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReplayCase>& info) { return info.param.name; });

TEST(HeldMessages, AClosedDeviceLosesItsHeldNotesAndKeepsItsPrograms) {
  HeldMessages held;
  const auto now = HeldMessages::Clock::now();
  held.Hold(Program(73), now);
  held.Hold(On(60), now);
  held.Hold(Program(0), now);
  held.Hold(Off(60), now);
  held.DropNotes();
  std::vector<ShortMessage> left;
  // With the time unchanged since the messages were held and the whole set given as loaded,
  // neither a wait nor a load should come between the programs.
  for (HeldMessages::Step step = held.Next(now, true); step.kind == HeldMessages::Step::Kind::kPlay;
       step = held.Next(now, true)) {
    left.push_back(step.message);
  }
  EXPECT_EQ(left, (std::vector<ShortMessage>{Program(73), Program(0)}));
  // The loop stops at any step other than a play, so this shows that it ended because nothing was
  // left.
  EXPECT_TRUE(held.Empty());
}

}  // namespace
}  // namespace virello
