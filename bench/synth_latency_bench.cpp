// SPDX-License-Identifier: GPL-3.0-or-later
// Output latency of the built-in synthesiser on a sound server, against the
// dropouts it costs. A private PulseAudio daemon with a null sink, whose monitor
// is recorded while a note is held; a dropout is a run of exact zeros inside the
// note (a block the server had to fill because the synthesiser's came too late).
// Prints one table; asserts nothing.
//
//   synth_latency_bench [--trials N] [--load]
//
// First the program's own engine (SynthEngine, its own settings), then FluidSynth
// with the same settings at other period sizes, to find the smallest buffer that
// plays without dropouts. FluidSynth's PulseAudio output asks the server for a
// buffer of one period (its target length, tlength), its ALSA output for
// periods x period size; the program gives its PulseAudio output one period of
// that whole size. --load keeps both cores busy with two spinning processes
// while the notes play.

#include <fluidsynth.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BuiltinSynth.h"
#include "cpu_load.h"
#include "e2e_support.h"
#include "services.h"


namespace {

using namespace std::chrono_literals;
using virello::SynthEngine;
using virello::testing::AwaitSettledStream;
using virello::testing::OwnStreams;
using virello::testing::PrivatePulse;
using virello::testing::PulseRecorder;
using virello::testing::ScopedEnv;
using virello::testing::StreamLatency;

constexpr double kRate = PrivatePulse::kRate;
constexpr std::size_t kShortestGap = 16;

struct Trial {
  bool ok = false;
  double buffer_ms = 0, sink_ms = 0;
  std::size_t gaps = 0;
  double lost_ms = 0;
};


// Holds LA (69) for 1.5 s through `send` and counts the gaps inside it.
Trial HoldNote(const PrivatePulse& pulse, const std::function<void(int, int, int)>& send) {
  Trial trial;
  if (!AwaitSettledStream(pulse)) return trial;
  PulseRecorder recorder(pulse);
  if (!recorder.Recording()) return trial;
  // Long enough for the program's output to rest before the note wakes it.
  std::this_thread::sleep_for(1s);
  send(0x90, 69, 127);
  // The latency while the note sounds, as the daemon reports it.
  int samples = 0;
  for (auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    const std::vector<StreamLatency> streams = OwnStreams(pulse);
    if (streams.size() != 1) continue;
    trial.buffer_ms += streams[0].buffer_us / 1000;
    trial.sink_ms += streams[0].sink_us / 1000;
    ++samples;
  }
  if (samples > 0) {
    trial.buffer_ms /= samples;
    trial.sink_ms /= samples;
  }
  send(0x90, 69, 0);
  std::this_thread::sleep_for(200ms);
  const std::vector<float> sound = recorder.Stop();
  const std::optional<virello::testing::SoundSpan> note = virello::testing::FindSound(sound);
  if (!note) return trial;
  const std::size_t from = note->begin + static_cast<std::size_t>(0.005 * kRate);
  const std::size_t to = std::min(note->begin + static_cast<std::size_t>(1.45 * kRate), sound.size());
  if (to <= from) return trial;
  const std::vector<virello::testing::Gap> gaps =
      virello::testing::ZeroRuns(std::span(sound).subspan(from, to - from), kShortestGap);
  trial.ok = true;
  trial.gaps = gaps.size();
  for (const auto& gap : gaps) trial.lost_ms += 1000.0 * static_cast<double>(gap.length) / kRate;
  return trial;
}

void PrintRow(const std::string& what, double asked_ms, const std::vector<Trial>& trials) {
  std::size_t ok = 0, gaps = 0;
  double lost = 0, buffer = 0, sink = 0;
  for (const Trial& t : trials) {
    if (!t.ok) continue;
    ++ok;
    gaps += t.gaps;
    lost += t.lost_ms;
    buffer += t.buffer_ms;
    sink += t.sink_ms;
  }
  if (ok == 0) {
    std::printf("%-34s %8.1f   (no recording)\n", what.c_str(), asked_ms);
    return;
  }
  std::printf("%-34s %8.1f %10.1f %10.1f %8zu/%zu %10.1f\n", what.c_str(), asked_ms, buffer / ok, sink / ok, gaps, ok,
              lost);
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 3;
  bool load = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--trials" && i + 1 < argc) {
      trials = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--load") {
      load = true;
    } else {
      std::fprintf(stderr, "usage: %s [--trials N] [--load]\n", argv[0]);
      return 2;
    }
  }
  PrivatePulse pulse;
  if (!pulse.Running()) {
    std::fprintf(stderr, "synth_latency_bench: %s\n", pulse.Problem().c_str());
    return 1;
  }
  ScopedEnv env(pulse.ClientEnvironment());
  std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  if (!engine) {
    std::fprintf(stderr, "synth_latency_bench: no SoundFont (%s)\n", virello::kSoundFontPath);
    return 1;
  }
  const std::vector<pid_t> spinners = load ? virello::bench::StartLoad(2) : std::vector<pid_t>{};

  std::printf("built-in synthesiser on a PulseAudio null sink at %.0f Hz, %d trials of a 1.5 s note each%s\n", kRate,
              trials, load ? ", both cores kept busy" : "");
  std::printf("%-34s %8s %10s %10s %10s %10s\n", "output", "asked ms", "buffer ms", "sink ms", "gaps/runs",
              "lost ms");

  // The program's own engine and settings.
  {
    std::vector<Trial> results;
    for (int t = 0; t < trials; ++t) {
      if (!engine->StartAudio() || engine->AudioDriver() != "pulseaudio") break;
      results.push_back(HoldNote(pulse, [&](int s, int d1, int d2) {
        engine->Send(virello::PackShortMessage(s, d1, d2));
      }));
      engine->StopAudio();
    }
    const double asked = 1000.0 * SynthEngine::kPeriodSize * SynthEngine::kPeriods / SynthEngine::kSampleRate;
    PrintRow("program: " + std::to_string(SynthEngine::kPeriodSize) + " x " + std::to_string(SynthEngine::kPeriods) +
                 " frames",
             asked, results);
  }

  // The same FluidSynth settings at other period sizes.
  for (int period : {64, 128, 256, 512, 1024}) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(settings, "audio.period-size", period);
    fluid_settings_setint(settings, "audio.periods", 2);
    fluid_settings_setstr(settings, "audio.driver", "pulseaudio");
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, engine->SoundFontPath().c_str(), 1);
    std::vector<Trial> results;
    for (int t = 0; t < trials; ++t) {
      fluid_audio_driver_t* driver = new_fluid_audio_driver(settings, synth);
      if (!driver) break;
      results.push_back(HoldNote(pulse, [&](int s, int d1, int d2) {
        if (s == 0x90 && d2 > 0) {
          fluid_synth_noteon(synth, 0, d1, d2);
        } else {
          fluid_synth_noteoff(synth, 0, d1);
        }
      }));
      delete_fluid_audio_driver(driver);
    }
    PrintRow("FluidSynth: period " + std::to_string(period), 1000.0 * period / kRate, results);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
  }
  virello::bench::StopLoad(spinners);
  return 0;
}
