// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuidedPlayback.h"

#include <chrono>

#include "catalogue.h"
#include "time_seam.h"

namespace virello {
namespace {

using std::chrono::milliseconds;

// Sounds guided notes one after another and blocks its caller until the last hold is over. A
// catalogue entry goes through the frame, which stops a running drill, tells the observer of start
// and end, and hands each step down to the note-on, the sleep and the release. The reference LA
// does this framing itself around one longer note. Nothing is kept between calls: the title to put
// back sits in a local variable.
constexpr milliseconds kReferenceHold{3000};
constexpr milliseconds kStepHold{1000};
constexpr int kReferenceVelocity = 127;

void StopRunningDrill(GuidedView& view) {
  if (view.StopEnabled()) view.StopDrill();
}

// Sounds one note for `hold` and tells `observer` when it begins and ends.
void SoundStep(MidiOutPort& port, GuidedObserver* observer, const QString& name, int note, int velocity,
               milliseconds hold) {
  SendMidiShort(port, kNoteOnStatus, note, velocity);
  if (observer) observer->StepSounds(name, note);
  Time().Sleep(hold);
  // In MIDI a note-on with velocity 0 acts as a note-off, so this releases the note; it has to
  // carry the same note number.
  SendMidiShort(port, kNoteOnStatus, note, 0);
  if (observer) observer->StepEnded();
}

void PlayStep(GuidedView& view, MidiOutPort& port, GuidedObserver* observer, const QString& name, int note,
              int velocity) {
  view.SetNoteCaption(name);
  // Lets the caption paint before the sleep blocks the thread. Another playback may run in here,
  // ahead of this step's note-on.
  Time().ProcessMessages();
  SoundStep(port, observer, name, note, velocity, kStepHold);
}

}  // namespace

void PlayReferenceLa(GuidedView& view, MidiOutPort& port, int note) {
  view.SetStartEnabled(false);
  StopRunningDrill(view);
  const QString saved = view.TitleCaption();
  GuidedObserver* const observer = view.PlaybackObserver();
  if (observer) observer->PlaybackStarted(true);
  view.SetNoteCaption(QStringLiteral("LA"));
  view.SetTitleCaption(QStringLiteral("intonare LA"));
  Time().ProcessMessages();
  SoundStep(port, observer, QStringLiteral("LA"), note, kReferenceVelocity, kReferenceHold);
  if (observer) observer->PlaybackEnded();
  view.SetTitleCaption(saved);
  view.SetNoteCaption(QStringLiteral("?"));
  view.SetStartEnabled(true);
}

void PlayGuidedNote(GuidedView& view, MidiOutPort& port, const QString& name, int note, int velocity) {
  PlayStep(view, port, view.PlaybackObserver(), name, note, velocity);
}

void PlayGuidedFrame(GuidedView& view, MidiOutPort& port, const QString& title,
                     std::span<const GuidedNote> notes, int velocity) {
  view.SetStartEnabled(false);
  // Read before the stop, so the title shown at the moment of the call is what comes back.
  const QString saved = view.TitleCaption();
  StopRunningDrill(view);
  GuidedObserver* const observer = view.PlaybackObserver();
  if (observer) observer->PlaybackStarted(false);
  view.SetTitleCaption(title);
  for (const GuidedNote& step : notes) {
    PlayStep(view, port, observer, QString::fromUtf8(step.name), step.note, velocity);
  }
  if (observer) observer->PlaybackEnded();
  view.SetTitleCaption(saved);
  view.SetNoteCaption(QStringLiteral("?"));
  view.SetStartEnabled(true);
}

void PlayGuidedEntry(GuidedView& view, MidiOutPort& port, const GuidedEntry& entry) {
  PlayGuidedFrame(view, port, QString::fromUtf8(entry.title), entry.notes, VelocityOf(entry.kind));
}

}  // namespace virello
