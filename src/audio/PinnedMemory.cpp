// SPDX-License-Identifier: GPL-3.0-or-later
#include "PinnedMemory.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace virello {

// Lowers the soft memlock limit, then drops CAP_IPC_LOCK, because the kernel does not apply that
// limit to a holder of the capability.
PinnedMemoryLimit LimitPinnedMemory(long bytes) {
  PinnedMemoryLimit result;
  rlimit limit{};
  // A limit already at or below `bytes` stays as it is, so this never raises one.
  if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(bytes))) {
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) result.limit_kept = true;
  }
  // Pid 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, caps) != 0) return result;
  __user_cap_data_struct& lock = caps[CAP_TO_INDEX(CAP_IPC_LOCK)];
  if ((lock.effective & CAP_TO_MASK(CAP_IPC_LOCK)) == 0) return result;
  // capset replaces whole sets, so the other bits go back as capget read them.
  lock.effective &= ~CAP_TO_MASK(CAP_IPC_LOCK);
  if (syscall(SYS_capset, &header, caps) != 0) result.capability_kept = true;
  return result;
}

}  // namespace virello
