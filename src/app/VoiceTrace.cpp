// SPDX-License-Identifier: GPL-3.0-or-later
#include "VoiceTrace.h"

#include <QPaintEvent>
#include <QPainter>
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
// Room around the octave sung, in semitones.
constexpr int kMargin = 1;
constexpr int kLabelWidth = 38;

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
  const double plot = width() - kLabelWidth;
  const double age = std::chrono::duration<double>(now - at).count();
  return kLabelWidth + plot * (1.0 - age / std::chrono::duration<double>(kShown).count());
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
  // A line and a name for each semitone, the DOs darker; when the lines come
  // close, only the natural notes are named.
  const double step = YOf(0) - YOf(1);
  const QColor line = palette().color(QPalette::Mid);
  const QColor text = palette().color(QPalette::WindowText);
  QFont small = font();
  small.setPixelSize(std::clamp(static_cast<int>(step * 0.8), 8, 12));
  painter.setFont(small);
  for (int note = lowest_; note <= highest_; ++note) {
    const int pitch_class = ((note % 12) + 12) % 12;
    const bool natural = pitch_class != 1 && pitch_class != 3 && pitch_class != 6 && pitch_class != 8 &&
                         pitch_class != 10;
    const double y = YOf(note);
    painter.setPen(QPen(pitch_class == 0 ? text : line, 1, natural ? Qt::SolidLine : Qt::DotLine));
    painter.drawLine(QPointF(kLabelWidth, y), QPointF(width(), y));
    if (natural || step >= small.pixelSize() + 2) {
      painter.setPen(text);
      painter.drawText(QRectF(2, y - step / 2, kLabelWidth - 4, step), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromLatin1(PitchClassName(note)));
    }
  }
  return grid_;
}

void VoiceTrace::paintEvent(QPaintEvent*) {
  const TimePoint now = Time().Now();
  QPainter painter(this);
  painter.drawPixmap(0, 0, Grid());
  painter.setClipRect(QRect(kLabelWidth, 0, width() - kLabelWidth, height()));

  // The notes asked for, behind the voice: as tall as the ±25 cents that
  // count as in tune.
  const QColor asked(80, 140, 230, 110);
  for (const Target& target : targets_) {
    const double shown_at = ShownAt(target);
    const QRectF bar(QPointF(XOf(target.from, now), YOf(shown_at + 0.25)),
                     QPointF(XOf(target.to.value_or(now), now), YOf(shown_at - 0.25)));
    painter.fillRect(bar, asked);
  }

  // The voice: one polyline per stretch without a breath and of one colour.
  const QPen voice(QColor(20, 40, 160), 2);
  const QPen grey(QColor(160, 160, 160), 2);
  QPolygonF run;
  bool run_greyed = false;
  TimePoint last{};
  auto flush = [&] {
    if (run.size() == 1) run << run.front() + QPointF(1, 0);
    if (!run.isEmpty()) {
      painter.setPen(run_greyed ? grey : voice);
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
    const bool joined = !run.isEmpty() && point.at - last <= kLongestJoin;
    last = point.at;
    // Readings come every 5 ms, far more than there are pixels: one a column.
    if (joined && point.greyed == run_greyed && at.x() - run.back().x() < 1.0) continue;
    if (!joined) {
      flush();
    } else if (point.greyed != run_greyed) {
      // The next colour starts where this one ends: no gap in the line.
      const QPointF joint = run.back();
      flush();
      run << joint;
    }
    run_greyed = point.greyed;
    run << at;
  }
  flush();
}

}  // namespace virello
