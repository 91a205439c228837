// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a private X server and a private sound server that
// changes under it, as desktops' servers do: restarted (after a crash, or by a
// user curing a Bluetooth headset), or given a new default sink (headphones
// plugged in). A key pressed with xdotool must sound on the server all the
// same, in tune, with no message box; measured on the sink's monitor, on
// PulseAudio and on PipeWire's PulseAudio server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "pitch.h"
#include "services.h"

namespace virello::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRate = PrivatePulse::kRate;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class SoundServerTest : public ::testing::TestWithParam<SoundServer> {
 protected:
  void SetUp() override {
    if (!ToolOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
    VIRELLO_REQUIRE_SERVICE(xvfb_);
    VIRELLO_REQUIRE_SERVICE(pulse_);
    std::vector<std::string> env = pulse_.ClientEnvironment();
    env.insert(env.end(), {xvfb_.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY",
                           // The loss and the return of the server, in the program's output.
                           "QT_LOGGING_RULES=virello.sound.warning=true",
                           "QT_MESSAGE_PATTERN=%{time hh:mm:ss.zzz} %{category}: %{message}"});
    virello_ = ChildProcess::Start({VIRELLO_BINARY}, ProgramOptions(home_.Path(), env));
    ASSERT_TRUE(virello_.Started()) << virello_.Error();
    window_ = AwaitMainWindow(xvfb_);
    ASSERT_FALSE(window_.empty()) << "the main window was not mapped within 30 s\n" << Log();
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window_}).Ok());
    ASSERT_TRUE(AwaitStream()) << "the built-in synthesiser opened no stream on " << SoundServerName(GetParam())
                               << "\n" << Log();
    // With QT_LOGGING_RULES set, a thread started before QApplication once
    // made Qt's first object, and Qt took it for the main thread: the keys of
    // that start went unhandled.
    EXPECT_EQ(LogLines("was not created in the main() thread"), 0u) << Log();
  }

  void TearDown() override {
    if (HasFailure()) std::cout << "virello's output:\n" << Log() << "\n";
    virello_.Stop();
  }

  CommandResult Xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args, 20s, {xvfb_.Environment()});
  }

  std::string Log() const { return ProgramLog(home_.Path()); }

  bool AwaitStream() const {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      if (!pulse_.Pactl({"list", "short", "sink-inputs"}).output.empty()) return true;
    }
    return false;
  }

  // "c" (DO, 60) tapped `taps` times, 150 ms down and 100 ms up.
  void TapC(int taps) const {
    std::vector<std::string> args;
    for (int i = 0; i < taps; ++i) args.insert(args.end(), {"keydown", "c", "sleep", "0.15", "keyup", "c", "sleep", "0.1"});
    EXPECT_TRUE(Xdotool(args).Ok());
  }

  // How many lines of the program's output hold `text`.
  std::size_t LogLines(const std::string& text) const {
    const std::vector<std::string> lines = Lines(Log());
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  // The pitch, in cents from DO, of the first sound in `sound`; fails when there is none.
  static ::testing::AssertionResult SoundsDo(std::span<const float> sound, std::size_t* onset = nullptr) {
    const std::optional<SoundSpan> note = FindSound(sound);
    if (!note) return ::testing::AssertionFailure() << "nothing sounded";
    if (onset) *onset = note->begin;
    const double start = static_cast<double>(note->begin) / kRate;
    const double pitch = FundamentalFrequency(Stretch(sound, kRate, start + 0.03, start + 0.13), kRate);
    const double cents = CentsFrom(pitch, NoteFrequency(60));
    if (std::abs(cents) > 15) return ::testing::AssertionFailure() << "it sounded " << pitch << " Hz, not DO";
    return ::testing::AssertionSuccess() << pitch << " Hz";
  }

  PrivateXvfb xvfb_;
  PrivatePulse pulse_{GetParam()};
  TempDir home_{"virello-home"};
  ChildProcess virello_;
  std::string window_;
};

TEST_P(SoundServerTest, AKeySoundsAgainWithinTwoSecondsOfTheServersReturnAndNoNoteLingers) {
  {
    PulseRecorder recorder(pulse_);
    ASSERT_TRUE(recorder.Recording()) << recorder.Error();
    TapC(1);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(SoundsDo(recorder.Stop())) << "before the restart";
  }
  // A key held down through the restart: its note ends with the server, and
  // neither it nor its reverberation sounds when the server is back.
  ASSERT_TRUE(Xdotool({"keydown", "c"}).Ok());
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(pulse_.Restart(1s)) << pulse_.Problem();
  const Clock::time_point back = Clock::now();
  // The program's stream on the server again: from then on a key sounds. (A
  // recorder on a server just restarted takes its own second or two to run, so
  // the time is taken from the server's list of streams, every 20 ms.)
  bool stream = false;
  while (!stream && Clock::now() - back < 5s) {
    stream = !pulse_.Pactl({"list", "short", "sink-inputs"}).output.empty();
    if (!stream) std::this_thread::sleep_for(20ms);
  }
  const double returned = Seconds(Clock::now() - back);
  ASSERT_TRUE(stream) << "the program's stream did not come back within 5 s";
  {
    // (A recorder's first on a server just restarted holds the sound from
    // about the stream's return on.)
    PulseRecorder held(pulse_);
    ASSERT_TRUE(held.Recording()) << held.Error();
    std::this_thread::sleep_for(500ms);
    const std::vector<float> after = held.Stop();
    const std::optional<SoundSpan> left = FindSound(after);
    EXPECT_FALSE(left) << "the note held through the restart sounds on: " << left->begin / kRate << " s to "
                       << left->end / kRate << " s of the recording";
  }
  ASSERT_TRUE(Xdotool({"keyup", "c"}).Ok());
  PulseRecorder recorder(pulse_);
  ASSERT_TRUE(recorder.Recording()) << recorder.Error();
  const Clock::time_point pressed = Clock::now();
  TapC(2);
  std::this_thread::sleep_for(200ms);
  const Clock::time_point stopped = Clock::now();
  const std::vector<float> sound = recorder.Stop();
  std::size_t onset = 0;
  const ::testing::AssertionResult heard = SoundsDo(sound, &onset);
  ASSERT_TRUE(heard) << "after the restart";
  // The recording ends when it was stopped, to within the recorder's 20 ms:
  // so the first sound is placed on the clock. The first key pressed once the
  // stream is back must sound, as soon as it is pressed; had it sounded
  // nothing, the first sound would be the second key's, 250 ms later.
  const double sounded = Seconds(stopped - pressed) - static_cast<double>(sound.size() - onset) / kRate;
  std::cout << "[ measured ] " << SoundServerName(GetParam()) << ": the program's stream was back "
            << returned * 1000 << " ms after the server answered again; a key pressed "
            << Seconds(pressed - back) * 1000 << " ms after it sounded " << sounded * 1000 << " ms after its press, "
            << heard.message() << "\n";
  EXPECT_LE(returned, 2.0);
  EXPECT_LT(sounded, 0.25) << "the first key pressed after the stream's return did not sound";
  EXPECT_TRUE(virello_.Running());
  // Said once each in the sound log, and in no message box: the main window is the only one.
  EXPECT_EQ(LogLines("the sound server went away"), 1u) << Log();
  EXPECT_EQ(LogLines("the sound server is back"), 1u) << Log();
  EXPECT_EQ(Lines(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(virello_.Pid())}).output).size(), 1u);
}

TEST_P(SoundServerTest, TheSoundMovesToANewDefaultSink) {
  const std::string headphones = "virello_cuffie";
  ASSERT_TRUE(pulse_.AddSink(headphones));
  ASSERT_TRUE(pulse_.SetDefaultSink(headphones));
  // Moving a stream takes the server a moment; meanwhile a key may still sound on the old sink.
  std::this_thread::sleep_for(500ms);
  PulseRecorder old_sink(pulse_);
  PulseRecorder new_sink(pulse_, headphones);
  ASSERT_TRUE(old_sink.Recording()) << old_sink.Error();
  ASSERT_TRUE(new_sink.Recording()) << new_sink.Error();
  TapC(2);
  std::this_thread::sleep_for(300ms);
  const std::vector<float> on_old = old_sink.Stop();
  EXPECT_TRUE(SoundsDo(new_sink.Stop())) << "on the new default sink";
  EXPECT_FALSE(FindSound(on_old)) << "the key still sounded on the old sink";
}

INSTANTIATE_TEST_SUITE_P(, SoundServerTest, kEachSoundServer, SoundServerTestName);

}  // namespace
}  // namespace virello::testing
