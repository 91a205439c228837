#include "SoundSystem.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdlib>
#include <mutex>

namespace virello {
namespace {

void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void IgnoreJackMessage(const char*) {}

}  // namespace

void QuietSoundLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A JACK client would otherwise start a server of its own when none runs.
    setenv("JACK_NO_START_SERVER", "1", 0);
    snd_lib_error_set_handler(&IgnoreAlsaMessage);
    jack_set_error_function(&IgnoreJackMessage);
    jack_set_info_function(&IgnoreJackMessage);
  });
}

bool JackServerRunning() {
  QuietSoundLibraries();
  jack_status_t status;
  jack_client_t* client = jack_client_open("Virello", JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

}  // namespace virello
