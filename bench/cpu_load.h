// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace virello::bench {

// Busy shells that keep the cores loaded while a figure is taken, as a
// desktop's other work would.
inline std::vector<pid_t> StartLoad(int processes) {
  std::vector<pid_t> pids;
  for (int i = 0; i < processes; ++i) {
    pid_t pid = 0;
    char sh[] = "sh";
    char dash_c[] = "-c";
    char loop[] = "while :; do :; done";
    char* argv[] = {sh, dash_c, loop, nullptr};
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
  }
  return pids;
}

inline void StopLoad(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

}  // namespace virello::bench
