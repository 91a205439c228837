// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser of the process (FluidSynth), as the MIDI device 0
// plays through it: its messages, its audio output and its loading behind the window.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "midi_message.h"

namespace virello {

// The General MIDI SoundFont of the built-in synthesiser, and the system's
// default one where that is not installed.
inline constexpr const char kSoundFontPath[] = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
inline constexpr const char kFallbackSoundFontPath[] = "/usr/share/sounds/sf2/default-GM.sf2";

// The FluidSynth synthesiser of the process. The SoundFont is loaded once, on
// first use, and the synthesiser lives as long as anybody holds it, so closing
// and reopening device 0 is instant and keeps every channel's program. Only the
// audio output comes and goes with the device.
//
// Loading takes longer than the window takes to appear, so it happens behind
// it: Instance() only makes sure that FluidSynth and a SoundFont are there to
// load and starts the loading (FluidSynth's libraries, then the SoundFont) on a
// thread of its own; the PulseAudio output can start at once and plays silence
// until the synthesiser is ready. Messages sent meanwhile are held, in order,
// and played the moment it is: late rather than never. At first only the
// piano is loaded (all that start-up and the keys need); the whole General
// MIDI set follows when another program is asked for, and the messages from
// that program change on are held while it loads.
//
// Before the window only what the SoundFont's headers say is checked, and that
// FluidSynth's library file is there; a file that passes and that FluidSynth
// then refuses gives way to the next one, and when none loads, or FluidSynth
// itself does not, the engine cannot sound: it tells whoever watches
// (WatchFailure), drops what it held and plays nothing from then on.
class SynthEngine {
 public:
  // 48 kHz with 4 periods of 256 frames: a 21 ms output buffer, short enough
  // that a note sounds with its key press.
  static constexpr int kSampleRate = 48000;
  static constexpr int kPeriodSize = 256;
  static constexpr int kPeriods = 4;
  // FluidSynth's own gain (0.2) left a velocity-127 note of the piano at
  // -23 dBFS, some 15-20 dB under the desktop's other sounds at the same
  // volume: this one brings it to -6 dBFS. A chord of many keys, or an
  // instrument louder than the piano, would then go beyond full scale, which
  // the output's limiter (OutputLimiter) keeps it from.
  static constexpr double kGain = 1.4;

  // The engine of the process, made on the first call; nullptr when FluidSynth
  // is not installed or no SoundFont is there to load (tried once per process).
  static std::shared_ptr<SynthEngine> Instance();

  // Makes the engine and starts its audio output on a thread of its own, so
  // that the sound server's answer and the SoundFont's first bytes are dealt
  // with while the window is built. For main(), after QuietSoundLibraries() and
  // once the QApplication exists: Qt takes for its main thread the first thread
  // that asks it which thread it is, and the sound thread's log asks. (Started
  // beside the toolkit's own start instead, its libraries' loading also held
  // that start back: the two wait on one lock.) While a library loads, no other
  // thread of the process can load one or start a thread: what the window
  // needs of either is best done before. `when_loaded`, if given, is called on
  // that thread once the SoundFont has loaded or failed (at once when there is
  // no engine), so that no thread need be started for it while the libraries
  // load.
  static std::jthread StartAside(std::function<void()> when_loaded = {});

  // Has the loading of FluidSynth and the SoundFont wait until WindowPainted(),
  // or until kWindowPatience has passed (a window that does not paint, hidden on
  // another desktop, keeps the sound away no longer): on two cores the
  // loading, the window and the X server share them, and the window comes
  // later for it. A key pressed meanwhile is held and sounds once the piano has
  // loaded. For main(), before the engine is made; without it, the loading
  // begins as the engine is made.
  static void LoadAfterTheWindow();
  static void WindowPainted();
  static constexpr std::chrono::milliseconds kWindowPatience{500};

  ~SynthEngine();
  SynthEngine(const SynthEngine&) = delete;
  SynthEngine& operator=(const SynthEngine&) = delete;

  // The SoundFont loaded, or the one being loaded.
  std::string SoundFontPath() const;

  // Plays one packed short message: note-on (velocity 0 ends the note),
  // program change and pitch bend; others are ignored. MIDI channel 1 is the synth's channel 0.
  void Send(ShortMessage message);

  // Starts an audio output on the desktop's sound server, the first of
  // PulseAudio (which PipeWire desktops serve too), ALSA and a running JACK
  // server that opens (SynthOutputs). False when none opens. True at once when one already runs.
  bool StartAudio();
  // Stops the audio output, if any, and silences every voice at once; the
  // programs stay.
  void StopAudio();
  bool AudioRunning() const;
  // "pulseaudio", "alsa" or "jack" while an output runs, "" otherwise.
  std::string AudioDriver() const;

  // Silences every voice at once, as a close does.
  void AllSoundsOff();

  // The program of a synth channel (0 is MIDI channel 1); -1 when it has none.
  // Waits until every message held so far has been played.
  int Program(int channel) const;

  // Waits until the synthesiser is loaded and plays what it is sent at once;
  // false when its SoundFont could not be loaded after all.
  bool AwaitReady() const;
  // True while messages are held: the SoundFont, or a part of it, is loading,
  // or what was held meanwhile is still being played.
  bool Holding() const;
  // True while the SoundFont, or a part of it, is loading.
  bool Loading() const;
  // True once no SoundFont could be loaded after all: nothing will sound.
  bool CannotSound() const;
  // `failed` is called once, on the loading thread, should no SoundFont load
  // after all; at once, on this thread, if that is known already. It must not
  // call WatchFailure or Unwatch. Returns what to hand Unwatch, after which it
  // is not called any more.
  int WatchFailure(std::function<void()> failed);
  void Unwatch(int watch);

  // The rate the synthesiser renders at: kSampleRate, unless a JACK server
  // running at another rate has imposed its own.
  double SampleRate() const;

  // The next frames of both sides as an audio output would hand them to the
  // sound server, the limiter passed: for listening offline, as the tests and
  // the benches do. Waits for the messages held so far; silence when the
  // synthesiser cannot sound. False, and nothing rendered, while an audio
  // output runs: the sound is that output's.
  bool RenderOffline(std::span<float> left, std::span<float> right);
  // Back to the state after loading: every voice off, every program 0, no reverb tail.
  void Reset();

 private:
  struct Fluid;
  explicit SynthEngine(std::unique_ptr<Fluid> fluid);

  std::unique_ptr<Fluid> fluid_;
  // Guards the audio driver against a rendering or another start or stop.
  mutable std::mutex mutex_;
};

}  // namespace virello
