// SPDX-License-Identifier: GPL-3.0-or-later
#include "FirstPaintWatch.h"

#include <QEvent>
#include <QTimer>

namespace virello {

FirstPaintWatch::FirstPaintWatch(QWidget& window, std::function<void()> painted)
    : window_(&window), painted_(std::move(painted)) {
  window.installEventFilter(this);
}

FirstPaintWatch::~FirstPaintWatch() {
  if (window_) window_->removeEventFilter(this);
}

bool FirstPaintWatch::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && watched == window_ && painted_) {
    window_->removeEventFilter(this);
    // Posted: the paint of the children and the flush come first.
    QTimer::singleShot(0, this, [painted = std::move(painted_)] { painted(); });
    painted_ = nullptr;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace virello
