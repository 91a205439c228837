// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace virello {

// The state the note drills share, one instance for the process (kept beside
// the main window). It needs no lock: every handler that writes it stops a
// running drill first, and the stop waits for the drill's worker.
struct DrillState {
  // The note-on of the drill note chosen last, or its note-off once silenced; 0 before any.
  std::uint32_t CurrentNoteMessage = 0;
  std::int32_t NoteRangeCount = 0;
  bool RecognizeDrillSelected = false;
  bool SingDrillSelected = false;
};

}  // namespace virello
