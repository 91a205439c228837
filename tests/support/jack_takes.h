// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Takes of what the program sends to the tests' private JACK server, judged
// and taken again where the server itself missed a cycle.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services.h"

namespace virello::testing {

// MIDI messages in hexadecimal ("90 3C 64 , 90 3C 00 "), or "nothing".
std::string Hex(const std::vector<PrivateJack::Bytes>& messages);

// Where a take went wrong, in the server's frames: the message that came
// wrong, was lost or came out of time lies between `from` and `to`. An open
// end stands for the take's start or end.
struct FrameSpan {
  std::optional<jack_nframes_t> from;
  std::optional<jack_nframes_t> to;
};

// A take's verdict and, when it is wrong by a message's arrival, where.
// Without a span, nothing a missed cycle does explains what went wrong.
struct TakeVerdict {
  TakeVerdict(::testing::AssertionResult v, std::optional<FrameSpan> w = std::nullopt)
      : verdict(std::move(v)), wrong(w) {}
  ::testing::AssertionResult verdict;
  std::optional<FrameSpan> wrong;
};

// What the capture received compared with `expected`: when they differ, the
// span from the last message that came as expected to the first after it.
TakeVerdict CompareMessages(const std::vector<PrivateJack::MidiEvent>& events,
                            const std::vector<PrivateJack::Bytes>& expected);

// Takes something the program sends through `jack` (`what` is happening in
// it), each take with the capture's events cleared, until `take` judges it
// right. The test's JACK server runs without real-time priority: on a busy
// machine it misses cycles, and then a message comes late or is lost. So a take
// judged wrong where the server missed a cycle (within a period of the span
// the take names) is taken again, up to `takes` in all, with an "[ xrun     ]"
// line; one judged wrong with no cycle missed there is the program's fault,
// and the verdict.
::testing::AssertionResult RetakeOnXRuns(PrivateJack& jack, const std::string& what,
                                         const std::function<TakeVerdict()>& take, int takes = 3);

}  // namespace virello::testing
