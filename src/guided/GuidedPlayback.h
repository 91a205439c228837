// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <span>

#include "MidiOutPort.h"

namespace virello {

struct GuidedNote;
struct GuidedEntry;

// Follows guided playbacks from outside (the Intonometro), on the UI thread.
// Each playback is told in order: it began, then for each step its note-on and
// its note-off, then it ended. A playback chosen at one of another's pumps
// begins and ends between two steps of that other one.
class GuidedObserver {
 public:
  virtual ~GuidedObserver() = default;
  // `reference`: the reference LA, otherwise a scale or an arpeggio.
  virtual void PlaybackStarted(bool reference) = 0;
  virtual void StepSounds(const QString& name, int note) = 0;
  virtual void StepEnded() = 0;
  virtual void PlaybackEnded() = 0;
};

// What guided playback needs of the main window.
class GuidedView {
 public:
  virtual ~GuidedView() = default;
  virtual void SetNoteCaption(const QString& text) = 0;  // the note display
  virtual QString TitleCaption() const = 0;              // the title panel
  virtual void SetTitleCaption(const QString& text) = 0;
  virtual void SetStartEnabled(bool enabled) = 0;
  // A note drill counts as running exactly while the stop button is enabled.
  virtual bool StopEnabled() const = 0;
  virtual void StopDrill() = 0;
  // Who follows the playback about to begin, if anyone; asked once per playback.
  virtual GuidedObserver* PlaybackObserver() { return nullptr; }
};

inline constexpr int kReferenceLaMen = 57;
inline constexpr int kReferenceLaWomen = 69;

// The reference LA: "LA" in the display, "intonare LA" as title, the note for
// three seconds at velocity 127. Stops a running drill first; leaves the title
// as it found it and "?" in the display.
void PlayReferenceLa(GuidedView& view, MidiOutPort& port, int note);

// One guided step: the name is painted (with one message pump), then the note
// sounds for one second.
void PlayGuidedNote(GuidedView& view, MidiOutPort& port, const QString& name, int note, int velocity);

// The frame every scale and arpeggio runs around its steps. Each frame keeps its
// own copy of the title it replaced, so nested playbacks restore them last in,
// first out.
void PlayGuidedFrame(GuidedView& view, MidiOutPort& port, const QString& title,
                     std::span<const GuidedNote> notes, int velocity);

// A catalogue entry through the frame, at its kind's velocity.
void PlayGuidedEntry(GuidedView& view, MidiOutPort& port, const GuidedEntry& entry);

}  // namespace virello
