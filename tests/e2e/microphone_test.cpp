// SPDX-License-Identifier: GPL-3.0-or-later
// The Intonometro's microphone on a real sound server, PulseAudio and
// PipeWire's PulseAudio server in turn: a private server whose default source
// is the monitor of its null sink, into which the
// test plays recorded voices (the GM SoundFont's, rendered offline) with
// paplay, as a singer would sing into a microphone. The window is the real one,
// in this process, on the recording MIDI backend.
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <iostream>
#include <optional>

#include "Intonometro.h"
#include "e2e_support.h"
#include "form_fixture.h"
#include "services.h"

namespace virello::testing {
namespace {

using namespace std::chrono_literals;

class MicrophoneTest : public FormTest, public ::testing::WithParamInterface<SoundServer> {
 protected:
  void SetUp() override {
    if (!ToolOnPath("paplay")) GTEST_SKIP() << "paplay is not installed (Debian package pulseaudio-utils)";
    VIRELLO_REQUIRE_SERVICE(pulse_);
    // PipeWire never picks a monitor as the default source by itself.
    ASSERT_TRUE(pulse_.Pactl({"set-default-source", std::string(PrivatePulse::kSink) + ".monitor"}).Ok());
    env_ = std::make_unique<ScopedEnv>(pulse_.ClientEnvironment());
    FormTest::SetUp();
  }
  void TearDown() override {
    FormTest::TearDown();
    env_.reset();
  }

  // Plays `note` of a GM voice (1.5 s) into the daemon's sink; returns once
  // paplay has started.
  ChildProcess PlayVoice(int program, int note) {
    const auto file = dir_.Path() / ("voice" + std::to_string(note) + ".raw");
    EXPECT_TRUE(WriteVoice(file, program, note)) << "no SoundFont";
    return PlayIntoSink(pulse_, file);
  }

  // Once a server has come (back) with its source: the window listens again
  // by itself within 5 s, and names a LA sung into it.
  void ExpectToHearALaOnTheServer(Intonometro& window) {
    ASSERT_TRUE(pulse_.Pactl({"set-default-source", std::string(PrivatePulse::kSink) + ".monitor"}).Ok());
    ASSERT_TRUE(Await([&] { return window.Listening() && window.Stato->text().isEmpty(); }, 5s))
        << "not listening: " << window.Stato->text().toStdString();
    ChildProcess player = PlayVoice(53, 69);
    ASSERT_TRUE(player.Started()) << player.Error();
    EXPECT_TRUE(Await([&] { return window.Nota->text() == "LA"; })) << "shows " << window.Nota->text().toStdString();
    EXPECT_EQ(player.Wait(5s), 0);
  }

  // Waits, handling events, until `done` holds or `timeout` has passed.
  static bool Await(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) QTest::qWait(10);
    return done();
  }

  PrivatePulse pulse_{GetParam()};
  TempDir dir_{"virello-voices"};
  std::unique_ptr<ScopedEnv> env_;
};

TEST_P(MicrophoneTest, NamesTheVoiceThatReachesTheMicrophone) {
  Click("Intonometro1");
  Intonometro* window = form->IntonometroWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->Listening()) << window->Stato->text().toStdString();
  const QRegularExpression cents(QString::fromUtf8("^(0|[+\u2212](\\d+)) cent$"));
  for (const auto& [note, name] : {std::pair{64, "MI"}, {69, "LA"}, {48, "DO"}}) {
    ChildProcess player = PlayVoice(53, note);
    ASSERT_TRUE(player.Started()) << player.Error();
    EXPECT_TRUE(Await([&] { return window->Nota->text() == name; }))
        << name << ": shows " << window->Nota->text().toStdString();
    // Held a moment: the cents settle near the sample's own tuning.
    QTest::qWait(300);
    const QRegularExpressionMatch match = cents.match(window->Cent->text());
    ASSERT_TRUE(match.hasMatch()) << window->Cent->text().toStdString();
    EXPECT_LE(match.captured(2).toInt(), 10) << name;
    EXPECT_TRUE(window->Frequenza->text().endsWith(" Hz"));
    EXPECT_EQ(player.Wait(5s), 0);
    EXPECT_TRUE(Await([&] { return window->Nota->text() == QString::fromUtf8("\u2014"); }));
  }
  EXPECT_TRUE(window->Stato->text().isEmpty());
}

// The Intonometro follows the voice while the program plays: a man sings SOL
// from 0.15 s into the reference LA and into the first step of a scale, and
// the note shows within 0.5 s, long before the wait for the note ends.
TEST_P(MicrophoneTest, FollowsTheVoiceWhileTheProgramPlays) {
  // The program's own clock, not the virtual one, for this test's playbacks.
  struct RealClockInForce {
    TimeSeam* saved = InstallTimeSeam(nullptr);
    ~RealClockInForce() { InstallTimeSeam(saved); }
  } real_clock;
  Click("Intonometro1");
  Intonometro* window = form->IntonometroWindow();
  ASSERT_TRUE(window->Listening()) << window->Stato->text().toStdString();
  const auto voice = dir_.Path() / "sol.raw";
  ASSERT_TRUE(WriteVoice(voice, 52, 55)) << "no SoundFont";
  {
    // Once before, outside any playback: an idle null sink first runs with
    // long blocks, which a singer warming up would not notice either.
    ChildProcess warm_up = PlayIntoSink(pulse_, voice);
    ASSERT_TRUE(Await([&] { return window->Nota->text() == "SOL"; })) << window->Nota->text().toStdString();
    EXPECT_EQ(warm_up.Wait(5s), 0);
  }
  for (const char* item : {"uomo1", "DO1"}) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(Await([&] { return window->Nota->text() == QString::fromUtf8("\u2014"); }));
    ChildProcess player;
    std::optional<double> shown_ms;
    std::chrono::steady_clock::time_point sung;
    // Clocks of the UI thread, which run during the playback's waits as the
    // Intonometro's readings do.
    QTimer sing;
    sing.setSingleShot(true);
    QObject::connect(&sing, &QTimer::timeout, [&] {
      player = PlayIntoSink(pulse_, voice);
      sung = std::chrono::steady_clock::now();
    });
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (player.Started() && !shown_ms && window->Nota->text() == "SOL") {
        shown_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sung).count();
      }
    });
    int steps = 0;
    devices_.on_send = [&](ShortMessage m) {
      // At the reference LA's note and at the scale's first note.
      if (IsNoteOn(m) && ++steps == 1) sing.start(150);
    };
    look.start(5);
    Click(item);
    devices_.on_send = nullptr;
    look.stop();
    ASSERT_TRUE(player.Started()) << player.Error();
    std::cout << "[ measured ] " << item << ": the voice showed " << (shown_ms ? *shown_ms : -1)
              << " ms after it began\n";
    ASSERT_TRUE(shown_ms) << "the voice never showed during the playback";
    EXPECT_LE(*shown_ms, 500);
    EXPECT_EQ(player.Wait(5s), 0);
  }
}

TEST_P(MicrophoneTest, AMicrophoneThatGoesAwaySaysSoAndCloses) {
  Click("Intonometro1");
  Intonometro* window = form->IntonometroWindow();
  ASSERT_TRUE(window->Listening());
  // The only source goes, with the sink it listened to: the server ends the stream.
  ASSERT_TRUE(Await([&] { return !pulse_.Pactl({"list", "short", "source-outputs"}).output.empty(); }));
  std::string index;
  for (const std::string& line : Lines(pulse_.Pactl({"list", "short", "modules"}).output)) {
    if (line.find("module-null-sink") != std::string::npos) index = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(index.empty()) << "the daemon has no null sink";
  ASSERT_TRUE(pulse_.Pactl({"unload-module", index}).Ok());
  EXPECT_TRUE(Await([&] { return window->Stato->text() == "Microfono non disponibile"; }));
  EXPECT_FALSE(window->Listening());
  const auto closing = std::chrono::steady_clock::now();
  window->close();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
}

TEST_P(MicrophoneTest, WithoutASoundServerTheWindowSaysSo) {
  ScopedEnv nowhere({"PULSE_SERVER=unix:" + (dir_.Path() / "no-such-server").string()});
  Click("Intonometro1");
  Intonometro* window = form->IntonometroWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(Await([&] { return window->Stato->text() == "Microfono non disponibile"; }));
  EXPECT_FALSE(window->Listening());
}

// The server restarted while the window is open: the window says so while it
// is away and listens again by itself when it is back.
TEST_P(MicrophoneTest, NamesAVoiceAgainAfterTheServersReturn) {
  Click("Intonometro1");
  Intonometro* window = form->IntonometroWindow();
  ASSERT_TRUE(window->Listening()) << window->Stato->text().toStdString();
  ASSERT_TRUE(Await([&] { return !pulse_.Pactl({"list", "short", "source-outputs"}).output.empty(); }));
  // The server stays away for two seconds, and the window handles its events
  // meanwhile: while the server is away, the window says so.
  bool shown = false;
  ASSERT_TRUE(pulse_.Restart(2s, [&] {
    shown = Await([&] { return window->Stato->text() == "Microfono non disponibile"; }, 1500ms);
  })) << pulse_.Problem();
  EXPECT_TRUE(shown) << "the loss was not shown while the server was away: \""
                     << window->Stato->text().toStdString() << "\"";
  ExpectToHearALaOnTheServer(*window);
}

// The window opened before the desktop's server has started (a session whose
// sound comes late, or a server started by hand): it says so, and listens by
// itself once a server has started, as after a restart.
TEST_P(MicrophoneTest, HearsAVoiceOnceAServerStartsAfterTheWindowOpened) {
  pulse_.Stop();
  Click("Intonometro1");
  Intonometro* window = form->IntonometroWindow();
  ASSERT_TRUE(Await([&] { return window->Stato->text() == "Microfono non disponibile"; }));
  EXPECT_FALSE(window->Listening());
  // A few of its half-second asks find no server.
  QTest::qWait(1200);
  ASSERT_TRUE(pulse_.StartAgain()) << pulse_.Problem();
  ExpectToHearALaOnTheServer(*window);
}

INSTANTIATE_TEST_SUITE_P(, MicrophoneTest, kEachSoundServer, SoundServerTestName);

}  // namespace
}  // namespace virello::testing
