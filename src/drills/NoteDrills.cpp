// SPDX-License-Identifier: GPL-3.0-or-later
#include "NoteDrills.h"

#include <chrono>

#include "time_seam.h"

namespace virello {
namespace {

using std::chrono::milliseconds;

constexpr int kReferenceLa = 69;
constexpr int kDrillVelocity = 127;
constexpr milliseconds kRecognizeReference{2000};
constexpr milliseconds kSingReference{3000};
constexpr milliseconds kRevealPause{750};

}  // namespace

NoteDrills::NoteDrills(DrillView& view, MidiOutPort& port, DrillState& state, DrillRandom& random,
                       THiResTimer& recognise_timer, THiResTimer& sing_timer)
    : view_(view),
      port_(port),
      state_(state),
      random_(random),
      recognise_timer_(recognise_timer),
      sing_timer_(sing_timer) {}

void NoteDrills::StopIfRunning() {
  if (view_.StopEnabled()) Stop();
}

void NoteDrills::Select(const DrillEntry& entry) {
  // A start handled at the stop's own pump would run on while the settings
  // below change under its worker: stop until nothing runs.
  while (view_.StopEnabled()) Stop();
  state_.SingDrillSelected = entry.sing;
  state_.RecognizeDrillSelected = !entry.sing;
  view_.SetTitleCaption(QString::fromUtf8(entry.title));
  state_.NoteRangeCount = entry.note_count;
  view_.SetNoteVisible(true);
}

void NoteDrills::Start() {
  if (SingDrillObserver* observer = observer_.load()) observer->RunStarted();
  view_.SetStartEnabled(false);
  view_.SetStopEnabled(true);
  // Both kinds tested on their own, as the flags are: exactly one is ever set.
  if (state_.RecognizeDrillSelected) {
    view_.SetNoteVisible(true);
    if (!PlayStartReference(kRecognizeReference)) return;
    recognise_timer_.SetEnabled(true);
    sing_timer_.SetEnabled(false);
  }
  if (state_.SingDrillSelected) {
    if (!PlayStartReference(kSingReference)) return;
    recognise_timer_.SetEnabled(false);
    sing_timer_.SetEnabled(true);
  }
}

bool NoteDrills::PlayStartReference(std::chrono::milliseconds hold) {
  view_.SetNoteCaption(QStringLiteral("intonare LA"));
  const std::uint64_t stops_before = stops_;
  // Painted before the tone begins.
  Time().ProcessMessages();
  // A command handled at that pump (the stop button, a drill entry, the slider,
  // a playback) may have stopped this drill, and queued clicks may even have
  // started another one there, whose timer already runs. Either way this start
  // has been overtaken and ends here: going on would enable a timer the stop
  // button no longer accounts for, or sound a second LA over the new drill.
  if (stops_ != stops_before) return false;
  port_.ShortMsg(PackShortMessage(kNoteOnStatus, kReferenceLa, kDrillVelocity));
  Time().Sleep(hold);
  port_.ShortMsg(PackShortMessage(kNoteOnStatus, kReferenceLa, 0));
  view_.SetNoteCaption(QStringLiteral("attendi..."));
  return true;
}

void NoteDrills::Stop() {
  ++stops_;
  view_.SetStopEnabled(false);
  view_.SetStartEnabled(true);
  recognise_timer_.SetEnabled(false);
  sing_timer_.SetEnabled(false);
  NoteOff();
  // Lands the display changes the last tick handed over before the "?".
  Time().ProcessMessages();
  view_.SetNoteCaption(QStringLiteral("?"));
  if (SingDrillObserver* observer = observer_.load()) observer->Stopped();
}

void NoteDrills::SliderMoved(int position) {
  view_.SetNoteVisible(true);
  recognise_timer_.SetInterval(IntervalForPosition(position));
  sing_timer_.SetInterval(IntervalForPosition(position));
  StopIfRunning();
}

void NoteDrills::NoteOff() {
  if (Data2Of(state_.CurrentNoteMessage) == kDrillVelocity) {
    state_.CurrentNoteMessage -= kVelocity127;
    port_.ShortMsg(state_.CurrentNoteMessage);
  }
}

const DrillNote& NoteDrills::Draw() { return kDrillNotes[random_.Below(state_.NoteRangeCount)]; }

// Each pause counts from its tick's deadline, not from when the handler gets
// to it: on a busy machine without real-time priority the timer's threads can
// wait a few milliseconds for a core before the handler starts, and handing a
// display change to the UI thread wakes that thread, which can cost the
// tick's thread its core as long. Either would push the note after the pause
// off the drill's grid by as much.
void NoteDrills::RecognizeTick(THiResTimer* sender) {
  const auto tick = sender->TickTime();
  view_.PostNoteDisplay(std::nullopt, true);
  if (sender->PauseUntilUnlessStopped(tick + kRevealPause)) return;
  NoteOff();
  const DrillNote& next = Draw();
  state_.CurrentNoteMessage = PackShortMessage(kNoteOnStatus, next.note, kDrillVelocity);
  port_.ShortMsg(state_.CurrentNoteMessage);
  // Its name, hidden, only after the note: handing it over wakes the UI
  // thread, and on a busy core without real-time priority the kernel may give
  // that thread, or a busy process beside it, the core for a whole slice
  // (about 3 ms) before the tick's thread runs again.
  view_.PostNoteDisplay(QString::fromUtf8(next.name), false);
}

void NoteDrills::SingTick(THiResTimer* sender) {
  const auto tick = sender->TickTime();
  // The comparison note first, for the same reason: it is the tick.
  if (state_.CurrentNoteMessage != 0) port_.ShortMsg(state_.CurrentNoteMessage);
  view_.PostNoteDisplay(std::nullopt, true);
  SingDrillObserver* observer = observer_.load();
  if (observer && Data2Of(state_.CurrentNoteMessage) == kDrillVelocity) observer->ComparisonSounds();
  if (sender->PauseUntilUnlessStopped(tick + kRevealPause)) return;
  NoteOff();
  const DrillNote& next = Draw();
  view_.PostNoteDisplay(QString::fromUtf8(next.name), std::nullopt);
  if ((observer = observer_.load())) observer->NameShown(next);
  state_.CurrentNoteMessage = PackShortMessage(kNoteOnStatus, next.note, kDrillVelocity);
}

}  // namespace virello
