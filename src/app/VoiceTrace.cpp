// SPDX-License-Identifier: GPL-3.0-or-later
#include "VoiceTrace.h"

#include <QPaintEvent>
#include <QPainter>
#include <QFontMetrics>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

#include "time_seam.h"

namespace virello {
namespace {

using namespace std::chrono_literals;

// 25 frames a second: the readings come every 5 ms, the eye asks no more.
constexpr auto kFrameEvery = 40ms;
// Two voiced readings further apart than this are not joined: a breath.
constexpr auto kLongestJoin = 30ms;
// Nor are two a leap apart (semitones): a stroke across the notes between
// would stand for notes never sung. A step of a scale, or a glide, which
// moves a little from reading to reading, stays joined.
constexpr double kLongestStep = 2.5;
// Room around the octave sung, in semitones.
constexpr int kMargin = 1;
// Within this of the note asked for the voice counts as in tune (semitones).
constexpr double kInTune = 0.25;

// The order in which the grid's lines get their names where not all have room:
// DO, then the naturals, every one as far from those named as it can be, then
// the sharps.
constexpr int kNamingOrder[12] = {0, 7, 4, 9, 2, 5, 11, 6, 1, 8, 3, 10};

// The notes asked for stand out behind the voice; the voice's inks differ in
// lightness as well as in hue.
const QColor kAskedFill(160, 195, 250);
const QColor kAskedEdge(40, 90, 200);
const QColor kFreeInk(20, 40, 160);
const QColor kInTuneInk(0, 120, 0);
const QColor kOffInk(230, 100, 0);
const QColor kGreyInk(165, 165, 165);

double PitchOf(double frequency) { return 69.0 + 12.0 * std::log2(frequency / 440.0); }

}  // namespace

VoiceTrace::VoiceTrace(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Traccia"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAttribute(Qt::WA_OpaquePaintEvent);
  frames_.setInterval(kFrameEvery);
  connect(&frames_, &QTimer::timeout, this, [this] {
    Trim(Time().Now());
    PlaceGrid();
    update();
  });
}

void VoiceTrace::Add(const PitchReading& reading, bool greyed) {
  const float pitch = reading.Voiced() ? static_cast<float>(PitchOf(reading.frequency))
                                       : std::numeric_limits<float>::quiet_NaN();
  points_.push_back({reading.end, pitch, greyed});
  Animate();
}

void VoiceTrace::TargetOn(Source source, int note, TimePoint at) {
  TargetOff(source, at);
  targets_.push_back({source, note, at, std::nullopt});
  PlaceGrid();
  Animate();
}

void VoiceTrace::TargetOff(Source source, TimePoint at) {
  for (Target& target : targets_) {
    if (target.source == source && !target.to) target.to = at;
  }
}

void VoiceTrace::Clear() {
  points_.clear();
  targets_.clear();
  voice_.reset();
  frames_.stop();
  update();
}

void VoiceTrace::Trim(TimePoint now) {
  const TimePoint oldest = now - kShown;
  while (!points_.empty() && points_.front().at < oldest) points_.pop_front();
  std::erase_if(targets_, [oldest](const Target& target) { return target.to && *target.to < oldest; });
  Animate();
}

void VoiceTrace::Animate() {
  const bool shown = !points_.empty() || !targets_.empty();
  if (shown && !frames_.isActive()) {
    frames_.start();
  } else if (!shown && frames_.isActive()) {
    // One last frame, empty.
    frames_.stop();
    update();
  }
}

void VoiceTrace::PlaceGrid() {
  // The centre of the voice: the median of the readings shown.
  std::vector<float> voiced;
  voiced.reserve(points_.size());
  for (const Point& point : points_) {
    if (!std::isnan(point.pitch)) voiced.push_back(point.pitch);
  }
  if (!voiced.empty()) {
    auto middle = voiced.begin() + static_cast<std::ptrdiff_t>(voiced.size() / 2);
    std::nth_element(voiced.begin(), middle, voiced.end());
    voice_ = *middle;
  } else {
    voice_.reset();
  }
  // The octave from DO to SI that holds the voice (or the newest target),
  // widened to every reading and target shown.
  double centre = 60;
  if (voice_) {
    centre = *voice_;
  } else if (!targets_.empty()) {
    centre = targets_.back().note;
  } else {
    return;  // nothing to place: the grid stays where it was
  }
  const int octave = 12 * static_cast<int>(std::floor((centre + 0.5) / 12.0));
  int lowest = octave - kMargin;
  int highest = octave + 11 + kMargin;
  if (!voiced.empty()) {
    const auto [low, high] = std::minmax_element(voiced.begin(), voiced.end());
    lowest = std::min(lowest, static_cast<int>(std::floor(*low)) - kMargin);
    highest = std::max(highest, static_cast<int>(std::ceil(*high)) + kMargin);
  }
  for (const Target& target : targets_) {
    lowest = std::min(lowest, ShownAt(target) - kMargin);
    highest = std::max(highest, ShownAt(target) + kMargin);
  }
  lowest_ = lowest;
  highest_ = highest;
}

int VoiceTrace::ShownAt(const Target& target) const {
  // The voice while the note was asked for, else the voice now shown.
  const auto begin = std::lower_bound(points_.begin(), points_.end(), target.from,
                                      [](const Point& point, TimePoint at) { return point.at < at; });
  std::vector<float> sung;
  for (auto it = begin; it != points_.end() && (!target.to || it->at <= *target.to); ++it) {
    if (!std::isnan(it->pitch)) sung.push_back(it->pitch);
  }
  std::optional<double> voice = voice_;
  if (!sung.empty()) {
    auto middle = sung.begin() + static_cast<std::ptrdiff_t>(sung.size() / 2);
    std::nth_element(sung.begin(), middle, sung.end());
    voice = *middle;
  }
  if (!voice) return target.note;
  return target.note + 12 * static_cast<int>(std::lround((*voice - target.note) / 12.0));
}

std::vector<std::pair<int, int>> VoiceTrace::TargetsShown() const {
  std::vector<std::pair<int, int>> shown;
  for (const Target& target : targets_) shown.emplace_back(target.note, ShownAt(target));
  return shown;
}

double VoiceTrace::YOf(double pitch) const {
  // Half a semitone of room above the highest line and below the lowest.
  const double span = highest_ - lowest_ + 1.0;
  return height() * (highest_ + 0.5 - pitch) / span;
}

double VoiceTrace::XOf(TimePoint at, TimePoint now) const {
  const int labels = LabelWidth();
  const double plot = width() - labels;
  const double age = std::chrono::duration<double>(now - at).count();
  return labels + plot * (1.0 - age / std::chrono::duration<double>(kShown).count());
}

int VoiceTrace::LabelPixels() const {
  const double step = YOf(0) - YOf(1);
  return std::clamp(static_cast<int>(step * 0.8), 10, 16);
}

int VoiceTrace::LabelWidth() const {
  QFont small = font();
  small.setPixelSize(LabelPixels());
  return QFontMetrics(small).horizontalAdvance(QStringLiteral("SOL#")) + 8;
}

std::vector<VoiceTrace::Label> VoiceTrace::Labels() const {
  QFont small = font();
  small.setPixelSize(LabelPixels());
  const double tall = QFontMetricsF(small).height();
  const double wide = LabelWidth() - 4;
  std::vector<Label> labels;
  for (const int pitch_class : kNamingOrder) {
    for (int note = lowest_; note <= highest_; ++note) {
      if (((note % 12) + 12) % 12 != pitch_class) continue;
      const QRectF box(2, YOf(note) - tall / 2, wide, tall);
      // Wholly on the widget and clear of every name already placed.
      if (box.top() < 0 || box.bottom() > height()) continue;
      if (std::any_of(labels.begin(), labels.end(), [&](const Label& other) { return other.box.intersects(box); })) {
        continue;
      }
      labels.push_back({note, box});
    }
  }
  return labels;
}

const QPixmap& VoiceTrace::Grid() {
  const QSize pixels = size() * devicePixelRatioF();
  if (grid_.size() == pixels && grid_lowest_ == lowest_ && grid_highest_ == highest_) return grid_;
  grid_ = QPixmap(pixels);
  grid_.setDevicePixelRatio(devicePixelRatioF());
  grid_lowest_ = lowest_;
  grid_highest_ = highest_;
  QPainter painter(&grid_);
  painter.fillRect(rect(), palette().base());
  // A line for each semitone, the DOs darker, the sharps dotted; the names
  // that have room.
  const QColor line = palette().color(QPalette::Mid);
  const QColor text = palette().color(QPalette::WindowText);
  const int labels = LabelWidth();
  for (int note = lowest_; note <= highest_; ++note) {
    const int pitch_class = ((note % 12) + 12) % 12;
    const bool natural = pitch_class != 1 && pitch_class != 3 && pitch_class != 6 && pitch_class != 8 &&
                         pitch_class != 10;
    const double y = YOf(note);
    painter.setPen(QPen(pitch_class == 0 ? text : line, 1, natural ? Qt::SolidLine : Qt::DotLine));
    painter.drawLine(QPointF(labels, y), QPointF(width(), y));
  }
  QFont small = font();
  small.setPixelSize(LabelPixels());
  painter.setFont(small);
  painter.setPen(text);
  for (const Label& label : Labels()) {
    painter.drawText(label.box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(PitchClassName(label.note)));
  }
  return grid_;
}

void VoiceTrace::paintEvent(QPaintEvent*) {
  const TimePoint now = Time().Now();
  QPainter painter(this);
  painter.drawPixmap(0, 0, Grid());
  const int labels = LabelWidth();
  painter.setClipRect(QRect(labels, 0, width() - labels, height()));

  // The notes asked for, behind the voice: as tall as the ±25 cents that
  // count as in tune.
  struct Asked {
    TimePoint from, to;
    double shown_at;
  };
  std::vector<Asked> asked;
  painter.setPen(QPen(kAskedEdge, 1));
  painter.setBrush(kAskedFill);
  for (const Target& target : targets_) {
    const double shown_at = ShownAt(target);
    asked.push_back({target.from, target.to.value_or(TimePoint::max()), shown_at});
    const QRectF bar(QPointF(XOf(target.from, now), YOf(shown_at + kInTune)),
                     QPointF(XOf(target.to.value_or(now), now), YOf(shown_at - kInTune)));
    painter.drawRect(bar);
  }
  painter.setBrush(Qt::NoBrush);
  auto ink_of = [&](const Point& point) {
    if (point.greyed) return Ink::Greyed;
    for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
      if (it->from <= point.at && point.at <= it->to) {
        return std::abs(point.pitch - it->shown_at) <= kInTune ? Ink::InTune : Ink::Off;
      }
    }
    return Ink::Free;
  };
  auto pen_of = [](Ink ink) {
    switch (ink) {
      case Ink::InTune:
        return QPen(kInTuneInk, 2.5);
      case Ink::Off:
        return QPen(kOffInk, 2.5);
      case Ink::Greyed:
        return QPen(kGreyInk, 2);
      case Ink::Free:
        break;
    }
    return QPen(kFreeInk, 2);
  };

  // The voice: one polyline per stretch without a breath and of one ink.
  QPolygonF run;
  Ink run_ink = Ink::Free;
  TimePoint last{};
  float last_pitch = 0;
  auto flush = [&] {
    if (run.size() == 1) run << run.front() + QPointF(1, 0);
    if (!run.isEmpty()) {
      painter.setPen(pen_of(run_ink));
      painter.drawPolyline(run);
    }
    run.clear();
  };
  for (const Point& point : points_) {
    if (std::isnan(point.pitch)) {
      flush();
      continue;
    }
    const QPointF at(XOf(point.at, now), YOf(point.pitch));
    // An empty run has just been flushed: a breath, a silence or the start.
    const bool joined =
        !run.isEmpty() && point.at - last <= kLongestJoin && std::abs(point.pitch - last_pitch) <= kLongestStep;
    last = point.at;
    last_pitch = point.pitch;
    const Ink ink = ink_of(point);
    // Readings come every 5 ms, far more than there are pixels: one a column.
    if (joined && ink == run_ink && at.x() - run.back().x() < 1.0) continue;
    if (!joined) {
      flush();
    } else if (ink != run_ink) {
      // The next colour starts where this one ends: no gap in the line.
      const QPointF joint = run.back();
      flush();
      run << joint;
    }
    run_ink = ink;
    run << at;
  }
  flush();
}

}  // namespace virello
