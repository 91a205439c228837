// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "DrillRandom.h"
#include "DrillState.h"
#include "HiResTim.h"
#include "MidiOutPort.h"

namespace virello {

// What the drills need of the main window. Everything but PostNoteDisplay runs
// on the UI thread.
class DrillView {
 public:
  virtual ~DrillView() = default;
  virtual void SetNoteCaption(const QString& text) = 0;
  virtual void SetNoteVisible(bool visible) = 0;
  virtual QString TitleCaption() const = 0;
  virtual void SetTitleCaption(const QString& text) = 0;
  virtual void SetTitleVisible(bool visible) = 0;
  virtual void SetStartEnabled(bool enabled) = 0;
  virtual void SetStopEnabled(bool enabled) = 0;
  // A drill counts as running exactly while the stop button is enabled.
  virtual bool StopEnabled() const = 0;
  virtual void SetSliderVisible(bool visible) = 0;
  // Called from a drill worker: hands one change of the note display to the UI
  // thread without waiting for it. A hiding lands no later than the caption
  // that comes with it, so a hidden name never flashes.
  virtual void PostNoteDisplay(std::optional<QString> caption, std::optional<bool> visible) = 0;
};

struct DrillNote {
  const char* name;
  int note;
};

// Follows the sing drills from outside (the Intonometro). The drills call it
// only while one is set, and never wait for it: the worker's calls must hand
// things on and return.
class SingDrillObserver {
 public:
  virtual ~SingDrillObserver() = default;
  // "Avvia esercizio" (UI thread), whichever the drill.
  virtual void RunStarted() = 0;
  // A sing tick shows the name of the next note to sing (worker).
  virtual void NameShown(const DrillNote& note) = 0;
  // A sing tick plays the note sung, for comparison (worker).
  virtual void ComparisonSounds() = 0;
  // The drill stopped (UI thread), after the last tick's display changes landed.
  virtual void Stopped() = 0;
};

// The candidates of the note drills; a drill over n notes uses the first n.
inline constexpr std::array<DrillNote, 13> kDrillNotes = {{
    {"DO", 60}, {"RE", 62}, {"MI", 64}, {"FA", 65}, {"SOL", 67}, {"LA", 69}, {"SI", 71},
    {"DO^", 72}, {"DO#", 61}, {"RE#", 63}, {"FA#", 66}, {"SOL#", 68}, {"LA#", 70},
}};

struct DrillEntry {
  bool sing;  // false: recognise
  int note_count;
  const char* title;  // shown in the title panel
};

inline constexpr std::array<DrillEntry, 6> kDrillEntries = {{
    {false, 3, "riconosci: DO->MI (note naturali)"},
    {false, 8, "riconosci: DO->DO^ (note naturali)"},
    {false, 13, "riconosci: DO->DO^ (note cromatiche)"},
    {true, 3, "intona: DO->MI (note naturali)"},
    {true, 8, "intona: DO->DO^ (note naturali)"},
    {true, 13, "intona: DO->DO^ (note cromatiche)"},
}};

inline constexpr std::uint32_t kStartInterval = 3500;
inline constexpr std::uint32_t kTimerResolution = 1000;

// Drill period of a slider position: 1500, 2500, ... 5500 ms.
constexpr std::uint32_t IntervalForPosition(int position) {
  return static_cast<std::uint32_t>(position * 1000 + 500);
}

// Selection, start, stop and the ticks of the six note drills.
class NoteDrills {
 public:
  NoteDrills(DrillView& view, MidiOutPort& port, DrillState& state, DrillRandom& random,
             THiResTimer& recognise_timer, THiResTimer& sing_timer);

  void Select(const DrillEntry& entry);
  // May throw EHiResTimer; the start then ends with the drill counted as running.
  void Start();
  void Stop();
  void SliderMoved(int position);
  void NoteOff();

  // Sets or (nullptr) removes the one observer. An observer removed while a
  // tick runs may still get that tick's call, so it must outlive the drills.
  void SetObserver(SingDrillObserver* observer) { observer_.store(observer); }

  // One period of each kind, on the timer's worker.
  void RecognizeTick(THiResTimer* sender);
  void SingTick(THiResTimer* sender);

 private:
  void StopIfRunning();
  // False when the drill was stopped at its pump, before the LA.
  bool PlayStartReference(std::chrono::milliseconds hold);
  const DrillNote& Draw();

  DrillView& view_;
  MidiOutPort& port_;
  DrillState& state_;
  DrillRandom& random_;
  THiResTimer& recognise_timer_;
  THiResTimer& sing_timer_;
  // Stops so far, so that a start can tell whether one ran during its pump.
  std::uint64_t stops_ = 0;
  std::atomic<SingDrillObserver*> observer_{nullptr};
};

}  // namespace virello
