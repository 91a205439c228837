// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser's audio outputs (SynthOutputs.h).
#include "SynthOutputs.h"

#include <array>

#include "FluidSynthLibrary.h"
#include "JackOutput.h"
#include "SoundLog.h"
#include "SoundSystem.h"
#include "SynthEngine.h"

namespace virello {
namespace {

// The real-time priority of the PulseAudio output's thread: FluidSynth's own
// for the threads of its outputs ("audio.realtime-prio"), which this output
// may start before FluidSynth is loaded.
constexpr int kOutputPriority = 60;

// The JACK client of the synthesiser's output: its ports are Virello:left and Virello:right.
constexpr const char kJackClientName[] = "Virello";

template <typename Output>
class Opened final : public OpenSynthOutput {
 public:
  explicit Opened(std::unique_ptr<Output> output) : output_(std::move(output)) {}

 private:
  std::unique_ptr<Output> output_;
};

// PulseAudio (and PipeWire's PulseAudio server) through an output of our own
// rather than FluidSynth's: that one ends its thread when the server goes,
// silently and for good, and would start a server of its own. It needs
// nothing of FluidSynth's until there is sound to render, so it opens before
// FluidSynth has loaded.
std::unique_ptr<OpenSynthOutput> OpenPulse(SynthOutputSource& source) {
  std::unique_ptr<PulseOutput> pulse = PulseOutput::Open(source, SynthEngine::kSampleRate, SynthEngine::kPeriodSize,
                                                         SynthEngine::kPeriods, kOutputPriority);
  if (!pulse) {
    qCWarning(lcSound, "built-in synthesiser: the pulseaudio output did not open");
    return nullptr;
  }
  qCDebug(lcSound, "built-in synthesiser: sounding through pulseaudio");
  return std::make_unique<Opened<PulseOutput>>(std::move(pulse));
}

// FluidSynth's outputs call for every block: they never rest.
int RenderBlock(void* data, int len, int, float*[], int nout, float* out[]) {
  if (nout < 2) return FLUID_FAILED;
  static_cast<SynthOutputSource*>(data)->RenderOrRest(out[0], out[1], len);
  return FLUID_OK;
}

class FluidSynthDriver final : public OpenSynthOutput {
 public:
  explicit FluidSynthDriver(fluid_audio_driver_t* driver) : driver_(driver) {}
  ~FluidSynthDriver() override { FluidSynth().delete_fluid_audio_driver(driver_); }
  FluidSynthDriver(const FluidSynthDriver&) = delete;
  FluidSynthDriver& operator=(const FluidSynthDriver&) = delete;

 private:
  fluid_audio_driver_t* driver_;
};

std::unique_ptr<OpenSynthOutput> OpenAlsa(SynthOutputSource& source) {
  constexpr const char kName[] = "alsa";
  fluid_settings_t* settings = source.Settings();
  if (!settings) {
    qCWarning(lcSound, "built-in synthesiser: FluidSynth did not open: no %s output", kName);
    return nullptr;
  }
  if (FluidSynth().fluid_settings_setstr(settings, "audio.driver", kName) != FLUID_OK) {
    qCWarning(lcSound, "built-in synthesiser: this FluidSynth has no %s output", kName);
    return nullptr;
  }
  fluid_audio_driver_t* driver = FluidSynth().new_fluid_audio_driver2(settings, &RenderBlock, &source);
  if (!driver) {
    qCWarning(lcSound, "built-in synthesiser: the %s output did not open", kName);
    return nullptr;
  }
  qCDebug(lcSound, "built-in synthesiser: sounding through %s", kName);
  return std::make_unique<FluidSynthDriver>(driver);
}

// JACK through an output of our own too: FluidSynth's stays silent for good
// once the server restarts, and its open waits for a server that hangs. A
// server that has not answered within kJackPatience is tried behind the
// window, and the device counts as open meanwhile.
std::unique_ptr<OpenSynthOutput> OpenJack(SynthOutputSource& source) {
  JackOutput::Opening how{};
  std::unique_ptr<JackOutput> jack = JackOutput::Open(source, kJackClientName, kJackPatience, &how,
                                                      [&source](int rate) { source.ServerRate(rate); });
  if (!jack) {
    qCDebug(lcSound, "built-in synthesiser: no JACK server running, its output not tried");
    return nullptr;
  }
  qCDebug(lcSound, "built-in synthesiser: %s jack", how == JackOutput::Opening::kSounding ? "sounding through" : "waiting for");
  return std::make_unique<Opened<JackOutput>>(std::move(jack));
}

constexpr std::array kOutputs = {
    SynthOutput{"pulseaudio", true, &OpenPulse},
    SynthOutput{"alsa", false, &OpenAlsa},
    SynthOutput{"jack", false, &OpenJack},
};

}  // namespace

std::span<const SynthOutput> SynthOutputs() { return kOutputs; }

}  // namespace virello
