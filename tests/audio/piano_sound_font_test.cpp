// SPDX-License-Identifier: GPL-3.0-or-later
// The piano that the synthesiser loads first on its own, and the checks a
// SoundFont passes before the window, against what FluidSynth makes of it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fluidsynth.h>

#include "PianoSoundFont.h"
#include "SynthEngine.h"
#include "pitch.h"
#include "services.h"
#include "soundfont_files.h"

namespace virello {
namespace {

using testing::Rms;

// The piano that start-up loads on its own is the piano of the whole set: the
// same samples and zones, so the same sound to the last sample, for every key
// the program plays (55 to 78); and it is all the piano-only SoundFont holds.
TEST(PianoOnlySoundFont, SoundsAsThePianoOfTheWholeSet) {
  if (!std::filesystem::exists(kSoundFontPath)) GTEST_SKIP() << kSoundFontPath << " is not installed";
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
  struct Synth {
    fluid_synth_t* synth;
    int font;
  };
  auto load = [&](const std::string& name) {
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_add_sfloader(synth, NewPianoOnlyLoader(settings));
    return Synth{synth, fluid_synth_sfload(synth, name.c_str(), 0)};
  };
  const Synth piano = load(PianoOnlyName(kSoundFontPath));
  const Synth whole = load(kSoundFontPath);
  ASSERT_NE(piano.font, FLUID_FAILED);
  ASSERT_NE(whole.font, FLUID_FAILED);
  fluid_sfont_t* font = fluid_synth_get_sfont_by_id(piano.synth, piano.font);
  EXPECT_NE(fluid_sfont_get_preset(font, 0, 0), nullptr);
  int presets = 0;
  fluid_sfont_iteration_start(font);
  while (fluid_sfont_iteration_next(font)) ++presets;
  EXPECT_EQ(presets, 1);

  for (const Synth& s : {piano, whole}) fluid_synth_program_change(s.synth, 0, 0);
  auto play = [](fluid_synth_t* synth, int note) {
    std::vector<float> left(48000), right(48000);
    fluid_synth_noteon(synth, 0, note, 100);
    fluid_synth_write_float(synth, 24000, left.data(), 0, 1, right.data(), 0, 1);
    fluid_synth_noteoff(synth, 0, note);
    fluid_synth_write_float(synth, 24000, left.data(), 24000, 1, right.data(), 24000, 1);
    left.insert(left.end(), right.begin(), right.end());
    return left;
  };
  for (int note = 55; note <= 78; ++note) {
    SCOPED_TRACE(::testing::Message() << "note " << note);
    const std::vector<float> expected = play(whole.synth, note);
    ASSERT_GT(Rms(expected), 0.001);
    EXPECT_EQ(play(piano.synth, note), expected);
  }
  for (const Synth& s : {piano, whole}) delete_fluid_synth(s.synth);
  delete_fluid_settings(settings);
}

// What is checked before the window (LooksLikeSoundFont) against what
// FluidSynth then makes of the same file: a file cut short or overwritten
// fails the check, so that the next file is tried before the window; the check
// never turns away a file that FluidSynth would load; and what only reading
// the presets can tell passes it, to be found behind the window.
TEST(SoundFontCheck, TurnsAwayWhatFluidSynthWouldRefuseAndNothingItWouldLoad) {
  using testing::TinySoundFont;
  const TinySoundFont tiny;
  std::array<std::string, 9> odd_phdr = tiny.pdta;
  odd_phdr[0] = testing::Chunk("phdr", tiny.pdta[0].substr(8, 37));
  std::array<std::string, 9> beyond = tiny.pdta;
  beyond[8][4] += 46;  // one more sample than the list holds
  auto with_pdta = [&](const std::array<std::string, 9>& pdta) {
    std::string chunks;
    for (const std::string& chunk : pdta) chunks += chunk;
    return testing::SoundFontFile(tiny.info + tiny.sdta + testing::List("pdta", chunks));
  };
  const std::string whole = tiny.File();
  struct Case {
    const char* name;
    std::string bytes;
    bool passes;  // the check before the window
    bool loads;   // FluidSynth
  };
  std::vector<Case> cases = {
      {"whole", whole, true, true},
      {"cut short", whole.substr(0, whole.size() - 100), false, false},
      {"a byte more than it says", whole + '\0', false, false},
      {"a header followed by noise", testing::HeaderThenNoise(whole.size()), false, false},
      {"no preset data", testing::SoundFontFile(tiny.info + tiny.sdta), false, false},
      {"the lists out of order", testing::SoundFontFile(tiny.info + tiny.PresetData() + tiny.sdta), false, false},
      {"no sample chunk in the sample data",
       testing::SoundFontFile(tiny.info + testing::List("sdta", testing::Chunk("junk", "12")) + tiny.PresetData()),
       false, false},
      {"presets of a broken size", with_pdta(odd_phdr), false, false},
      {"a sub-chunk longer than its list", with_pdta(beyond), false, false},
      {"an old format, found only by FluidSynth", TinySoundFont(1).File(), true, false},
  };
  if (std::filesystem::exists(kSoundFontPath)) {
    cases.push_back({"the General MIDI SoundFont", "", true, true});
    cases.push_back({"its first 5 MB", testing::FirstBytes(kSoundFontPath, 5 << 20), false, false});
  }

  testing::TempDir dir("virello-soundfont-check");
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = kSoundFontPath;
    if (!c.bytes.empty()) {
      path = (dir.Path() / "case.sf2").string();
      ASSERT_TRUE(testing::WriteBytes(path, c.bytes));
    }
    EXPECT_EQ(LooksLikeSoundFont(path), c.passes);
    fluid_synth_t* synth = new_fluid_synth(settings);
    EXPECT_EQ(fluid_synth_sfload(synth, path.c_str(), 0) != FLUID_FAILED, c.loads);
    delete_fluid_synth(synth);
  }
  EXPECT_FALSE(LooksLikeSoundFont((dir.Path() / "missing.sf2").string()));
  delete_fluid_settings(settings);
}

}  // namespace
}  // namespace virello
