// SPDX-License-Identifier: GPL-3.0-or-later
// What the user hears through a real sound server: the real main window with
// the system's devices, whose built-in synthesiser opens on a private sound
// server at the program's own buffer settings, and a recording of what reaches
// the server's sink, measured for pitch and for gaps. Each test runs on
// PulseAudio and on PipeWire's PulseAudio server, as users' desktops have one or
// the other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sched.h>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <numeric>
#include <thread>

#include "BuiltinSynth.h"
#include "SystemMidi.h"
#include "Unit1.h"
#include "e2e_support.h"
#include "form_fixture.h"
#include "pitch.h"
#include "services.h"
#include "stall_watch.h"

namespace virello::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRate = PrivatePulse::kRate;
// A gap of a sound server is a whole block of silence; a note's own waveform
// never holds this many exact zeros in a row.
constexpr std::size_t kShortestGap = 16;

double Seconds(std::size_t frames) { return static_cast<double>(frames) / kRate; }
std::size_t Frames(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

class PulseFormTest : public ::testing::TestWithParam<SoundServer> {
 protected:
  void SetUp() override {
    VIRELLO_REQUIRE_SERVICE(pulse_);
    // Before the device list is read and the synthesiser opens.
    env_ = std::make_unique<ScopedEnv>(pulse_.ClientEnvironment());
    engine_ = SynthEngine::Instance();
    ASSERT_NE(engine_, nullptr) << "FluidSynth could not load a General MIDI SoundFont (" << kSoundFontPath << ")";
    form_ = std::make_unique<TForm1>(devices_, dialogs_, [] {});
    ASSERT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral(" | ")).toStdString();
    ASSERT_EQ(engine_->AudioDriver(), "pulseaudio") << "the built-in synthesiser did not open on the sound server";
    ASSERT_TRUE(AwaitSettledStream(pulse_)) << "the synthesiser's stream did not settle on "
                                            << SoundServerName(pulse_.Kind());
  }

  void TearDown() override {
    // The port closes (and the synthesiser's stream with it) before the daemon goes.
    form_.reset();
  }

  void Key(QEvent::Type type, Qt::Key key) {
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &event);
  }

  static bool HasGaps(std::span<const float> sound, double from, double to) {
    return !ZeroRuns(Stretch(sound, kRate, from, to), kShortestGap).empty();
  }

  // Records what `play` sounds, then checks its note: in tune (the pitch
  // measured over [pitch_from, pitch_to) seconds of it) and without a gap over
  // its first `length` seconds. A dropout inside a note is what the program
  // must never cause. But the host of this virtual machine now and then takes
  // its CPUs away for tens of milliseconds, and then the stream runs dry
  // whatever any program does: a take whose every gap falls where the machine
  // stalled proves nothing and is played again. Where stalls cannot be seen
  // (no real-time priority for the watch), a take with gaps is played once
  // more and the second decides. The last take is judged whatever happened.
  void ExpectACleanNote(const std::function<void()>& play, double length, double pitch_from, double pitch_to,
                        double frequency, double cents) {
    constexpr int kTakes = 5;
    for (int take = 1;; ++take) {
      StallWatch watch;
      PulseRecorder recorder(pulse_);
      ASSERT_TRUE(recorder.Recording()) << recorder.Error();
      const Clock::time_point played = Clock::now();
      play();
      std::this_thread::sleep_for(300ms);
      const std::vector<float> sound = recorder.Stop();

      const std::optional<SoundSpan> note = FindSound(sound);
      ASSERT_TRUE(note) << "nothing reached the sound server in " << Seconds(sound.size()) << " s of recording";
      const double start = Seconds(note->begin);
      ASSERT_GE(sound.size(), Frames(start + length)) << "the recording ends before the note";
      const double from = start + 0.005;
      const double to = start + length - 0.05;
      const std::vector<Gap> gaps = ZeroRuns(Stretch(sound, kRate, from, to), kShortestGap);
      if (!gaps.empty() && take < kTakes) {
        // The note's onset is taken for the moment it was played: the
        // recording is placed on the clock to within the output's latency and
        // the key's way to the synthesiser, well inside 100 ms, and a stall
        // starves the stream up to a buffer's length after it ends.
        auto on_clock = [&](double seconds) {
          return played + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds - start));
        };
        const bool each_in_a_stall = watch.Proves() && std::all_of(gaps.begin(), gaps.end(), [&](const Gap& gap) {
          const double at = from + Seconds(gap.at);
          return !watch.StallsDuring(on_clock(at), on_clock(at + Seconds(gap.length)), 100ms).empty();
        });
        if (each_in_a_stall) {
          std::cout << "[ stalled  ] take " << take << " has " << gaps.size()
                    << " gaps, each where the machine stalled: playing the note once more\n";
          continue;
        }
        if (!watch.Proves() && take == 1) {
          std::cout << "[ retry    ] gaps in the first take: playing the note once more\n";
          continue;
        }
      }
      const double pitch = FundamentalFrequency(Stretch(sound, kRate, start + pitch_from, start + pitch_to), kRate);
      EXPECT_NEAR(CentsFrom(pitch, frequency), 0, cents) << pitch << " Hz";
      ExpectNoGaps(sound, from, to);
      return;
    }
  }

  // No gap in [from, to) seconds of `sound`; reports what it found.
  static void ExpectNoGaps(std::span<const float> sound, double from, double to) {
    const std::vector<Gap> gaps = ZeroRuns(Stretch(sound, kRate, from, to), kShortestGap);
    std::size_t lost = 0;
    for (const Gap& gap : gaps) lost += gap.length;
    std::cout << "[ measured ] " << gaps.size() << " gaps (" << Seconds(lost) * 1000 << " ms of silence) in "
              << (to - from) * 1000 << " ms of a sounding note\n";
    EXPECT_TRUE(gaps.empty()) << gaps.size() << " dropouts inside the note, " << Seconds(lost) * 1000
                              << " ms in all; the first at " << from + Seconds(gaps.front().at) << " s, "
                              << Seconds(gaps.front().length) * 1000 << " ms long";
  }

  PrivatePulse pulse_{GetParam()};
  std::unique_ptr<ScopedEnv> env_;
  std::shared_ptr<SynthEngine> engine_;
  SystemMidiDevices devices_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<TForm1> form_;
};

// The output latency the synthesiser's stream runs at, as the server reports
// it: how long after the program renders a sample the sink plays it. Measured
// while an organ note is held, for a silent output may rest with an empty buffer.
TEST_P(PulseFormTest, TheSynthesiserPlaysWithAShortOutputLatency) {
  form_->Item(QStringLiteral("Organo1"))->trigger();
  Key(QEvent::KeyPress, Qt::Key_C);
  std::this_thread::sleep_for(200ms);
  auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
  auto max = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::vector<double> buffer, sink, total;
  if (GetParam() == SoundServer::kPipeWire) {
    // PipeWire's PulseAudio server reports no latency of its streams; it runs
    // the program's stream at what it set for it: the buffer it keeps filled
    // from the program, then one period of the graph in the sink.
    const std::optional<StreamLatency> set = PipeWireStreamLatency(pulse_);
    ASSERT_TRUE(set) << "PipeWire logged no buffer for the program's stream:\n" << pulse_.Log();
    buffer.push_back(set->buffer_us / 1000);
    sink.push_back(set->sink_us / 1000);
    total.push_back(buffer.back() + sink.back());
    std::cout << "[ measured ] PipeWire output latency, as the server set it for the stream: buffer " << buffer[0]
              << " ms, graph period " << sink[0] << " ms, total " << total[0] << " ms\n";
  } else {
    std::vector<double> configured;
    for (int i = 0; i < 20; ++i) {
      const std::vector<StreamLatency> streams = OwnStreams(pulse_);
      ASSERT_EQ(streams.size(), 1u);
      buffer.push_back(streams[0].buffer_us / 1000);
      sink.push_back(streams[0].sink_us / 1000);
      total.push_back(buffer.back() + sink.back());
      configured.push_back(ConfiguredSinkLatency(pulse_.Pactl({"--format=json", "list", "sinks"}).output) / 1000);
      std::this_thread::sleep_for(50ms);
    }
    std::cout << "[ measured ] PulseAudio output latency: stream buffer " << mean(buffer) << " ms (max " << max(buffer)
              << "), sink " << mean(sink) << " ms (max " << max(sink) << ", configured " << mean(configured)
              << "), total " << mean(total) << " ms (max " << max(total) << ")\n";
  }
  Key(QEvent::KeyRelease, Qt::Key_C);
  RecordProperty("buffer_latency_ms", std::to_string(mean(buffer)));
  RecordProperty("total_latency_ms", std::to_string(mean(total)));
  // A key must sound as it is pressed: a tenth of a second is already heard as late.
  EXPECT_LT(mean(total), 100.0);
}

TEST_P(PulseFormTest, AKeyOfTheComputerKeyboardSoundsItsNoteWithoutGaps) {
  ExpectACleanNote(
      [this] {
        Key(QEvent::KeyPress, Qt::Key_C);
        EXPECT_EQ(form_->ProLabel1->text(), "DO");
        std::this_thread::sleep_for(500ms);
        Key(QEvent::KeyRelease, Qt::Key_C);
      },
      0.54, 0.08, 0.48, NoteFrequency(60), 15);
}

TEST_P(PulseFormTest, TheReferenceLaSoundsAt440HzForThreeSecondsWithoutGaps) {
  // The command returns when the note has ended.
  ExpectACleanNote([this] { form_->Item(QStringLiteral("donnabambino1"))->trigger(); }, 3.0, 0.5, 2.5, 440.0, 10);
}

INSTANTIATE_TEST_SUITE_P(, PulseFormTest, kEachSoundServer, SoundServerTestName);

// The threads of this process, by id.
std::set<int> Threads() {
  std::set<int> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(std::stoi(entry.path().filename().string()));
  }
  return ids;
}

// Every thread that the sound passes through keeps its pace on a busy machine:
// one of them at ordinary priority, and the stream runs dry whenever ordinary
// work takes the CPUs.
TEST(PulseOutputThreads, EveryThreadTheOutputStartsRunsAtRealTimePriority) {
  PrivatePulse pulse;
  VIRELLO_REQUIRE_SERVICE(pulse);
  if (!RealTimePriorityGranted()) GTEST_SKIP() << "this process may not use real-time priority";
  const ScopedEnv env(pulse.ClientEnvironment());
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr);
  ASSERT_FALSE(engine->AudioRunning());

  const std::set<int> before = Threads();
  ASSERT_TRUE(engine->StartAudio());
  ASSERT_EQ(engine->AudioDriver(), "pulseaudio");
  std::vector<int> started;
  std::ranges::set_difference(Threads(), before, std::back_inserter(started));
  EXPECT_FALSE(started.empty());
  for (const int id : started) {
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    const int policy = sched_getscheduler(id);
    EXPECT_TRUE(policy == SCHED_FIFO || policy == SCHED_RR) << "thread " << id << " (" << name << ") runs at ordinary priority";
  }
  engine->StopAudio();
}

}  // namespace
}  // namespace virello::testing
