// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser for real, rendered offline: no audio output is
// needed, so these run on any machine that has the SoundFont.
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

#include <dlfcn.h>
#include <fluidsynth.h>

#include "BuiltinSynth.h"
#include "FluidSynthLibrary.h"
#include "MidiOutPort.h"
#include "PianoSoundFont.h"
#include "offline_synth.h"
#include "pitch.h"
#include "services.h"
#include "soundfont_files.h"

// A slow disk, for the one child below that needs the loading to take its
// time on any machine: while set, the next read of a file that the program
// makes waits this long first. The program's own reads of a SoundFont bind to
// this definition, which comes before the C library's.
namespace {
std::atomic<long> g_next_read_waits_ms{0};
}  // namespace

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
  using Fread = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
  static const auto real = reinterpret_cast<Fread>(dlsym(RTLD_NEXT, "fread"));
  if (const long wait = g_next_read_waits_ms.exchange(0); wait > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  return real(buffer, size, count, file);
}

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

// What tells, before the window, that FluidSynth is installed: a file that the
// loader would refuse, or fault in, is never taken for a library, and the
// installed library is, so that the program need not load it to know.
TEST(SynthesiserLibraryCheck, TellsTheInstalledLibraryFromWhatTheLoaderCannotOpen) {
  const std::string installed = InstalledFluidSynth();
  if (!std::filesystem::exists(installed)) GTEST_SKIP() << installed << " is not installed";
  const std::string library = testing::FirstBytes(installed, 1 << 30);
  enum class Loader { kOpens, kRefuses, kFaults };
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: the installed file
    bool passes;                       // the check before the window
    Loader loader;
  };
  const std::vector<Case> cases = {
      {"the installed library", std::nullopt, true, Loader::kOpens},
      {"an empty file", "", false, Loader::kRefuses},
      {"a linker script", "INPUT(-lfluidsynth)\n", false, Loader::kRefuses},
      {"half an ELF header", library.substr(0, 32), false, Loader::kRefuses},
      // A download or a copy that stopped: its header is whole.
      {"its first 64 KiB", library.substr(0, 64 << 10), false, Loader::kFaults},
      {"its first half", library.substr(0, library.size() / 2), false, Loader::kFaults},
  };
  testing::TempDir dir("virello-library-check");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = installed;
    if (c.bytes) {
      path = (dir.Path() / ("case" + std::to_string(++n) + ".so")).string();
      ASSERT_TRUE(testing::WriteBytes(path, *c.bytes));
    }
    EXPECT_EQ(LooksLikeSharedObject(path), c.passes);
    if (c.loader == Loader::kFaults) continue;  // SIGBUS, in this process
    void* opened = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    EXPECT_EQ(opened != nullptr, c.loader == Loader::kOpens) << (opened ? "" : dlerror());
    if (opened) dlclose(opened);
  }
  EXPECT_FALSE(LooksLikeSharedObject((dir.Path() / "missing.so").string()));
}

// --- Messages held while the synthesiser loads ---------------------------------

// Set in the environment of the copies of this binary that start with a
// synthesiser of their own, still loading (HeldMessages below).
constexpr const char* kHeldChildVariable = "VIRELLO_HELD_MESSAGES_CHILD";
using Clock = std::chrono::steady_clock;
constexpr int kArchi = 49;
constexpr ShortMessage kBendCentre = PackShortMessage(0xE0, 0x00, 0x40);  // changes nothing

// How a note's sound starts against how it goes on: the piano strikes and
// fades, the strings swell.
double AttackToSustain(const std::vector<float>& sound, double rate) {
  return Rms(Stretch(sound, rate, 0.0, 0.1)) / Rms(Stretch(sound, rate, 0.6, 1.4));
}

// The first thing the program does, the piano's program change, and a key at
// the same moment (velocity 1: too soft to be heard against what is measured
// here), then a message every few milliseconds: the held messages are played
// at their spacing, behind the loading, so they are still being played when
// the piano has loaded. "&Archi" is chosen then: the strings must sound.
TEST(HeldMessagesChild, AnInstrumentChosenWhileHeldNotesArePlayedIsHeard) {
  if (std::getenv(kHeldChildVariable) == nullptr) GTEST_SKIP() << "run by HeldMessages in a process of its own";
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr);
  engine->Send(PackShortMessage(kProgramChangeStatus, 0, 0));
  engine->Send(PackShortMessage(kNoteOnStatus, 60, 1));
  ASSERT_TRUE(engine->Loading()) << "the piano was loaded before the key: nothing tested";
  bool playing_held = false;
  for (const auto start = Clock::now(); !playing_held && Clock::now() - start < 30s;) {
    std::this_thread::sleep_for(2ms);
    engine->Send(kBendCentre);
    playing_held = engine->Holding() && !engine->Loading();
  }
  ASSERT_TRUE(playing_held) << "the held messages were never being played while more came";
  engine->Send(PackShortMessage(kNoteOnStatus, 60, 0));
  engine->Send(PackShortMessage(kProgramChangeStatus, kArchi, 0));
  engine->Send(PackShortMessage(kNoteOnStatus, 69, 127));
  ASSERT_TRUE(engine->AwaitReady());
  const double rate = engine->SampleRate();
  const std::vector<float> sound = Render(*engine, 1500ms);

  // The same LA from a synthesiser at rest, on the strings and on the piano.
  engine->Send(PackShortMessage(kNoteOnStatus, 69, 0));
  Render(*engine, 3000ms);  // the strings' long release
  auto la = [&](int program) {
    engine->Reset();
    engine->Send(PackShortMessage(kProgramChangeStatus, program, 0));
    engine->Send(PackShortMessage(kNoteOnStatus, 69, 127));
    return Render(*engine, 1500ms);
  };
  const double strings = AttackToSustain(la(kArchi), rate), piano = AttackToSustain(la(0), rate);
  const double heard = AttackToSustain(sound, rate);
  std::cout << "[ measured ] attack to sustain: strings " << strings << ", piano " << piano << ", heard " << heard
            << "\n";
  ASSERT_GT(piano, 4 * strings) << "the strings and the piano cannot be told apart";
  EXPECT_NEAR(std::log(heard / strings), 0, std::log(2.0)) << "the strings were chosen, and did not sound";
  EXPECT_NEAR(CentsFrom(FundamentalFrequency(Stretch(sound, rate, 0.6, 1.4), rate), 440.0), 0, 25);
}

// A key pressed a while after the program change that set the loading off (the
// whole set, for "&Archi"): it sounds as soon as the synthesiser is ready, for
// as long as it was held, so the holding ends one key's length after the
// loading, not the wait between the program change and the key later.
TEST(HeldMessagesChild, AHeldKeySoundsAsSoonAsTheSynthesiserIsReadyForItsLength) {
  if (std::getenv(kHeldChildVariable) == nullptr) GTEST_SKIP() << "run by HeldMessages in a process of its own";
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->AwaitReady());
  // The whole set loads in some 30 ms on a quick machine, before the key
  // below is let go: a disk as slow as a busy machine's keeps it loading for
  // 300 ms, so the key is held on every machine.
  g_next_read_waits_ms = 300;
  const auto chosen = Clock::now();
  engine->Send(PackShortMessage(kProgramChangeStatus, kArchi, 0));
  // When the loading ends, and when the holding does.
  Clock::time_point ready{}, done{};
  std::thread watch([&] {
    while (engine->Holding()) {
      if (ready == Clock::time_point{} && !engine->Loading()) ready = Clock::now();
      std::this_thread::sleep_for(1ms);
    }
    done = Clock::now();
  });
  std::this_thread::sleep_for(40ms);
  const auto pressed = Clock::now();
  engine->Send(PackShortMessage(kNoteOnStatus, 60, 1));
  std::this_thread::sleep_for(10ms);
  const auto released = Clock::now();
  engine->Send(PackShortMessage(kNoteOnStatus, 60, 0));
  const bool held_back = engine->Loading();
  watch.join();
  using std::chrono::duration;
  std::cout << "[ measured ] the whole set loaded in " << duration<double, std::milli>(ready - chosen).count()
            << " ms\n";
  g_next_read_waits_ms = 0;
  ASSERT_TRUE(held_back) << "the whole set loaded before the key was let go, or the key was not held";
  ASSERT_NE(ready, Clock::time_point{}) << "the key was not held while the whole set loaded";
  const double held = duration<double, std::milli>(released - pressed).count();
  const double played = duration<double, std::milli>(done - ready).count();
  const double waited = duration<double, std::milli>(pressed - chosen).count();
  std::cout << "[ measured ] key held " << held << " ms, " << waited << " ms after the program change; played for "
            << played << " ms after the loading\n";
  EXPECT_NEAR(played, held, waited / 2) << "the key sounded late by its wait for the program change";
}

// The program's start: the piano loads once the window has painted, and a key
// pressed before sounds then.
TEST(HeldMessagesChild, ThePianoLoadsOnceTheWindowHasPainted) {
  if (std::getenv(kHeldChildVariable) == nullptr) GTEST_SKIP() << "run by HeldMessages in a process of its own";
  SynthEngine::LoadAfterTheWindow();
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr);
  engine->Send(PackShortMessage(kProgramChangeStatus, 0, 0));
  engine->Send(PackShortMessage(kNoteOnStatus, 69, 127));
  // Longer than the piano takes to load on a quiet machine, well short of the
  // window's patience.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(engine->Loading()) << "the piano loaded before the window painted";
  SynthEngine::WindowPainted();
  ASSERT_TRUE(engine->AwaitReady());
  const std::vector<float> sound = Render(*engine, 600ms);
  EXPECT_NEAR(CentsFrom(FundamentalFrequency(Stretch(sound, engine->SampleRate(), 0.1, 0.5), engine->SampleRate()), 440.0),
              0, 25)
      << "the key pressed before the window painted did not sound";
}

// A window that never paints (hidden at its start) keeps the piano away for
// the window's patience and no longer.
TEST(HeldMessagesChild, AWindowThatNeverPaintsHoldsThePianoBackForItsPatienceOnly) {
  if (std::getenv(kHeldChildVariable) == nullptr) GTEST_SKIP() << "run by HeldMessages in a process of its own";
  SynthEngine::LoadAfterTheWindow();
  const auto made = Clock::now();
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->AwaitReady());
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - made);
  std::cout << "[ measured ] ready " << waited.count() << " ms after the engine was made, no window painting\n";
  EXPECT_GE(waited, SynthEngine::kWindowPatience);
  EXPECT_LT(waited, SynthEngine::kWindowPatience + 20s);
}

// The sound thread started beside the window tells when the piano has loaded
// (start-up lists JACK's ports then, off the first sound's path): not before
// the window has painted, and once the held messages have been played.
TEST(HeldMessagesChild, TheSoundThreadTellsWhenThePianoHasLoaded) {
  if (std::getenv(kHeldChildVariable) == nullptr) GTEST_SKIP() << "run by HeldMessages in a process of its own";
  SynthEngine::LoadAfterTheWindow();
  std::promise<void> loaded;
  const std::shared_future<void> told = loaded.get_future().share();
  std::jthread sound = SynthEngine::StartAside([&loaded] { loaded.set_value(); });
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr);
  engine->Send(PackShortMessage(kProgramChangeStatus, 0, 0));
  EXPECT_EQ(told.wait_for(200ms), std::future_status::timeout) << "told before the window painted";
  SynthEngine::WindowPainted();
  ASSERT_EQ(told.wait_for(60s), std::future_status::ready) << "never told";
  EXPECT_FALSE(engine->Holding()) << "told while messages were still held";
  EXPECT_EQ(engine->Program(0), 0);
}

TEST(HeldMessages, EachInAProcessWhoseSynthesiserIsStillLoading) {
  if (!std::filesystem::exists(kSoundFontPath)) GTEST_SKIP() << kSoundFontPath << " is not installed";
  for (const char* child : {"AnInstrumentChosenWhileHeldNotesArePlayedIsHeard",
                            "AHeldKeySoundsAsSoonAsTheSynthesiserIsReadyForItsLength",
                            "ThePianoLoadsOnceTheWindowHasPainted",
                            "AWindowThatNeverPaintsHoldsThePianoBackForItsPatienceOnly",
                            "TheSoundThreadTellsWhenThePianoHasLoaded"}) {
    SCOPED_TRACE(child);
    testing::TempDir dir("virello-held");
    testing::ChildProcess::Options options;
    options.log = (dir.Path() / "child.log").string();
    options.env = {std::string(kHeldChildVariable) + "=1"};
    testing::ChildProcess process = testing::ChildProcess::Start(
        {std::filesystem::read_symlink("/proc/self/exe").string(), std::string("--gtest_filter=HeldMessagesChild.") + child},
        options);
    ASSERT_TRUE(process.Started()) << process.Error();
    const std::optional<int> status = process.Wait(60s);
    std::ifstream in(options.log);
    std::stringstream output;
    output << in.rdbuf();
    ASSERT_TRUE(status) << "the child did not end:\n" << output.str();
    EXPECT_EQ(*status, 0) << output.str();
    // Each child tests what it is named after on any machine: none may skip.
    EXPECT_NE(output.str().find("[  PASSED  ] 1 test"), std::string::npos) << output.str();
    for (std::string line; std::getline(output, line);) {
      if (line.starts_with("[ measured ]") || line.find("SKIPPED") != std::string::npos) std::cout << line << "\n";
    }
  }
}

}  // namespace
}  // namespace virello
