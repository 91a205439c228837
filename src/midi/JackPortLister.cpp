// SPDX-License-Identifier: GPL-3.0-or-later
#include "JackPortLister.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "SoundLog.h"

// Runs a helper program that lists JACK's MIDI inputs and reads the names from its standard output
// through a pipe. JackPortListerPath finds the helper; ListJackMidiInputsApart starts it, reads
// until the pipe ends, hands the split names to the callback and only then waits for the process.
// The calling thread is blocked all that time.
extern char** environ;

namespace virello {

namespace fs = std::filesystem;

std::optional<std::string> JackPortListerPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const fs::path dir = self.parent_path();
  for (const fs::path& candidate : {dir / kJackPortListerName, dir / VIRELLO_LISTER_FROM_BINDIR / kJackPortListerName}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
  }
  return std::nullopt;
}

std::vector<std::string> SplitJackPortList(const std::string& written) {
  std::vector<std::string> names;
  std::size_t begin = 0;
  // "a\0b\0c" gives a and b: no NUL follows c, so the loop ends before it.
  for (std::size_t end; (end = written.find('\0', begin)) != std::string::npos; begin = end + 1) {
    names.push_back(written.substr(begin, end - begin));
  }
  return names;
}

bool ListJackMidiInputsApart(const std::string& lister, const std::function<void(std::vector<std::string>)>& listed) {
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the helper; the copy that adddup2 makes
  // as its standard output does not carry the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    qCDebug(lcSound, "MIDI: no pipe for the JACK port lister: %s", std::strerror(errno));
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(lister.c_str()), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, lister.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The write end must be closed here before reading: while this process holds it, read() would
  // never report the end of the data.
  close(pipe_fds[1]);
  if (error != 0) {
    close(pipe_fds[0]);
    qCDebug(lcSound, "MIDI: the JACK port lister %s would not start: %s", lister.c_str(), std::strerror(error));
    return false;
  }
  std::string written;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      written.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // The end of the data or a real error; a read interrupted by a signal is tried again.
      break;
    }
  }
  close(pipe_fds[0]);
  // The list is whole when the helper closes its end; its JACK client closes
  // after that, and nobody need wait for it.
  listed(SplitJackPortList(written));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoJackServer) {
    qCDebug(lcSound, "MIDI: no JACK server running");
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    qCDebug(lcSound, "MIDI: the JACK port lister ended with status 0x%x", static_cast<unsigned>(status));
  }
  // True whatever the exit status: `listed` has been called, perhaps with no names.
  return true;
}

}  // namespace virello
