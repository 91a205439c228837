// SPDX-License-Identifier: GPL-3.0-or-later
// The hold and replay of the synthesiser's early messages (HeldMessages.h).
#include "HeldMessages.h"

#include <algorithm>

namespace virello {

// Messages queue in arrival order and Next() looks only at the front one, so a message that must
// wait holds back everything behind it.
void HeldMessages::Hold(ShortMessage message, Clock::time_point at) { held_.push_back({at, message}); }

HeldMessages::Step HeldMessages::Next(Clock::time_point now, bool whole_set) {
  if (held_.empty()) {
    delay_.reset();
    return {Step::Kind::kDone};
  }
  const Held next = held_.front();
  if (!whole_set && NeedsWholeSet(next.message)) {
    delay_.reset();
    return {Step::Kind::kLoadWholeSet};
  }
  // A first note held at 2 s and replayed at 5 s fixes the delay at 3 s; one held at 2.5 s then
  // plays at 5.5 s.
  if (!delay_ && IsNoteOn(next.message)) delay_ = now - next.at;
  if (delay_ && now < next.at + *delay_) return {Step::Kind::kWait, 0, next.at + *delay_};
  held_.pop_front();
  return {Step::Kind::kPlay, next.message};
}

void HeldMessages::DropNotes() {
  std::erase_if(held_, [](const Held& h) { return !IsProgramChange(h.message); });
}

void HeldMessages::Clear() {
  held_.clear();
  delay_.reset();
}

}  // namespace virello
