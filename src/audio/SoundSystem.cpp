// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundSystem.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "PinnedMemory.h"
#include "ServerThreads.h"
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

// libjack pins every shared memory segment of the server that a client of the
// process connects to, whether or not the client plays in real time: with the
// port table of a JACK 2 server that is over 100 MiB (each of its 4096 ports
// carries its own audio buffer), all of it made resident at once, for a MIDI
// port that touches a few pages of it. The server keeps the table in memory for
// its own clients anyway. So the process pins no more than kLockedMemoryLimit:
// where the user may pin without limit (JACK's own set-up grants that to the
// audio group) the limit is lowered, and as root, where no limit holds, the
// capability that lifts it is given up; the program needs it for nothing else.
// An mlock beyond the limit fails, and the libraries go on unpinned.
void PinLittleMemory() {
  const PinnedMemoryLimit kept = LimitPinnedMemory(kLockedMemoryLimit);
  if (kept.limit_kept) qCDebug(lcSound, "the limit of pinned memory could not be lowered");
  if (kept.capability_kept) qCDebug(lcSound, "the capability to pin memory could not be given up");
}

}  // namespace

void QuietSoundLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A JACK client would otherwise start a server of its own when none runs.
    setenv("JACK_NO_START_SERVER", "1", 0);
    snd_lib_error_set_handler(&LogAlsaMessage);
    jack_set_error_function(&LogJackError);
    jack_set_info_function(&LogJackInfo);
    PinLittleMemory();
  });
}

bool JackServerMayBeRunning(const std::string& socket_dir, const std::string& library_file) {
  // PipeWire's libjack, put in place of JACK's, is a client of PipeWire.
  if (library_file.empty() || library_file.find("pipewire") != std::string::npos) return true;
  DIR* dir = opendir(socket_dir.c_str());
  if (!dir) return true;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    // A JACK 2 server listens on jack_<server>_<uid>_<n>; a JACK 1 server
    // keeps its sockets in a folder jack-<uid>. A socket left by a server that
    // died counts too: the client finds out, as it did before.
    const bool jack2 = std::strncmp(entry->d_name, "jack_", 5) == 0 &&
                       (entry->d_type == DT_SOCK || entry->d_type == DT_UNKNOWN);
    const bool jack1 = std::strncmp(entry->d_name, "jack-", 5) == 0 &&
                       (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN);
    if (jack2 || jack1) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool JackServerMayBeRunning() {
  // The definition the process calls, wherever the loader found it.
  void* const open = dlsym(RTLD_DEFAULT, "jack_client_open");
  Dl_info info{};
  const std::string library = open && dladdr(open, &info) != 0 && info.dli_fname ? info.dli_fname : "";
  return JackServerMayBeRunning("/dev/shm", library);
}

std::string JackServerSocketPath(const std::string& server) {
  std::string name = server;
  if (name.empty()) {
    const char* chosen = std::getenv("JACK_DEFAULT_SERVER");
    name = chosen && *chosen ? chosen : "default";
  }
  return "/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0";
}

bool JackServerSocketOpen(const std::string& server) {
  const std::string path = JackServerSocketPath(server);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A listening socket is accepted into its backlog by the kernel: this does
  // not wait for the server, stopped or not. A stopped server's backlog fills
  // up, and then it is there all the same (EAGAIN) rather than waited for.
  const bool open = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
  close(fd);
  return open;
}

unsigned long JackServerRun() {
  struct stat info {};
  if (stat(JackServerSocketPath().c_str(), &info) != 0) return 0;
  return static_cast<unsigned long>(info.st_ino);
}

bool CallWithin(std::chrono::milliseconds patience, std::function<void()> call) {
  struct Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  auto ending = std::make_shared<Ending>();
  StartServerThread([ending, call = std::move(call)]() mutable {
    call();
    call = nullptr;  // what it owned goes now, on this thread
    std::lock_guard lock(ending->mutex);
    ending->done = true;
    ending->ended.notify_all();
  });
  std::unique_lock lock(ending->mutex);
  return ending->ended.wait_for(lock, patience, [&] { return ending->done; });
}

bool JackServerRunning(std::chrono::milliseconds patience) {
  QuietSoundLibraries();
  // One question at a time: libjack opens one client at a time, so a second
  // question to a server that hangs would only queue behind the first, on
  // yet another thread left waiting. While one is unanswered, its answer is
  // waited for instead.
  struct Probe {
    std::mutex mutex;
    std::condition_variable answered;
    bool pending = false;
    bool running = false;
  };
  static const auto probe = std::make_shared<Probe>();
  std::unique_lock lock(probe->mutex);
  if (!probe->pending) {
    probe->pending = true;
    StartServerThread([p = probe] {
      jack_status_t status;
      jack_client_t* client = jack_client_open("Virello", JackNoStartServer, &status);
      if (!client) qCDebug(lcSound, "JACK: no server running (status 0x%x)", static_cast<unsigned>(status));
      if (client) jack_client_close(client);
      std::lock_guard lock(p->mutex);
      p->pending = false;
      p->running = client != nullptr;
      p->answered.notify_all();
    });
  }
  if (!probe->answered.wait_for(lock, patience, [] { return !probe->pending; })) {
    qCDebug(lcSound, "JACK: the server did not answer within %lld ms", static_cast<long long>(patience.count()));
    return false;
  }
  return probe->running;
}

}  // namespace virello
