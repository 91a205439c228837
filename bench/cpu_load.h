// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sched.h>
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

// The cores this process may run on (as `taskset` leaves them): one busy
// process for each of them loads them all, and no other core.
inline int AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

inline void StopLoad(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

}  // namespace virello::bench
