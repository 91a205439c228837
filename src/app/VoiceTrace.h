// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "PitchTracker.h"

namespace virello {

// The last seconds of the voice as a line against the notes the program asks
// for, time running right to left, on a grid of semitones labelled DO ... SI
// around the octave being sung. The voice is drawn in one colour where it is
// within ±25 cents of the note asked for and in another where it is not.
// Silence leaves a gap; what was heard while the program's own notes sounded
// (and so is not judged) is drawn grey. UI thread only: it owns its readings.
class VoiceTrace : public QWidget {
  Q_OBJECT

 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Who asked for a note: a drill's target and a playback's step may overlap.
  enum class Source { Drill, Playback };

  static constexpr std::chrono::seconds kShown{8};

  explicit VoiceTrace(QWidget* parent);

  // A reading of the tracker; `greyed` when it is left out of the judging.
  void Add(const PitchReading& reading, bool greyed);
  void TargetOn(Source source, int note, TimePoint at);
  void TargetOff(Source source, TimePoint at);
  void Clear();

  // What is drawn, for the tests: the semitones of the grid from the lowest,
  // and where a pitch (fractional MIDI note) and a time fall on the widget.
  int LowestNote() const { return lowest_; }
  int HighestNote() const { return highest_; }
  double YOf(double pitch) const;
  double XOf(TimePoint at, TimePoint now) const;
  // The targets still shown, oldest first: the note asked for and the note it
  // is drawn at, in the octave nearest the voice sung while it was asked for.
  std::vector<std::pair<int, int>> TargetsShown() const;
  // The grid's names as drawn at the present size: the semitone and its box.
  struct Label {
    int note;
    QRectF box;
  };
  std::vector<Label> Labels() const;

  // As narrow as the rest of the window: it opens beside the main window.
  QSize sizeHint() const override { return {240, 200}; }
  QSize minimumSizeHint() const override { return {200, 140}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Point {
    TimePoint at;
    float pitch;  // fractional MIDI note; NaN without a voice
    bool greyed;
  };
  // How a stretch of the voice is drawn.
  enum class Ink { Free, InTune, Off, Greyed };
  struct Target {
    Source source;
    int note;
    TimePoint from;
    std::optional<TimePoint> to;
  };

  // Drops what has left the picture and keeps the frame timer running exactly
  // while something is to be seen.
  void Trim(TimePoint now);
  void Animate();
  // The range of the grid around the voice now shown (or the targets).
  void PlaceGrid();
  int ShownAt(const Target& target) const;
  // The names' size and the width of their column, from the lines' spacing.
  int LabelPixels() const;
  int LabelWidth() const;
  // The grid and its names, drawn again only when the range or the size changes.
  const QPixmap& Grid();

  // A ring of readings: newest at the back, older than kShown dropped.
  std::deque<Point> points_;
  std::vector<Target> targets_;
  QTimer frames_;
  // The centre of the voice now shown, as a fractional MIDI note.
  std::optional<double> voice_;
  int lowest_ = 59;
  int highest_ = 73;
  QPixmap grid_;
  int grid_lowest_ = 0;
  int grid_highest_ = 0;
};

}  // namespace virello
