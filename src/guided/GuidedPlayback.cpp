// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuidedPlayback.h"

#include <chrono>

#include "catalogue.h"
#include "time_seam.h"

namespace virello {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kReferenceHold{3000};
constexpr milliseconds kStepHold{1000};
constexpr int kReferenceVelocity = 127;

void StopRunningDrill(GuidedView& view) {
  if (view.StopEnabled()) view.StopDrill();
}

}  // namespace

void PlayReferenceLa(GuidedView& view, MidiOutPort& port, int note) {
  view.SetStartEnabled(false);
  StopRunningDrill(view);
  const QString saved = view.TitleCaption();
  view.SetNoteCaption(QStringLiteral("LA"));
  view.SetTitleCaption(QStringLiteral("intonare LA"));
  Time().ProcessMessages();
  SendMidiShort(port, kNoteOnStatus, note, kReferenceVelocity);
  Time().Sleep(kReferenceHold);
  SendMidiShort(port, kNoteOnStatus, note, 0);
  view.SetTitleCaption(saved);
  view.SetNoteCaption(QStringLiteral("?"));
  view.SetStartEnabled(true);
}

void PlayGuidedNote(GuidedView& view, MidiOutPort& port, const QString& name, int note, int velocity) {
  view.SetNoteCaption(name);
  Time().ProcessMessages();
  SendMidiShort(port, kNoteOnStatus, note, velocity);
  Time().Sleep(kStepHold);
  SendMidiShort(port, kNoteOnStatus, note, 0);
}

void PlayGuidedFrame(GuidedView& view, MidiOutPort& port, const QString& title,
                     std::span<const GuidedNote> notes, int velocity) {
  view.SetStartEnabled(false);
  const QString saved = view.TitleCaption();
  StopRunningDrill(view);
  view.SetTitleCaption(title);
  for (const GuidedNote& step : notes) {
    PlayGuidedNote(view, port, QString::fromUtf8(step.name), step.note, velocity);
  }
  view.SetTitleCaption(saved);
  view.SetNoteCaption(QStringLiteral("?"));
  view.SetStartEnabled(true);
}

void PlayGuidedEntry(GuidedView& view, MidiOutPort& port, const GuidedEntry& entry) {
  PlayGuidedFrame(view, port, QString::fromUtf8(entry.title), entry.notes, VelocityOf(entry.kind));
}

}  // namespace virello
