// SPDX-License-Identifier: GPL-3.0-or-later
// The synthesiser while it loads, each case in a process of its own whose
// synthesiser is still loading: what is held meanwhile, and when it sounds.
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

#include <dlfcn.h>

#include "SynthEngine.h"
#include "offline_synth.h"
#include "pitch.h"
#include "services.h"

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
using testing::Rms;
using testing::Stretch;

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
  // The held messages are played as late as the loading took, so they are
  // still being played for as long as more come at most that far apart. The
  // piano loads in well under 100 ms: a busy machine holding this thread
  // between two sends for longer missed it. A slow disk keeps it 300 ms open.
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr);
  g_next_read_waits_ms = 300;  // after the SoundFont's check, which reads it first
  engine->Send(PackShortMessage(kProgramChangeStatus, 0, 0));
  engine->Send(PackShortMessage(kNoteOnStatus, 60, 1));
  ASSERT_TRUE(engine->Loading()) << "the piano was loaded before the key: nothing tested";
  bool playing_held = false;
  for (const auto start = Clock::now(); !playing_held && Clock::now() - start < 30s;) {
    std::this_thread::sleep_for(2ms);
    engine->Send(kBendCentre);
    playing_held = engine->Holding() && !engine->Loading();
  }
  g_next_read_waits_ms = 0;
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
    const std::string log = testing::ReadAll(options.log);
    ASSERT_TRUE(status) << "the child did not end:\n" << log;
    EXPECT_EQ(*status, 0) << log;
    // Each child tests what it is named after on any machine: none may skip.
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    std::istringstream output(log);
    for (std::string line; std::getline(output, line);) {
      if (line.starts_with("[ measured ]") || line.find("SKIPPED") != std::string::npos) std::cout << line << "\n";
    }
  }
}

}  // namespace
}  // namespace virello
