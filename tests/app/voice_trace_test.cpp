// SPDX-License-Identifier: GPL-3.0-or-later
// The voice's trace as drawn: where the voice leaps, the line leaps too,
// without a stroke drawn across the notes between.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cmath>

#include "VoiceTrace.h"
#include "pitch.h"
#include "virtual_time.h"

namespace virello::testing {
namespace {

using namespace std::chrono_literals;

// How much of the voice's ink lies in a box of the drawn trace: pixels far
// darker than the grid's and the background's.
int InkIn(const QImage& image, QRectF box) {
  int ink = 0;
  for (int y = std::max(0, int(box.top())); y < std::min(image.height(), int(box.bottom())); ++y) {
    for (int x = std::max(0, int(box.left())); x < std::min(image.width(), int(box.right())); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.saturation() > 120 && c.value() < 200) ++ink;
    }
  }
  return ink;
}

// A voice that holds DO, leaps straight to another note and holds it: the
// trace shows the two notes and nothing between them (a stroke there would
// stand for notes never sung); a step of a tone or a glide is drawn joined.
TEST(VoiceTrace, ALeapIsNotDrawnAsAStrokeAcrossTheNotesBetween) {
  const struct {
    double to;            // the second note, as a MIDI note
    bool stroke_between;  // whether the notes between are crossed
    int glide_ms = 0;     // how long the voice takes from one to the other
  } cases[] = {
      {72, false},      // an octave
      {67, false},      // a fifth
      {64, false},      // a third
      {62, true},       // a tone: the line goes on
      {67, true, 120},  // a fifth sung as a glide
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.to) + (c.glide_ms ? " glided" : ""));
    VirtualTime time;
    VoiceTrace trace(nullptr);
    trace.resize(560, 400);
    const auto leap = Time().Now() + 1s;
    for (auto t = 0ms; t < 2s; t += 5ms) {
      time.Advance(5ms);
      const double along = c.glide_ms ? std::clamp(double((t - 1000ms).count()) / c.glide_ms, 0.0, 1.0) : (t >= 1s ? 1.0 : 0.0);
      trace.Add({Time().Now(), NoteFrequency(60 + along * (c.to - 60))}, false);
    }
    const QImage image = trace.grab().toImage();
    const double x = trace.XOf(leap, Time().Now());
    ASSERT_GT(trace.YOf(60) - trace.YOf(c.to), 20) << "the grid shows both notes apart";
    // Between the two notes' lines, a semitone short of each; a few pixels
    // either side of the leap (a glide is a little later).
    const double top = trace.YOf(c.to - (c.to - 60 > 2 ? 1 : 0.3)), bottom = trace.YOf(60 + (c.to - 60 > 2 ? 1 : 0.3));
    const int ink = InkIn(image, QRectF(QPointF(x - 4, top), QPointF(x + 4 + c.glide_ms / 10, bottom)));
    if (c.stroke_between) {
      EXPECT_GT(ink, 0);
    } else {
      EXPECT_EQ(ink, 0);
    }
  }
}

}  // namespace
}  // namespace virello::testing
