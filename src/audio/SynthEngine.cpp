// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser (SynthEngine.h): what ties its loading
// (SynthLoading), its held messages (HeldMessages), its outputs (SynthOutputs)
// and their rest (OutputRest) together, and what tells the failure watchers.
#include "SynthEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "FluidSynthLibrary.h"
#include "HeldMessages.h"
#include "OutputLimiter.h"
#include "OutputRest.h"
#include "SoundLog.h"
#include "SoundSystem.h"
#include "SynthLoading.h"
#include "SynthOutputs.h"

namespace virello {
namespace {

// How long the synthesiser must have been silent before its PulseAudio output
// rests (OutputRest), and what counts as silent: below -100 dBFS, under the last bit of 16-bit sound.
constexpr std::size_t kRestAfterFrames = SynthEngine::kSampleRate / 2;
constexpr float kSilence = 1e-5f;

}  // namespace

struct SynthEngine::Fluid final : SynthOutputSource {
  // FluidSynth itself, opened and set up by Prepare(): null until then.
  std::once_flag prepare_once;
  std::atomic<fluid_settings_t*> settings = nullptr;
  // Made by the loading thread; the audio output plays silence until it is.
  std::atomic<fluid_synth_t*> synth = nullptr;
  // The audio output that is open (SynthOutputs), and its name.
  std::unique_ptr<OpenSynthOutput> output;
  std::string driver_name;
  // What leaves the synthesiser, offline renderings included, passes it.
  OutputLimiter limiter{SynthEngine::kSampleRate};

  // Messages held while the SoundFont loads (see SynthEngine).
  mutable std::mutex hold_mutex;
  mutable std::condition_variable loaded;
  bool holding = true;
  bool loading = true;     // the SoundFont, or the rest of it, is being read
  bool whole_set = false;  // every General MIDI program is loaded, not the piano alone
  bool failed = false;     // no SoundFont would load: nothing will ever sound
  HeldMessages held;
  // The SoundFonts to try, in order of preference (the first has passed the
  // check before the window, the others are checked when their turn comes),
  // and the one that loaded.
  std::vector<std::string> candidates;
  std::string path;
  std::thread loader;

  // Who is told if no SoundFont loads after all (WatchFailure).
  std::mutex watch_mutex;
  std::map<int, std::function<void()>> watchers;
  int next_watch = 0;

  // The output's rest while nothing sounds (SynthOutput::rests).
  OutputRest rest{kRestAfterFrames};

  Fluid() = default;
  Fluid(const Fluid&) = delete;
  Fluid& operator=(const Fluid&) = delete;
  ~Fluid() override {
    if (loader.joinable()) loader.join();
    if (Outputting()) DeleteDriver();
    if (synth) FluidSynth().delete_fluid_synth(synth);
    if (settings) FluidSynth().delete_fluid_settings(settings);
  }

  // Opens FluidSynth and makes its settings, once: on the loading thread, or
  // at once for the ALSA output (whose device FluidSynth's settings name) or
  // a JACK server that imposes its rate. False when FluidSynth does not open after all.
  bool Prepare() {
    std::call_once(prepare_once, [this] { settings = NewSynthSettings(); });
    return settings != nullptr;
  }

  // The loading thread: FluidSynth, the synthesiser with the piano
  // (SynthLoading.h), then the messages held meanwhile. A FluidSynth that was
  // found before the window may still not open.
  void Load() {
    if (!Prepare()) {
      qCWarning(lcSound, "built-in synthesiser: FluidSynth did not open: it cannot sound");
      Fail();
      return;
    }
    const LoadedPiano loaded_piano = LoadPiano(settings, candidates);
    if (!loaded_piano.synth) {
      Fail();
      return;
    }
    {
      std::lock_guard lock(hold_mutex);
      path = loaded_piano.path;
      whole_set = loaded_piano.whole_set;
    }
    Release(loaded_piano.synth);
  }

  // Nothing will sound: what was held goes, every later message is let through
  // to nothing, and whoever watches is told.
  void Fail() {
    {
      std::lock_guard lock(hold_mutex);
      held.Clear();
      failed = true;
      holding = false;
      loading = false;
      loaded.notify_all();
    }
    std::lock_guard lock(watch_mutex);
    for (const auto& [id, watcher] : watchers) watcher();
  }

  // Plays what was held, in order and each at its moment (HeldMessages), and
  // then lets every later message through at once.
  void Release(fluid_synth_t* made) {
    std::unique_lock lock(hold_mutex);
    synth = made;
    loading = false;
    for (;;) {
      const HeldMessages::Step step = held.Next(std::chrono::steady_clock::now(), whole_set);
      if (step.kind == HeldMessages::Step::Kind::kDone) break;
      switch (step.kind) {
        case HeldMessages::Step::Kind::kLoadWholeSet: {
          whole_set = true;
          loading = true;
          lock.unlock();
          LoadWholeSet(made, path);
          lock.lock();
          loading = false;
          break;
        }
        case HeldMessages::Step::Kind::kWait:
          lock.unlock();
          std::this_thread::sleep_until(step.until);
          lock.lock();
          break;  // a close may have dropped what was due meanwhile
        case HeldMessages::Step::Kind::kPlay:
          Apply(step.message);
          Wake();
          break;
        case HeldMessages::Step::Kind::kDone:
          break;
      }
    }
    holding = false;
    loaded.notify_all();
    Wake();
  }

  // True when `message` has been held, to be played once the synthesiser is ready.
  bool Hold(ShortMessage message) {
    std::lock_guard lock(hold_mutex);
    if (failed) return false;
    if (!holding && !whole_set && HeldMessages::NeedsWholeSet(message)) {
      // The program asked for is not loaded yet: it and what follows wait for it.
      holding = true;
      loading = true;
      if (loader.joinable()) loader.join();
      loader = std::thread([this] { Release(synth); });
    }
    if (holding) held.Hold(message, std::chrono::steady_clock::now());
    return holding;
  }

  // False when no SoundFont could be loaded.
  bool AwaitReady() const {
    std::unique_lock lock(hold_mutex);
    loaded.wait(lock, [this] { return !holding; });
    return synth != nullptr;
  }

  // Closing the device while messages are held: its notes go, its programs stay.
  void DropHeldNotes() {
    std::lock_guard lock(hold_mutex);
    held.DropNotes();
  }

  void Apply(ShortMessage message) {
    const int channel = ChannelOf(message);
    if (IsNoteOn(message)) {
      FluidSynth().fluid_synth_noteon(synth, channel, Data1Of(message), Data2Of(message));
    } else if (IsNoteOff(message)) {
      FluidSynth().fluid_synth_noteoff(synth, channel, Data1Of(message));
    } else if (IsProgramChange(message)) {
      FluidSynth().fluid_synth_program_change(synth, channel, Data1Of(message));
    } else if ((StatusOf(message) & 0xF0) == 0xE0) {
      // Only the tests bend notes (a singer's vibrato); the program sends none.
      FluidSynth().fluid_synth_pitch_bend(synth, channel, Data1Of(message) | (Data2Of(message) << 7));
    }
  }

  // Rests (OutputRest) or renders the next block.
  bool RenderOrRest(float* left, float* right, int len) override {
    if (rest.Rest()) {
      std::fill_n(left, len, 0.0f);
      std::fill_n(right, len, 0.0f);
      return true;
    }
    fluid_synth_t* made = synth;
    if (made) {
      FluidSynth().fluid_synth_write_float(made, len, left, 0, 1, right, 0, 1);
      limiter.Process(left, right, static_cast<std::size_t>(len));
    } else {
      std::fill_n(left, len, 0.0f);
      std::fill_n(right, len, 0.0f);
    }
    bool silent = !made || FluidSynth().fluid_synth_get_active_voice_count(made) == 0;
    for (int i = 0; silent && i < len; ++i) silent = std::fabs(left[i]) < kSilence && std::fabs(right[i]) < kSilence;
    rest.Rendered(static_cast<std::size_t>(len), silent);
    return false;
  }

  void Interrupt() override { rest.Interrupt(); }

  // The sound server went: what sounded ends, as a close of the device ends it,
  // and nothing of it is left to sound when the server is back, not even the
  // reverberation of the notes ended: that is played out here, unheard.
  void Lost() override {
    if (fluid_synth_t* made = synth) {
      FluidSynth().fluid_synth_all_sounds_off(made, -1);
      constexpr int kBlock = 1024;
      std::array<float, kBlock> left, right;
      for (std::size_t played = 0; played < kRestAfterFrames * 10; played += kBlock) {
        FluidSynth().fluid_synth_write_float(made, kBlock, left.data(), 0, 1, right.data(), 0, 1);
        const auto loud = [](float x) { return std::fabs(x) >= kSilence; };
        if (std::none_of(left.begin(), left.end(), loud) && std::none_of(right.begin(), right.end(), loud)) break;
      }
    }
    limiter.Reset();
    rest.Forget();
  }

  bool Outputting() const { return output != nullptr; }

  fluid_settings_t* Settings() override { return Prepare() ? settings.load() : nullptr; }

  // A JACK server, or an ALSA device, at another rate than the synthesiser's:
  // the synthesiser is made at the output's, if it is not made yet (the output
  // opens before it loads).
  void ServerRate(int rate) override {
    if (rate == kSampleRate || rate <= 0) return;
    if (synth || !Prepare()) {
      qCWarning(lcSound, "built-in synthesiser: the output runs at %d Hz, the synthesiser at %d", rate, kSampleRate);
      return;
    }
    qCDebug(lcSound, "built-in synthesiser: rendering at the output's %d Hz", rate);
    FluidSynth().fluid_settings_setnum(settings, "synth.sample-rate", rate);
  }

  // A message has been played: the output renders again, at once if it rests.
  void Wake() { rest.Wake(); }

  // The driver's thread may be resting: it is let go before the driver joins it.
  void DeleteDriver() {
    rest.Stop();
    output.reset();
    rest.Reopen();
  }
};

SynthEngine::SynthEngine(std::unique_ptr<Fluid> fluid) : fluid_(std::move(fluid)) {}

SynthEngine::~SynthEngine() = default;

namespace {

// Whether the loading waits for the window, and whether it has painted.
struct WindowGate {
  std::mutex mutex;
  std::condition_variable painted_cv;
  bool waits = false;
  bool painted = false;

  void AwaitWindow() {
    std::unique_lock lock(mutex);
    if (!waits) return;
    if (!painted_cv.wait_for(lock, SynthEngine::kWindowPatience, [this] { return painted; })) {
      qCDebug(lcSound, "built-in synthesiser: the window has not painted within %lld ms: the SoundFont loads now",
              static_cast<long long>(SynthEngine::kWindowPatience.count()));
    }
  }
};

WindowGate& TheWindowGate() {
  static WindowGate gate;
  return gate;
}

}  // namespace

void SynthEngine::LoadAfterTheWindow() {
  WindowGate& gate = TheWindowGate();
  std::lock_guard lock(gate.mutex);
  gate.waits = true;
}

void SynthEngine::WindowPainted() {
  WindowGate& gate = TheWindowGate();
  std::lock_guard lock(gate.mutex);
  gate.painted = true;
  gate.painted_cv.notify_all();
}

std::shared_ptr<SynthEngine> SynthEngine::Instance() {
  // Made before the engine, so that the log outlives it: FluidSynth may still
  // speak while the engine is destroyed at exit.
  lcSound();
  static std::mutex mutex;
  static bool tried = false;
  // Held until the process ends, so that the SoundFont is loaded only once.
  static std::shared_ptr<SynthEngine> engine;

  std::lock_guard lock(mutex);
  if (tried) return engine;
  tried = true;

  QuietSoundLibraries();
  // Opened behind the window, by the loading thread: its libraries would take
  // longer to load than the window takes to show.
  if (!FluidSynthInstalled()) return nullptr;
  std::vector<std::string> candidates = SoundFontsToTry();
  if (candidates.empty()) return nullptr;
  auto fluid = std::make_unique<Fluid>();
  fluid->candidates = std::move(candidates);
  fluid->path = fluid->candidates.front();

  Fluid* loading = fluid.get();
  engine.reset(new SynthEngine(std::move(fluid)));
  loading->loader = std::thread([loading] {
    TheWindowGate().AwaitWindow();
    loading->Load();
  });
  return engine;
}

std::jthread SynthEngine::StartAside(std::function<void()> when_loaded) {
  return std::jthread([when_loaded = std::move(when_loaded)] {
    const std::shared_ptr<SynthEngine> engine = Instance();
    if (engine) {
      engine->StartAudio();
      // The SoundFont may have failed while the output started: an output that
      // can only ever play silence is not left open (a device 0 that opens
      // after the failure fails, and one that opened before closes).
      if (engine->CannotSound()) engine->StopAudio();
    }
    if (!when_loaded) return;
    if (engine) engine->AwaitReady();
    when_loaded();
  });
}

std::string SynthEngine::SoundFontPath() const {
  std::lock_guard lock(fluid_->hold_mutex);
  return fluid_->path;
}

void SynthEngine::Send(ShortMessage message) {
  if (fluid_->Hold(message)) return;
  if (!fluid_->synth) return;
  fluid_->Apply(message);
  fluid_->Wake();
}

bool SynthEngine::StartAudio() {
  std::lock_guard lock(mutex_);
  if (fluid_->Outputting()) return true;
  for (const SynthOutput& kind : SynthOutputs()) {
    // Before the open: an output's thread may ask for its first block at once.
    fluid_->rest.Allow(kind.rests);
    fluid_->output = kind.open(*fluid_);
    if (fluid_->output) {
      fluid_->driver_name = kind.name;
      return true;
    }
    fluid_->rest.Allow(false);
  }
  qCWarning(lcSound, "built-in synthesiser: no audio output opened (PulseAudio, ALSA, JACK): no sound server?");
  return false;
}

void SynthEngine::StopAudio() {
  std::lock_guard lock(mutex_);
  if (fluid_->Outputting()) {
    fluid_->DeleteDriver();
    fluid_->driver_name.clear();
  }
  AllSoundsOff();
}

void SynthEngine::AllSoundsOff() {
  fluid_->DropHeldNotes();
  if (fluid_synth_t* synth = fluid_->synth) FluidSynth().fluid_synth_all_sounds_off(synth, -1);
}

bool SynthEngine::AwaitReady() const { return fluid_->AwaitReady(); }

bool SynthEngine::Holding() const {
  std::lock_guard lock(fluid_->hold_mutex);
  return fluid_->holding;
}

bool SynthEngine::Loading() const {
  std::lock_guard lock(fluid_->hold_mutex);
  return fluid_->loading;
}

bool SynthEngine::CannotSound() const {
  std::lock_guard lock(fluid_->hold_mutex);
  return fluid_->failed;
}

int SynthEngine::WatchFailure(std::function<void()> failed) {
  std::lock_guard lock(fluid_->watch_mutex);
  if (CannotSound()) {
    failed();
    return -1;
  }
  const int id = fluid_->next_watch++;
  fluid_->watchers.emplace(id, std::move(failed));
  return id;
}

void SynthEngine::Unwatch(int watch) {
  std::lock_guard lock(fluid_->watch_mutex);
  fluid_->watchers.erase(watch);
}

bool SynthEngine::AudioRunning() const {
  std::lock_guard lock(mutex_);
  return fluid_->Outputting();
}

std::string SynthEngine::AudioDriver() const {
  std::lock_guard lock(mutex_);
  return fluid_->driver_name;
}

int SynthEngine::Program(int channel) const {
  if (!AwaitReady()) return -1;
  int sfont_id = 0, bank = 0, program = 0;
  if (FluidSynth().fluid_synth_get_program(fluid_->synth, channel, &sfont_id, &bank, &program) != FLUID_OK) return -1;
  return program;
}

double SynthEngine::SampleRate() const {
  double rate = kSampleRate;
  if (fluid_settings_t* settings = fluid_->settings) {
    FluidSynth().fluid_settings_getnum(settings, "synth.sample-rate", &rate);
  }
  return rate;
}

bool SynthEngine::RenderOffline(std::span<float> left, std::span<float> right) {
  std::lock_guard lock(mutex_);
  if (fluid_->Outputting()) return false;
  if (!AwaitReady()) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    return true;
  }
  FluidSynth().fluid_synth_write_float(fluid_->synth, static_cast<int>(left.size()), left.data(), 0, 1, right.data(),
                                       0, 1);
  fluid_->limiter.Process(left.data(), right.data(), left.size());
  return true;
}

void SynthEngine::Reset() {
  if (AwaitReady()) FluidSynth().fluid_synth_system_reset(fluid_->synth);
  // A running output's thread has the limiter; it comes back by itself there.
  std::lock_guard lock(mutex_);
  if (!fluid_->Outputting()) fluid_->limiter.Reset();
}

}  // namespace virello
