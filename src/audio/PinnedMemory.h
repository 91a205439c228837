// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace virello {

// What LimitPinnedMemory could not do; both false when all went well.
struct PinnedMemoryLimit {
  bool limit_kept = false;        // the limit stayed above `bytes`
  bool capability_kept = false;  // the capability that lifts the limit stayed
};

// Lets the calling process pin at most `bytes` with mlock or MAP_LOCKED from
// now on, and gives up the capability that would lift the limit, on the
// calling thread and every thread it starts. Needs no Qt: the JACK port
// lister, a process of its own, uses it too.
PinnedMemoryLimit LimitPinnedMemory(long bytes);

}  // namespace virello
