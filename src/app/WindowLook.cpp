// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowLook.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

// Supplies the fonts, fixed-geometry labels, screen centring and picture registration that windows
// call on separately; no state is shared between them.
static void InitVirelloResources() { Q_INIT_RESOURCE(virello); }

namespace virello {

QFont WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
  font.setPixelSize(11);
  return font;
}

QFont DisplayFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")});
  font.setPixelSize(19);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry, Qt::Alignment alignment) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  label->setAlignment(alignment);
  return label;
}

// Takes the larger value on each axis, so a label never shrinks: 50x13 with a hint of 62x11
// becomes 62x13. The hint depends on text and font, so set both first.
void GrowToText(QLabel* label) {
  const QSize hint = label->sizeHint();
  label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
}

void CentreOnScreen(QWidget* window) {
  const QScreen* target = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) return;
  // move() places the outer frame, so the centring must include title bar and borders.
  QRect frame = window->frameGeometry();
  frame.moveCenter(target->availableGeometry().center());
  window->move(frame.topLeft());
}

// Goes through a global function because Q_INIT_RESOURCE declares a symbol that would not link
// from inside a namespace.
void InitResources() { InitVirelloResources(); }

}  // namespace virello
