// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QBoxLayout>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "EchoCanceller.h"
#include "GuidedPlayback.h"
#include "IntonationJudge.h"
#include "Microphone.h"
#include "MidiOutPort.h"
#include "NoteDrills.h"
#include "VoiceTrace.h"

namespace virello {

// The bar under the deviation: from -50 to +50 cents, empty without a voice.
class CentsBar : public QWidget {
  Q_OBJECT
 public:
  explicit CentsBar(QWidget* parent);
  void SetCents(std::optional<double> cents);
  std::optional<double> Cents() const { return cents_; }
  // The bar's colour: in tune or not; invalid without a voice.
  QColor Colour() const;
  QSize sizeHint() const override { return {240, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<double> cents_;
};

// The Intonometro: hears the singer through the desktop's microphone and
// shows the note sung, how far from it, the voice's trace against the notes
// asked for, and a verdict on every note of a sing drill and, with headphones
// or where its echo canceller takes the program's own sound away, of a scale,
// an arpeggio or the reference LA sung along. The microphone is open exactly
// while the window is shown; the canceller lives as long as the window, so
// that it keeps what it has learnt of the room from one exercise to the next.
class Intonometro : public QWidget, private MicrophoneListener, private SingDrillObserver, private GuidedObserver {
  Q_OBJECT

 public:
  using MicrophoneOpener = std::function<std::unique_ptr<Microphone>(MicrophoneListener&)>;

  Intonometro(MidiOutPort& port, NoteDrills& drills, MicrophoneOpener open_microphone, QWidget* main_window);
  ~Intonometro() override;

  // The size the window opens at, where the screen has room beside the main
  // window: the 8 seconds of trace about 60 pixels a second and a semitone
  // some 18 pixels tall, readable from a music stand a metre or two away.
  static constexpr QSize kOpeningSize{560, 660};

  // Shows the window beside the main window (or brings it to the front) and listens.
  void Open();
  // False while the window is closed, and while its microphone is lost.
  bool Listening() const { return microphone_ != nullptr && !lost_; }
  // Follows the guided playbacks while the window is open, a lost microphone
  // included: one that comes back in the middle of a scale judges its last steps.
  GuidedObserver* PlaybackObserver() { return microphone_ ? this : nullptr; }

  QLabel* Stato = nullptr;      // "Microfono non disponibile", or nothing
  // Without headphones, why the program's notes are not judged while they
  // sound (no echo to cancel with, or it will not go); otherwise nothing.
  QLabel* Eco = nullptr;
  QLabel* Nota = nullptr;       // the note heard, in large letters, or "—"
  QLabel* Cent = nullptr;       // "+12 cent"
  CentsBar* Barra = nullptr;
  QLabel* Frequenza = nullptr;  // "440.0 Hz"
  QLabel* Obiettivo = nullptr;  // the note a sing drill asks for
  QLabel* Giudizio = nullptr;   // the verdict on the last note sung
  QLabel* GiudizioCent = nullptr;  // its deviation and direction, "+38 ↑"
  QLabel* Conteggio = nullptr;  // "7/10 intonate"
  // Off at every opening: the program's notes reach the microphone.
  QCheckBox* Cuffie = nullptr;
  VoiceTrace* Traccia = nullptr;
  // One row per playback sung along: its steps' names ("Passo") coloured by
  // verdict, under each its deviation and direction ("Scarto": "+38 ↑"), then
  // "6/8 intonate" or "LA +8 cent intonato" ("Esito"). Each step says itself
  // in words in its tooltip and accessible description ("MI crescente, +38 cent").
  QWidget* Passi = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape closes the window, as it would a dialog.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // MicrophoneListener: the microphone's thread.
  void Heard(std::span<const PitchReading> readings) override;
  void Lost() override;
  void Back() override;
  EchoCanceller* Canceller() override { return &canceller_; }
  void EchoChanged(EchoState state) override;
  bool Headphones() const override { return headphones_.load(std::memory_order_relaxed); }
  // SingDrillObserver: the drill's threads.
  void RunStarted() override;
  void NameShown(const DrillNote& note) override;
  void ComparisonSounds() override;
  void Stopped() override;
  // GuidedObserver: the UI thread.
  void PlaybackStarted(bool reference) override;
  void StepSounds(const QString& name, int note) override;
  void StepEnded() override;
  void PlaybackEnded() override;

  void HeadphonesToggled(bool on);
  void ShowEcho();
  void StopListening();
  void StopJudging();
  void ShowUnavailable();
  void TakeReadings();
  void ShowPitch(bool force);
  void ShowTarget();
  void ShowPlaybacks();
  void PlaceBesideMainWindow();

  MidiOutPort& port_;
  NoteDrills& drills_;
  MicrophoneOpener open_microphone_;
  QWidget* main_window_;
  EchoCanceller canceller_{PitchTracker::kSampleRate};
  std::unique_ptr<Microphone> microphone_;
  // What the microphone last said of the echo (UI thread).
  EchoState echo_ = EchoState::NoReference;
  IntonationJudge judge_;
  PlaybackJudge playbacks_;
  // The labels of the rows in Passi, one row per judged playback.
  struct StepsRow {
    QWidget* row;
    QBoxLayout* line;  // the steps, between two stretches
    std::vector<QLabel*> names;
    std::vector<QLabel*> cents;
    QLabel* tally;
  };
  std::vector<StepsRow> rows_;
  bool placed_ = false;

  // Readings handed over by the microphone's thread, and whether a call to
  // take them is already on its way to the UI thread.
  std::mutex mutex_;
  std::vector<PitchReading> pending_;
  std::atomic<bool> take_posted_{false};
  std::atomic<bool> lost_{false};
  // "Cuffie", for the microphone's thread.
  std::atomic<bool> headphones_{false};
  // The microphone's thread only: since when it has heard no voice.
  std::optional<std::chrono::steady_clock::time_point> silent_since_;

  // The voiced readings of the last kShownSpan of the sound now heard (their
  // times and Hz), and when the last voiced one was taken; what the display
  // shows and when it was last drawn.
  std::deque<std::pair<std::chrono::steady_clock::time_point, double>> recent_;
  std::chrono::steady_clock::time_point last_voiced_{};
  std::chrono::steady_clock::time_point last_reading_{};
  std::chrono::steady_clock::time_point last_drawn_{};
  bool redraw_queued_ = false;
};

}  // namespace virello
