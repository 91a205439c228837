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
  StopIfRunning();
  state_.SingDrillSelected = entry.sing;
  state_.RecognizeDrillSelected = !entry.sing;
  view_.SetTitleCaption(QString::fromUtf8(entry.title));
  state_.NoteRangeCount = entry.note_count;
  view_.SetNoteVisible(true);
}

void NoteDrills::Start() {
  view_.SetStartEnabled(false);
  view_.SetStopEnabled(true);
  // Both kinds tested on their own, as the flags are: exactly one is ever set.
  if (state_.RecognizeDrillSelected) {
    view_.SetNoteVisible(true);
    PlayStartReference(kRecognizeReference);
    recognise_timer_.SetEnabled(true);
    sing_timer_.SetEnabled(false);
  }
  if (state_.SingDrillSelected) {
    PlayStartReference(kSingReference);
    recognise_timer_.SetEnabled(false);
    sing_timer_.SetEnabled(true);
  }
}

void NoteDrills::PlayStartReference(std::chrono::milliseconds hold) {
  view_.SetNoteCaption(QStringLiteral("intonare LA"));
  // Painted before the tone begins.
  Time().ProcessMessages();
  port_.ShortMsg(PackShortMessage(kNoteOnStatus, kReferenceLa, kDrillVelocity));
  Time().Sleep(hold);
  port_.ShortMsg(PackShortMessage(kNoteOnStatus, kReferenceLa, 0));
  view_.SetNoteCaption(QStringLiteral("attendi..."));
}

void NoteDrills::Stop() {
  view_.SetStopEnabled(false);
  view_.SetStartEnabled(true);
  recognise_timer_.SetEnabled(false);
  sing_timer_.SetEnabled(false);
  NoteOff();
  // Lands the display changes the last tick handed over before the "?".
  Time().ProcessMessages();
  view_.SetNoteCaption(QStringLiteral("?"));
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

void NoteDrills::RecognizeTick(THiResTimer* sender) {
  view_.PostNoteDisplay(std::nullopt, true);
  if (sender->PauseUnlessStopped(kRevealPause)) return;
  NoteOff();
  const DrillNote& next = Draw();
  view_.PostNoteDisplay(QString::fromUtf8(next.name), false);
  state_.CurrentNoteMessage = PackShortMessage(kNoteOnStatus, next.note, kDrillVelocity);
  port_.ShortMsg(state_.CurrentNoteMessage);
}

void NoteDrills::SingTick(THiResTimer* sender) {
  view_.PostNoteDisplay(std::nullopt, true);
  if (state_.CurrentNoteMessage != 0) port_.ShortMsg(state_.CurrentNoteMessage);
  if (sender->PauseUnlessStopped(kRevealPause)) return;
  NoteOff();
  const DrillNote& next = Draw();
  view_.PostNoteDisplay(QString::fromUtf8(next.name), std::nullopt);
  state_.CurrentNoteMessage = PackShortMessage(kNoteOnStatus, next.note, kDrillVelocity);
}

}  // namespace virello
