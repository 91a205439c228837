// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace virello {

// The help text as the program keeps it: 17 lines separated by a single carriage return.
QString HelpText();
// The same in Latin-1, one byte per character.
QByteArray HelpTextLatin1();
// The text as a message box shows it: Qt breaks lines on line feeds.
QString HelpTextForDisplay();

}  // namespace virello
