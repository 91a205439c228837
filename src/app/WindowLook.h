// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QLabel>
#include <QRect>
#include <QString>

namespace virello {

// What both windows share of their look: the fonts of the layout (with their
// metric twins where the originals are missing), labels, and placement.

// "MS Sans Serif", 11 pixels.
QFont WindowFont();
// "Times New Roman", 19 pixels: the note display.
QFont DisplayFont();

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);
// A label keeps its place from the layout and grows to show all of its text, as
// an auto-sizing label does: the layout was sized for the original font.
void GrowToText(QLabel* label);

void CentreOnScreen(QWidget* window);

// The pictures live in a static library: they need an explicit start.
void InitResources();

}  // namespace virello
