// SPDX-License-Identifier: GPL-3.0-or-later
// How loud the built-in synthesiser sounds: each instrument of "Souni" rendered
// offline through the program's own engine (its settings, its gain, reverb and
// chorus included), both sides as the sound server receives them. Prints one
// table; asserts nothing.
//
//   synth_level_bench
//
// For each instrument: the reference LA (69) at velocity 127, as the drills and
// the reference play it; the loudest single note of the range the program plays
// (55 to 78) at velocity 127; and the thirteen keys of the computer keyboard held
// at once at their velocity. Each is held 2 s and let ring 1 s. The peak is the
// largest sample of either side, the loudness the loudest 100 ms of either side
// (RMS, stepped by 10 ms), both in dBFS: 0 dBFS is the largest sample a sink
// takes without clipping, and a sample beyond it is counted as clipped.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BuiltinSynth.h"
#include "KeyboardPiano.h"
#include "MenuTree.h"
#include "offline_synth.h"

namespace {

using namespace std::chrono_literals;
using virello::RenderedSides;
using virello::SynthEngine;

struct Level {
  double peak_db = -INFINITY;
  double rms_db = -INFINITY;
  long clipped = 0;
};

double Db(double amplitude) { return amplitude > 0 ? 20 * std::log10(amplitude) : -INFINITY; }

Level LevelOf(const RenderedSides& sound, double rate) {
  Level level;
  double peak = 0, loudest = 0;
  const auto window = static_cast<std::size_t>(rate * 0.1);
  const auto step = static_cast<std::size_t>(rate * 0.01);
  for (const std::vector<float>* side : {&sound.left, &sound.right}) {
    for (float x : *side) {
      peak = std::max(peak, static_cast<double>(std::fabs(x)));
      if (std::fabs(x) > 1.0f) ++level.clipped;
    }
    for (std::size_t at = 0; at + window <= side->size(); at += step) {
      double sum = 0;
      for (std::size_t i = at; i < at + window; ++i) sum += double((*side)[i]) * (*side)[i];
      loudest = std::max(loudest, std::sqrt(sum / static_cast<double>(window)));
    }
  }
  level.peak_db = Db(peak);
  level.rms_db = Db(loudest);
  return level;
}

// Plays `notes` together at `velocity` on `program`, held 2 s and ringing 1 s.
Level Play(SynthEngine& engine, int program, const std::vector<int>& notes, int velocity) {
  engine.Reset();
  engine.Send(static_cast<virello::ShortMessage>(0xC0 | (program << 8)));
  for (int note : notes) engine.Send(static_cast<virello::ShortMessage>(0x90 | (note << 8) | (velocity << 16)));
  RenderedSides sound = RenderSides(engine, 2000ms);
  for (int note : notes) engine.Send(static_cast<virello::ShortMessage>(0x90 | (note << 8)));
  const RenderedSides tail = RenderSides(engine, 1000ms);
  sound.left.insert(sound.left.end(), tail.left.begin(), tail.left.end());
  sound.right.insert(sound.right.end(), tail.right.begin(), tail.right.end());
  return LevelOf(sound, engine.SampleRate());
}

std::string Figures(const Level& level) {
  char text[64];
  std::snprintf(text, sizeof text, "%6.1f %6.1f %5ld", level.peak_db, level.rms_db, level.clipped);
  return text;
}

}  // namespace

int main() {
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  if (!engine || !engine->AwaitReady()) {
    std::fprintf(stderr, "synth_level_bench: FluidSynth or its SoundFont did not load\n");
    return 1;
  }
  std::vector<int> keys;
  for (const virello::PianoKey& key : virello::kPianoKeys) keys.push_back(key.note);

  std::printf("gain %.2f; dBFS, both sides: peak, loudest 100 ms RMS, clipped samples\n", SynthEngine::kGain);
  std::printf("%-20s %-20s %-26s %-20s\n", "instrument", "LA 69, vel. 127", "loudest note, vel. 127",
              "13 keys, vel. 100");
  for (const virello::MenuRow& row : virello::menu::kSounds) {
    const auto* instrument = std::get_if<const virello::Instrument*>(&row.carries);
    if (!instrument) continue;
    const int program = static_cast<int>(((*instrument)->program_change >> 8) & 0x7F);
    std::string caption = row.caption;
    caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
    Level loudest;
    int loudest_note = 0;
    for (int note = 55; note <= 78; ++note) {
      const Level level = Play(*engine, program, {note}, 127);
      if (level.peak_db > loudest.peak_db) {
        loudest = level;
        loudest_note = note;
      }
    }
    const std::string loudest_text = Figures(loudest) + " (" + std::to_string(loudest_note) + ")";
    std::printf("%-20s %-20s %-26s %-20s\n", caption.c_str(), Figures(Play(*engine, program, {69}, 127)).c_str(),
                loudest_text.c_str(), Figures(Play(*engine, program, keys, virello::kPianoVelocity)).c_str());
    std::fflush(stdout);
  }
  return 0;
}
