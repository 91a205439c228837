// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundSystem.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "SoundLog.h"

namespace virello {
namespace {

void LogAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
  if (!lcSound().isDebugEnabled()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (error != 0) {
    qCDebug(lcSound, "ALSA: %s:%d %s: %s: %s", file, line, function, text, snd_strerror(error));
  } else {
    qCDebug(lcSound, "ALSA: %s:%d %s: %s", file, line, function, text);
  }
}

void LogJackError(const char* text) { qCDebug(lcSound, "JACK: %s", text); }
void LogJackInfo(const char* text) { qCDebug(lcSound, "JACK (info): %s", text); }

}  // namespace

void QuietSoundLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A JACK client would otherwise start a server of its own when none runs.
    setenv("JACK_NO_START_SERVER", "1", 0);
    snd_lib_error_set_handler(&LogAlsaMessage);
    jack_set_error_function(&LogJackError);
    jack_set_info_function(&LogJackInfo);
  });
}

bool JackServerRunning() {
  QuietSoundLibraries();
  jack_status_t status;
  jack_client_t* client = jack_client_open("Virello", JackNoStartServer, &status);
  if (!client) {
    qCDebug(lcSound, "JACK: no server running (status 0x%x)", static_cast<unsigned>(status));
    return false;
  }
  jack_client_close(client);
  return true;
}

}  // namespace virello
