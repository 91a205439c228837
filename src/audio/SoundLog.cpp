// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundLog.h"

namespace virello {

// Every level off by default, debug to critical alike: by default nothing
// reaches the terminal.
Q_LOGGING_CATEGORY(lcSound, "virello.sound", QtFatalMsg)
Q_LOGGING_CATEGORY(lcEcho, "virello.echo", QtWarningMsg)

}  // namespace virello
