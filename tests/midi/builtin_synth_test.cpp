// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser for real, rendered offline: no audio output is
// needed, so these run on any machine that has the SoundFont.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include <fluidsynth.h>

#include "BuiltinSynth.h"
#include "MidiOutPort.h"
#include "PianoSoundFont.h"
#include "pitch.h"

namespace virello {
namespace {

using namespace std::chrono_literals;
using testing::CentsFrom;
using testing::FundamentalFrequency;
using testing::NoteFrequency;
using testing::Rms;
using testing::Stretch;

constexpr int kFlute = 73;  // sustains until its note-off

// Device 0 as the program lists it, opened with no audio output.
class OfflineSynthDevices final : public MidiDeviceProvider {
 public:
  std::vector<std::string> DeviceNames() override { return {kBuiltinSynthName}; }
  std::unique_ptr<MidiOutput> MakeDevice(std::size_t index) override {
    if (index != 0) return nullptr;
    return std::make_unique<BuiltinSynthOutput>(BuiltinSynthOutput::Audio::None);
  }
};

class BuiltinSynthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = SynthEngine::Instance();
    ASSERT_NE(engine_, nullptr) << "FluidSynth could not load a General MIDI SoundFont; "
                                   "the package fluid-soundfont-gm provides "
                                << kSoundFontPath;
    ASSERT_FALSE(engine_->AudioRunning());
    engine_->Reset();
  }

  double Rate() const { return engine_->SampleRate(); }
  double PitchOf(const std::vector<float>& sound, double from, double to) const {
    return FundamentalFrequency(Stretch(sound, Rate(), from, to), Rate());
  }

  std::shared_ptr<SynthEngine> engine_;
  OfflineSynthDevices devices_;
};

TEST_F(BuiltinSynthTest, OneEngineWithTheGeneralMidiSoundFont) {
  EXPECT_EQ(SynthEngine::Instance(), engine_);
  if (std::filesystem::exists(kSoundFontPath)) {
    EXPECT_EQ(engine_->SoundFontPath(), kSoundFontPath);
  }
  EXPECT_LE(std::char_traits<char>::length(kBuiltinSynthName), 31u);
  EXPECT_EQ(engine_->SampleRate(), SynthEngine::kSampleRate);
}

TEST_F(BuiltinSynthTest, ThePianoPlaysInTune) {
  const struct {
    int note;
    double hz;
  } cases[] = {{60, 261.63}, {69, 440.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "note " << c.note);
    engine_->Reset();
    MidiOutPort port(devices_);
    ASSERT_TRUE(port.Open(0, kBuiltinSynthName));
    SendMidiShort(port, 0xC0, 0, 0);
    SendMidiShort(port, 0x90, c.note, 127);
    const std::vector<float> sound = engine_->Render(1000ms);
    const double pitch = PitchOf(sound, 0.2, 0.95);
    ASSERT_GT(pitch, 0) << "no pitched sound";
    EXPECT_NEAR(CentsFrom(pitch, c.hz), 0, 10) << pitch << " Hz";
  }
}

TEST_F(BuiltinSynthTest, ANoteOnOfVelocityZeroEndsTheNote) {
  MidiOutPort port(devices_);
  ASSERT_TRUE(port.Open(0, kBuiltinSynthName));
  SendMidiShort(port, 0xC0, kFlute, 0);
  port.ShortMsg(0x7F4590);  // LA 69
  const std::vector<float> sounding = engine_->Render(500ms);
  port.ShortMsg(0x7F4590 - kVelocity127);
  const std::vector<float> after = engine_->Render(1500ms);

  const double level = Rms(Stretch(sounding, Rate(), 0.2, 0.5));
  ASSERT_GT(level, 0.01);
  EXPECT_LT(Rms(Stretch(after, Rate(), 1.2, 1.5)), level * 0.01);
}

TEST_F(BuiltinSynthTest, ClosingSilencesAtOnceAndReopeningKeepsTheProgram) {
  BuiltinSynthOutput first(BuiltinSynthOutput::Audio::None);
  ASSERT_TRUE(first.Open());
  first.Send(PackShortMessage(kProgramChangeStatus, kFlute, 0));
  first.Send(PackShortMessage(kNoteOnStatus, 69, 127));  // never ended
  const double level = Rms(Stretch(engine_->Render(400ms), Rate(), 0.2, 0.4));
  ASSERT_GT(level, 0.01);
  first.Close();
  // Only the reverberation's short tail is left of it.
  EXPECT_LT(Rms(Stretch(engine_->Render(500ms), Rate(), 0.3, 0.5)), level * 0.05);

  // The port makes a new device object at every open, as a device change does.
  BuiltinSynthOutput second(BuiltinSynthOutput::Audio::None);
  ASSERT_TRUE(second.Open());
  EXPECT_EQ(engine_->Program(0), kFlute);
  second.Send(PackShortMessage(kNoteOnStatus, 69, 127));
  const std::vector<float> sound = engine_->Render(1000ms);
  second.Close();
  EXPECT_NEAR(CentsFrom(PitchOf(sound, 0.2, 0.95), 440.0), 0, 10);
}

TEST_F(BuiltinSynthTest, ASequenceSoundsEachMessageAtItsTime) {
  const TimedMessage sequence[] = {
      {0ms, PackShortMessage(kProgramChangeStatus, 0, 0)},
      {0ms, PackShortMessage(kNoteOnStatus, 60, 127)},
      {600ms, PackShortMessage(kNoteOnStatus, 60, 0)},
      {600ms, PackShortMessage(kNoteOnStatus, 67, 120)},
  };
  const std::vector<float> sound = engine_->RenderSequence(sequence, 1200ms);
  ASSERT_EQ(sound.size(), static_cast<std::size_t>(1.2 * Rate()));
  EXPECT_NEAR(CentsFrom(PitchOf(sound, 0.15, 0.55), NoteFrequency(60)), 0, 10);
  EXPECT_NEAR(CentsFrom(PitchOf(sound, 0.75, 1.2), NoteFrequency(67)), 0, 10);
}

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

}  // namespace
}  // namespace virello
