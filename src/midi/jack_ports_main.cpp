// SPDX-License-Identifier: GPL-3.0-or-later
// virello-jack-ports: writes the names of the running JACK server's MIDI
// inputs to its standard output, each ended by a NUL, for the program to list
// under "MIDI-Out" (see JackPortLister.h). Never starts a server.
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JackPortLister.h"
#include "PinnedMemory.h"
#include "SoundSystem.h"

namespace {
void Quiet(const char*) {}
}  // namespace

int main() {
  // Left waiting for a server that does not answer, it ends with the program.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // As the program itself: libjack would pin the whole port table.
  virello::LimitPinnedMemory(virello::kLockedMemoryLimit);
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);
  jack_status_t status{};
  jack_client_t* client = jack_client_open("Virello", JackNoStartServer, &status);
  if (!client) return virello::kNoJackServer;
  if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
    for (unsigned i = 0; names[i]; ++i) std::fwrite(names[i], 1, std::strlen(names[i]) + 1, stdout);
    jack_free(names);
  }
  // The program has the list once this end closes; the client's close waits
  // for the server again.
  const bool written = std::fflush(stdout) == 0;
  std::fclose(stdout);
  jack_client_close(client);
  return written ? EXIT_SUCCESS : EXIT_FAILURE;
}
