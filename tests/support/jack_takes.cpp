// SPDX-License-Identifier: GPL-3.0-or-later
// Takes judged against the private JACK server's missed cycles.
#include "jack_takes.h"

#include <cstdio>
#include <iostream>

namespace virello::testing {

// Messages are joined with a comma, and each byte keeps a trailing space, so the four chars of the
// buffer are just two digits, that space and the terminating null.
std::string Hex(const std::vector<PrivateJack::Bytes>& messages) {
  std::string text;
  for (const PrivateJack::Bytes& message : messages) {
    text += text.empty() ? "" : ", ";
    for (unsigned char byte : message) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02X ", byte);
      text += digits;
    }
  }
  return text.empty() ? "nothing" : text;
}

// The length of the common prefix picks the span: with A B C expected and A C received, it is 1,
// so the span runs from A's frame to C's. When the last message is lost, the end stays open.
TakeVerdict CompareMessages(const std::vector<PrivateJack::MidiEvent>& events,
                            const std::vector<PrivateJack::Bytes>& expected) {
  std::vector<PrivateJack::Bytes> messages;
  for (const PrivateJack::MidiEvent& event : events) messages.push_back(event.bytes);
  if (messages == expected) return {::testing::AssertionSuccess()};
  std::size_t same = 0;
  while (same < messages.size() && same < expected.size() && messages[same] == expected[same]) ++same;
  FrameSpan span;
  if (same > 0) span.from = events[same - 1].frame;
  if (same < events.size()) span.to = events[same].frame;
  return {::testing::AssertionFailure() << "the port received " << Hex(messages), span};
}

::testing::AssertionResult RetakeOnXRuns(PrivateJack& jack, const std::string& what,
                                         const std::function<TakeVerdict()>& take, int takes) {
  // A missed cycle loses or delays what the server would have taken in it,
  // and is reported up to a cycle after it.
  const auto period = static_cast<jack_nframes_t>(jack_get_buffer_size(jack.Client()));
  for (int n = 1;; ++n) {
    jack.ClearEvents();
    // The count splits off the cycles missed during this take from those of earlier ones.
    const std::size_t before = jack.XRunFrames().size();
    const jack_nframes_t started = jack.FrameTime();
    TakeVerdict verdict = take();
    const jack_nframes_t ended = jack.FrameTime();
    if (verdict.verdict) return verdict.verdict;
    const std::vector<jack_nframes_t> all = jack.XRunFrames();
    const std::vector<jack_nframes_t> missed(all.begin() + static_cast<long>(before), all.end());
    std::size_t in_span = 0;
    // A wrong take without a span leaves the count at zero, so it is returned below without
    // another try.
    if (verdict.wrong) {
      const jack_nframes_t from = verdict.wrong->from.value_or(started);
      const jack_nframes_t to = verdict.wrong->to.value_or(ended);
      // With a period of 256 and a span of 1000 to 2000, the window is 744 to 2512. A miss at 700
      // gives an unsigned distance that wraps to a huge number, so the single comparison rejects
      // both sides.
      for (jack_nframes_t at : missed) {
        // Frame times wrap: compared as distances from the span's start.
        if (at - (from - period) <= (to + 2 * period) - (from - period)) ++in_span;
      }
    }
    // The last take returns its failure even when missed cycles could explain it.
    if (in_span == 0 || n == takes) {
      return verdict.verdict << " (take " << n << " of " << takes << "; the JACK server missed " << missed.size()
                             << " cycles meanwhile, " << in_span << " where it went wrong)";
    }
    std::cout << "[ xrun     ] the JACK server missed " << in_span << " cycles where it went wrong while " << what
              << " (" << verdict.verdict.message() << "): taking it again\n";
  }
}

}  // namespace virello::testing
