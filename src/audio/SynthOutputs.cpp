// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser's audio outputs (SynthOutputs.h).
#include "SynthOutputs.h"

#include <array>
#include <cstdio>

#include "AlsaOutput.h"
#include "FluidSynthLibrary.h"
#include "JackOutput.h"
#include "SoundLog.h"
#include "SoundSystem.h"
#include "SynthEngine.h"

namespace virello {
namespace {

// The real-time priority of the PulseAudio and ALSA outputs' threads:
// FluidSynth's own for the threads of its outputs ("audio.realtime-prio"),
// which the PulseAudio output may start before FluidSynth is loaded.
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

// ALSA through an output of our own as well: FluidSynth's ends its thread
// for good when its device goes (a USB sound card unplugged). It opens the
// device FluidSynth's would have, at FluidSynth's period size and count, and
// FluidSynth is opened first for it as it was for FluidSynth's own.
std::unique_ptr<OpenSynthOutput> OpenAlsa(SynthOutputSource& source) {
  fluid_settings_t* settings = source.Settings();
  if (!settings) {
    qCWarning(lcSound, "built-in synthesiser: FluidSynth did not open: no alsa output");
    return nullptr;
  }
  std::array<char, 256> device{};
  if (FluidSynth().fluid_settings_copystr(settings, "audio.alsa.device", device.data(), device.size()) != FLUID_OK ||
      device[0] == '\0') {
    std::snprintf(device.data(), device.size(), "default");
  }
  std::unique_ptr<AlsaOutput> alsa =
      AlsaOutput::Open(source, device.data(), SynthEngine::kSampleRate, SynthEngine::kPeriodSize,
                       SynthEngine::kPeriods, kOutputPriority, [&source](int rate) { source.ServerRate(rate); });
  if (!alsa) {
    qCWarning(lcSound, "built-in synthesiser: the alsa output did not open");
    return nullptr;
  }
  qCDebug(lcSound, "built-in synthesiser: sounding through alsa (%s)", device.data());
  return std::make_unique<Opened<AlsaOutput>>(std::move(alsa));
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
