// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser as MIDI device 0, for real, rendered offline: no
// audio output is needed, so these run on any machine that has the SoundFont.
#include <gtest/gtest.h>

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

#include "BuiltinSynth.h"
#include "MidiOutPort.h"
#include "offline_synth.h"
#include "pitch.h"
#include "services.h"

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
    const std::vector<float> sound = Render(*engine_, 1000ms);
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
  const std::vector<float> sounding = Render(*engine_, 500ms);
  port.ShortMsg(0x7F4590 - kVelocity127);
  const std::vector<float> after = Render(*engine_, 1500ms);

  const double level = Rms(Stretch(sounding, Rate(), 0.2, 0.5));
  ASSERT_GT(level, 0.01);
  EXPECT_LT(Rms(Stretch(after, Rate(), 1.2, 1.5)), level * 0.01);
}

TEST_F(BuiltinSynthTest, ClosingSilencesAtOnceAndReopeningKeepsTheProgram) {
  BuiltinSynthOutput first(BuiltinSynthOutput::Audio::None);
  ASSERT_TRUE(first.Open());
  first.Send(PackShortMessage(kProgramChangeStatus, kFlute, 0));
  first.Send(PackShortMessage(kNoteOnStatus, 69, 127));  // never ended
  const double level = Rms(Stretch(Render(*engine_, 400ms), Rate(), 0.2, 0.4));
  ASSERT_GT(level, 0.01);
  first.Close();
  // Only the reverberation's short tail is left of it.
  EXPECT_LT(Rms(Stretch(Render(*engine_, 500ms), Rate(), 0.3, 0.5)), level * 0.05);

  // The port makes a new device object at every open, as a device change does.
  BuiltinSynthOutput second(BuiltinSynthOutput::Audio::None);
  ASSERT_TRUE(second.Open());
  EXPECT_EQ(engine_->Program(0), kFlute);
  second.Send(PackShortMessage(kNoteOnStatus, 69, 127));
  const std::vector<float> sound = Render(*engine_, 1000ms);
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
  const std::vector<float> sound = RenderSequence(*engine_, sequence, 1200ms);
  ASSERT_EQ(sound.size(), static_cast<std::size_t>(1.2 * Rate()));
  EXPECT_NEAR(CentsFrom(PitchOf(sound, 0.15, 0.55), NoteFrequency(60)), 0, 10);
  EXPECT_NEAR(CentsFrom(PitchOf(sound, 0.75, 1.2), NoteFrequency(67)), 0, 10);
}

// Loud enough beside the desktop's other sounds, never beyond full scale: a
// velocity-127 note of the piano peaks near -6 dBFS on either side, and the
// thirteen keys of the computer keyboard held at once (DO 60 to DO^ 72, at the
// keys' velocity 100) clip on no instrument, not even on the loudest ones,
// yet are no quieter than one of their notes alone.
TEST_F(BuiltinSynthTest, ANoteIsLoudAndAChordOfEveryKeyNeverClips) {
  struct Level {
    double peak_db, rms;
  };
  auto play = [&](int program, int first, int last, int velocity) {
    engine_->Reset();
    engine_->Send(PackShortMessage(kProgramChangeStatus, program, 0));
    for (int note = first; note <= last; ++note) engine_->Send(PackShortMessage(kNoteOnStatus, note, velocity));
    const RenderedSides sound = RenderSides(*engine_, 1500ms);
    double peak = 0;
    for (const std::vector<float>* side : {&sound.left, &sound.right}) {
      for (float x : *side) peak = std::max(peak, static_cast<double>(std::fabs(x)));
    }
    return Level{20 * std::log10(peak), Rms(sound.left) + Rms(sound.right)};
  };
  const Level piano = play(0, 69, 69, 127);
  EXPECT_NEAR(piano.peak_db, -6, 1.5);

  const struct {
    const char* name;
    int program;
  } instruments[] = {{"Pianoforte", 0}, {"Archi", 49}, {"Coro", 52}, {"Synth Lead", 81}};
  for (const auto& instrument : instruments) {
    SCOPED_TRACE(instrument.name);
    const Level chord = play(instrument.program, 60, 72, 100);
    EXPECT_LT(chord.peak_db, 0) << "clipped";
    EXPECT_GT(chord.rms, play(instrument.program, 69, 69, 100).rms);
  }
}

}  // namespace
}  // namespace virello
