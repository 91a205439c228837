// SPDX-License-Identifier: GPL-3.0-or-later
// The loading of the built-in synthesiser (SynthLoading.h).
#include "SynthLoading.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "FluidSynthLibrary.h"
#include "PianoSoundFont.h"
#include "SoundLog.h"
#include "SynthEngine.h"

namespace virello {
namespace {

void LogFluidMessage(int level, const char* message, void*) {
  static constexpr const char* kLevels[] = {"panic", "error", "warning", "info", "debug"};
  const char* name = level >= FLUID_PANIC && level <= FLUID_DBG ? kLevels[level - FLUID_PANIC] : "?";
  qCDebug(lcSound, "FluidSynth (%s): %s", name, message);
}

// FluidSynth logs to the terminal by default, warnings included (a sample rate
// adjusted, an audio server that is not there): its messages go to the
// "virello.sound" log instead, which is off unless asked for.
void QuietFluidSynth() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
      FluidSynth().fluid_set_log_function(level, &LogFluidMessage, nullptr);
  });
}

void SetUp(fluid_settings_t* settings) {
  FluidSynth().fluid_settings_setnum(settings, "synth.sample-rate", SynthEngine::kSampleRate);
  FluidSynth().fluid_settings_setnum(settings, "synth.gain", SynthEngine::kGain);
  // Loads a preset's samples when a channel selects it, not the whole 140 MiB
  // SoundFont: start-up is several times faster and takes a fifth of the memory.
  FluidSynth().fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
  // One channel needs no 256 voices: the thickest General MIDI instruments take
  // four a note, and 128 leave room for a held chord of all thirteen keys with
  // the release of the previous one. The voices are made at start-up, so fewer
  // is a faster start and 2 MiB less.
  FluidSynth().fluid_settings_setint(settings, "synth.polyphony", 128);
  FluidSynth().fluid_settings_setint(settings, "audio.period-size", SynthEngine::kPeriodSize);
  FluidSynth().fluid_settings_setint(settings, "audio.periods", SynthEngine::kPeriods);
}

}  // namespace

std::vector<std::string> SoundFontsToTry() {
  // The first file that passes what can be checked before the window; the
  // ones after it are checked behind the window, should FluidSynth refuse it.
  std::vector<std::string> candidates{kSoundFontPath, kFallbackSoundFontPath};
  while (!candidates.empty() && !LooksLikeSoundFont(candidates.front())) {
    qCDebug(lcSound, "built-in synthesiser: %s is missing or damaged", candidates.front().c_str());
    candidates.erase(candidates.begin());
  }
  if (candidates.empty()) {
    qCWarning(lcSound, "built-in synthesiser: no General MIDI SoundFont (package fluid-soundfont-gm): it cannot sound");
  }
  return candidates;
}

fluid_settings_t* NewSynthSettings() {
  if (!OpenFluidSynth()) return nullptr;
  QuietFluidSynth();
  fluid_settings_t* made = FluidSynth().new_fluid_settings();
  if (!made) {
    qCWarning(lcSound, "built-in synthesiser: FluidSynth could not make its settings");
    return nullptr;
  }
  SetUp(made);
  return made;
}

LoadedPiano LoadPiano(fluid_settings_t* settings, const std::vector<std::string>& candidates) {
  fluid_synth_t* made = FluidSynth().new_fluid_synth(settings);
  if (!made) qCWarning(lcSound, "built-in synthesiser: FluidSynth could not make a synthesiser");
  if (made) FluidSynth().fluid_synth_add_sfloader(made, NewPianoOnlyLoader(settings));
  for (std::size_t i = 0; made && i < candidates.size(); ++i) {
    const std::string& candidate = candidates[i];
    // default-GM.sf2 is most often a link to FluidR3_GM.sf2: one file is tried once.
    const bool again = std::any_of(candidates.begin(), candidates.begin() + static_cast<long>(i),
                                   [&](const std::string& tried) {
                                     std::error_code error;
                                     return std::filesystem::equivalent(tried, candidate, error);
                                   });
    if (i > 0 && (again || !LooksLikeSoundFont(candidate))) continue;
    // Only channel 1 ever plays, so only its piano is selected: selecting the
    // presets of all sixteen channels would load samples that never sound (the
    // drum kit's among them), a third of the loading time and 10 MiB.
    bool sounds = FluidSynth().fluid_synth_sfload(made, PianoOnlyName(candidate).c_str(), 0) != FLUID_FAILED;
    const bool whole = !sounds && FluidSynth().fluid_synth_sfload(made, candidate.c_str(), 0) != FLUID_FAILED;
    sounds = sounds || whole;
    if (sounds) {
      FluidSynth().fluid_synth_program_change(made, 0, 0);
      qCDebug(lcSound, "built-in synthesiser: SoundFont %s loaded", candidate.c_str());
      return {made, candidate, whole};
    }
    qCWarning(lcSound, "built-in synthesiser: FluidSynth refused the SoundFont %s", candidate.c_str());
  }
  if (made) FluidSynth().delete_fluid_synth(made);
  qCWarning(lcSound, "built-in synthesiser: no SoundFont could be loaded: it cannot sound");
  return {};
}

bool LoadWholeSet(fluid_synth_t* synth, const std::string& path) {
  const bool whole = FluidSynth().fluid_synth_sfload(synth, path.c_str(), 0) != FLUID_FAILED;
  if (!whole) qCWarning(lcSound, "built-in synthesiser: FluidSynth refused the whole of %s: only the piano plays", path.c_str());
  return whole;
}

}  // namespace virello
