// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser's PulseAudio output rests while nothing sounds (it
// stops writing, and the stream runs dry) and starts again at the next message.
// What must not change for the listener: a note that wakes the output sounds
// whole, from the first sample of its attack, just like a note into a running
// output, and a note's release and reverberation fade out completely before
// the output rests. The same holds for a key pressed at start-up, while the
// output already runs and the piano is still loading, and for a key pressed
// into the real program the moment its window maps. Measured on a private
// sound server's null sink against the synthesiser's own offline rendering of
// the same note, on PulseAudio and on PipeWire's PulseAudio server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "BuiltinSynth.h"
#include "e2e_support.h"
#include "map_watcher.h"
#include "offline_synth.h"
#include "services.h"
#include "stall_watch.h"

namespace virello::testing {
namespace {

constexpr double kRate = PrivatePulse::kRate;
constexpr ShortMessage kLaOn = PackShortMessage(0x90, 69, 127);
constexpr ShortMessage kLaOff = PackShortMessage(0x90, 69, 0);

std::size_t Frames(std::chrono::milliseconds ms) { return static_cast<std::size_t>(ms.count() * kRate / 1000); }

double Rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += double{s} * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Where `part` (the first samples of a rendering) lies best in `sound` around
// `near`, and how alike they are there (normalised correlation, 1 is the same shape).
struct Match {
  long offset;  // of the best place, from `near`
  double correlation;
};
Match BestMatch(std::span<const float> sound, std::size_t near, std::span<const float> part, long search) {
  Match best{0, -1};
  for (long offset = -search; offset <= search; ++offset) {
    const long at = static_cast<long>(near) + offset;
    if (at < 0 || static_cast<std::size_t>(at) + part.size() > sound.size()) continue;
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const double x = part[i], y = sound[static_cast<std::size_t>(at) + i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    const double c = xy / std::sqrt(xx * yy + 1e-30);
    if (c > best.correlation) best = {offset, c};
  }
  return best;
}

class RestingOutputTest : public ::testing::TestWithParam<SoundServer> {
 protected:
  void SetUp() override {
    VIRELLO_REQUIRE_SERVICE(pulse_);
    env_ = std::make_unique<ScopedEnv>(pulse_.ClientEnvironment());
    engine_ = SynthEngine::Instance();
    ASSERT_NE(engine_, nullptr) << "FluidSynth could not load a General MIDI SoundFont (" << kSoundFontPath << ")";
    ASSERT_FALSE(engine_->AudioRunning());
    // What the note is, rendered offline from the same state to the end of
    // its tail, so that nothing of it sounds on once the output runs.
    engine_->Reset();
    const TimedMessage la[] = {{0ms, kLaOn}, {300ms, kLaOff}};
    reference_ = RenderSequence(*engine_, la, 3000ms);
    engine_->Reset();
    ASSERT_TRUE(engine_->StartAudio());
    ASSERT_EQ(engine_->AudioDriver(), "pulseaudio");
    ASSERT_TRUE(AwaitSettledStream(pulse_)) << "the synthesiser's stream did not settle";
  }

  void TearDown() override {
    if (engine_) engine_->StopAudio();
  }

  // LA held for `hold` and recorded until `length` after it began; the
  // recording starts `before` the note.
  // `sent`, when given, is set to the moment the note was sent.
  std::vector<float> RecordLa(std::chrono::milliseconds hold, std::chrono::milliseconds length,
                              std::chrono::milliseconds before = 0ms,
                              std::chrono::steady_clock::time_point* sent = nullptr) {
    PulseRecorder recorder(pulse_);
    EXPECT_TRUE(recorder.Recording()) << recorder.Error();
    std::this_thread::sleep_for(before);
    if (sent) *sent = std::chrono::steady_clock::now();
    engine_->Send(kLaOn);
    std::this_thread::sleep_for(hold);
    engine_->Send(kLaOff);
    std::this_thread::sleep_for(length - hold);
    return recorder.Stop();
  }

  PrivatePulse pulse_{GetParam()};
  std::unique_ptr<ScopedEnv> env_;
  std::shared_ptr<SynthEngine> engine_;
  std::vector<float> reference_;
};

TEST_P(RestingOutputTest, ANoteSoundsWholeWhetherTheOutputRestedOrRan) {
  const std::optional<SoundSpan> reference_note = FindSound(reference_);
  ASSERT_TRUE(reference_note);
  const std::span<const float> attack = std::span(reference_).subspan(reference_note->begin, Frames(40ms));

  struct Case {
    const char* name;
    bool rested;
  };
  for (const Case& c : {Case{"after a rest", true}, Case{"into a running output", false}}) {
    SCOPED_TRACE(c.name);
    // The host of this virtual machine now and then takes its CPUs away for
    // tens of milliseconds, and the stream runs dry whatever any program does:
    // a take whose every dropout in the held note falls where the machine
    // stalled says nothing of the note, and is played again. The last take is
    // judged whatever happened.
    constexpr int kTakes = 3;
    constexpr auto kHold = 400ms;
    std::vector<float> sound;
    std::optional<SoundSpan> note;
    std::vector<Gap> dropouts;
    std::size_t from = 0;
    for (int take = 1; take <= kTakes; ++take) {
      StallWatch watch;
      // Three times the silence after which the output rests, or a message that
      // sounds nothing and keeps the output running.
      if (!c.rested) engine_->Send(PackShortMessage(0xC0, 0, 0));
      std::chrono::steady_clock::time_point sent;
      sound = RecordLa(kHold, 600ms, c.rested ? 1500ms : 100ms, &sent);
      note = FindSound(sound);
      ASSERT_TRUE(note) << "nothing sounded";
      // The held note, from just after its onset to its release.
      from = note->begin + Frames(5ms);
      ASSERT_GE(sound.size(), from + Frames(kHold - 5ms)) << "the recording ends inside the note";
      dropouts = ZeroRuns(std::span(sound).subspan(from, Frames(kHold - 5ms)), 16);
      if (dropouts.empty() || !watch.Proves() || take == kTakes) break;
      // The onset is placed at the moment the note was sent, to within the
      // output's latency (and a stall starves the stream up to a buffer's
      // length after it ends): well inside 100 ms.
      auto on_clock = [&](std::size_t frame) {
        return sent + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(frame - note->begin) / kRate));
      };
      const bool each_in_a_stall = std::all_of(dropouts.begin(), dropouts.end(), [&](const Gap& gap) {
        return !watch.StallsDuring(on_clock(from + gap.at), on_clock(from + gap.at + gap.length), 100ms).empty();
      });
      if (!each_in_a_stall) break;
      std::cout << "[ stalled  ] each dropout in the held note fell where the machine stalled: playing it again\n";
      std::this_thread::sleep_for(1s);
    }
    // No dropout anywhere in the held note, the attack's first moments as the rest.
    EXPECT_TRUE(dropouts.empty()) << dropouts.size() << " dropouts in the held note, the first "
                                  << (dropouts.empty() ? 0.0 : (from - note->begin + dropouts[0].at) * 1000.0 / kRate)
                                  << " ms into it";
    // The first loud sample is where the rendering has its own: nothing of the
    // attack is missing, and what follows has the same shape.
    const Match match = BestMatch(sound, note->begin, attack, Frames(10ms));
    std::cout << "[ measured ] " << c.name << ": attack found " << match.offset
              << " samples from the onset, correlation " << match.correlation << "\n";
    EXPECT_GT(match.correlation, 0.98);
    EXPECT_LE(std::abs(match.offset), 48) << "the note's first " << match.offset * 1000.0 / kRate << " ms are missing";
    std::this_thread::sleep_for(1s);
  }
}

TEST_P(RestingOutputTest, TheOutputRestsOnlyOnceTheNoteHasFadedOut) {
  const std::vector<float> sound = RecordLa(300ms, 4000ms);
  const std::optional<SoundSpan> note = FindSound(sound);
  ASSERT_TRUE(note) << "nothing sounded";
  // A rested output leaves the sink exact zeros; the first long run of them
  // after the note is where the output rested.
  const std::vector<Gap> gaps = ZeroRuns(std::span(sound).subspan(note->begin), Frames(50ms));
  ASSERT_FALSE(gaps.empty()) << "the output never rested in the 4 s after a short note";
  const std::size_t rest = note->begin + gaps.front().at;
  const double before = Rms(std::span(sound).subspan(rest - Frames(20ms), Frames(20ms)));
  std::cout << "[ measured ] the output rested " << static_cast<double>(rest - note->begin) / kRate
            << " s after the note began; the last 20 ms before it at " << 20 * std::log10(before + 1e-12) << " dBFS\n";
  EXPECT_LT(before, 1e-4) << "the sound was cut off while still audible";
  // And it stays at rest: everything after is silence.
  EXPECT_FALSE(FindSound(std::span(sound).subspan(rest), 1e-5f));
}

INSTANTIATE_TEST_SUITE_P(, RestingOutputTest, kEachSoundServer, SoundServerTestName);

// --- A key pressed while the piano loads -------------------------------------

// Set in the environment of the copy of this binary that plays the early key.
constexpr const char* kEarlyKeyVariable = "VIRELLO_EARLY_KEY_CHILD";
constexpr ShortMessage kDoOn = PackShortMessage(0x90, 60, 100);
constexpr ShortMessage kDoOff = PackShortMessage(0x90, 60, 0);
constexpr auto kEarlyKeyHeld = 500ms;

// Runs only in a process of its own (EarlyKey below), where nothing has loaded
// the synthesiser yet: start-up's order, the output first, the program change
// and a key at once, while the SoundFont is still loading.
TEST(EarlyKeyChild, PressedWhileThePianoLoads) {
  if (std::getenv(kEarlyKeyVariable) == nullptr) GTEST_SKIP() << "run by EarlyKey in a process of its own";
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->StartAudio());
  engine->Send(PackShortMessage(0xC0, 0, 0));
  engine->Send(kDoOn);
  EXPECT_TRUE(engine->Holding()) << "the piano was loaded before the key: nothing tested";
  std::this_thread::sleep_for(kEarlyKeyHeld);
  engine->Send(kDoOff);
  std::this_thread::sleep_for(2500ms);
  engine->StopAudio();
}

// A key held for kEarlyKeyHeld, pressed before the piano was ready: what it
// is, rendered offline by a synthesiser that was ready for it, and the checks
// that a recording of it sounds it whole and once.
class EarlyKey : public ::testing::Test {
 protected:
  void SetUp() override {
    VIRELLO_REQUIRE_SERVICE(pulse_);
    const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
    ASSERT_NE(engine, nullptr);
    engine->Reset();
    const TimedMessage key[] = {{0ms, kDoOn}, {kEarlyKeyHeld, kDoOff}};
    reference_ = RenderSequence(*engine, key, 3000ms);
    reference_note_ = FindSound(reference_);
    ASSERT_TRUE(reference_note_);
  }

  void ExpectWholeAndOnce(const std::vector<float>& sound, const char* what) const {
    const std::optional<SoundSpan> note = FindSound(sound);
    ASSERT_TRUE(note) << "the key never sounded";
    // Whole: from the first sample of its attack, and the first 300 ms of it
    // have the shape of the ready synthesiser's note (a second start of the
    // note would spoil it).
    const std::span<const float> start = std::span(reference_).subspan(reference_note_->begin, Frames(300ms));
    const Match match = BestMatch(sound, note->begin, start, Frames(10ms));
    std::cout << "[ measured ] " << what << ": note found " << match.offset << " samples from the onset, correlation "
              << match.correlation << "\n";
    EXPECT_GT(match.correlation, 0.95);
    EXPECT_LE(std::abs(match.offset), 48) << "the note's first " << match.offset * 1000.0 / kRate << " ms are missing";
    // Once: after the note has faded as the reference does, nothing sounds again.
    const std::size_t faded = note->begin + (reference_note_->end - reference_note_->begin) + Frames(200ms);
    if (faded < sound.size()) {
      EXPECT_FALSE(FindSound(std::span(sound).subspan(faded))) << "the key sounded twice";
    }
  }

  PrivatePulse pulse_;
  std::vector<float> reference_;
  std::optional<SoundSpan> reference_note_;
};

TEST_F(EarlyKey, SoundsWholeAndOnceWhenThePianoIsReady) {
  PulseRecorder recorder(pulse_);
  ASSERT_TRUE(recorder.Recording()) << recorder.Error();
  TempDir dir("virello-early-key");
  ChildProcess::Options options;
  options.log = (dir.Path() / "child.log").string();
  options.env = pulse_.ClientEnvironment();
  options.env.push_back(std::string(kEarlyKeyVariable) + "=1");
  ChildProcess child = ChildProcess::Start(
      {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=EarlyKeyChild.*"}, options);
  ASSERT_TRUE(child.Started()) << child.Error();
  const std::optional<int> status = child.Wait(30s);
  const std::vector<float> sound = recorder.Stop();
  const std::string output = ReadAll(options.log);
  ASSERT_TRUE(status) << "the early key did not end:\n" << output;
  ASSERT_EQ(*status, 0) << output;
  ASSERT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

  ExpectWholeAndOnce(sound, "early key");
}

// The real program, the key C pressed the moment its window maps (the piano
// loads once the window has painted) and held as long: the same note, whole
// and once.
TEST_F(EarlyKey, PressedIntoTheRealProgramTheMomentItsWindowMapsSoundsWholeAndOnce) {
  if (!ToolOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
  PrivateXvfb xvfb;
  VIRELLO_REQUIRE_SERVICE(xvfb);
  MapWatcher windows(xvfb.Display());
  ASSERT_TRUE(windows.Ok()) << "cannot watch the X server";
  WaitingXdotool presser(xvfb.Environment());
  ASSERT_TRUE(presser.Started()) << presser.Error();

  PulseRecorder recorder(pulse_);
  ASSERT_TRUE(recorder.Recording()) << recorder.Error();
  TempDir home("virello-home");
  std::vector<std::string> env = pulse_.ClientEnvironment();
  env.insert(env.end(), {xvfb.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY"});
  ChildProcess virello = ChildProcess::Start({VIRELLO_BINARY}, ProgramOptions(home.Path(), env));
  ASSERT_TRUE(virello.Started()) << virello.Error();
  const auto mapped = windows.AwaitTitledMap([](const std::string& title) { return title == "V I R E L L O"; }, 30s);
  ASSERT_TRUE(mapped) << "the main window was not mapped within 30 s\n" << ProgramLog(home.Path());
  windows.Focus(mapped->window);
  ASSERT_TRUE(presser.Type("keydown c"));
  std::this_thread::sleep_for(kEarlyKeyHeld);
  ASSERT_TRUE(presser.Type("keyup c"));
  std::this_thread::sleep_for(2500ms);
  const std::vector<float> sound = recorder.Stop();
  virello.Stop();
  ExpectWholeAndOnce(sound, "key at the window's map");
  if (HasFailure()) std::cout << "virello's output:\n" << ProgramLog(home.Path()) << "\n";
}

}  // namespace
}  // namespace virello::testing
