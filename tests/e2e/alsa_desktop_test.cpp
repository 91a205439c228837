// SPDX-License-Identifier: GPL-3.0-or-later
// A desktop with an ALSA device and no sound server the program reaches: the
// real program under a private X server, its built-in synthesiser on ALSA's
// default device, which the test's own ALSA configuration routes (the "pulse"
// plugin) to a private PulseAudio server the program itself is not told of.
// Stopping that server and starting it again is a device that goes and comes
// back, as a USB sound card unplugged and plugged in: the synthesiser must
// sound on it again, with nothing left of a note held across the gap.
// Stopping it with SIGSTOP is a device that hangs, which must not hold the exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "services.h"

namespace virello::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRate = PrivatePulse::kRate;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Whether ALSA's PulseAudio plugin is installed, in the folder of any architecture.
bool PulsePluginInstalled() {
  std::error_code error;
  for (const auto& lib : std::filesystem::directory_iterator("/usr/lib", error)) {
    if (std::filesystem::exists(lib.path() / "alsa-lib" / "libasound_module_pcm_pulse.so", error)) return true;
  }
  return false;
}

class AlsaDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ToolOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
    if (!PulsePluginInstalled()) GTEST_SKIP() << "no ALSA pulse plugin (Debian package libasound2-plugins)";
    VIRELLO_REQUIRE_SERVICE(xvfb_);
    VIRELLO_REQUIRE_SERVICE(pulse_);
    // The system's configuration, then the default device on the private
    // server. The user's own (~/.asoundrc, $XDG_CONFIG_HOME/alsa) is the
    // private home's, which has none.
    std::ofstream(alsa_conf_) << "</usr/share/alsa/alsa.conf>\n"
                              << "pcm.!default { type pulse server \"" << pulse_.Server() << "\" }\n"
                              << "ctl.!default { type pulse server \"" << pulse_.Server() << "\" }\n";
    std::vector<std::string> env = pulse_.ClientEnvironment();
    env.insert(env.end(), {xvfb_.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY",
                           // The program's own PulseAudio output finds no server, nor its JACK one.
                           "PULSE_SERVER=unix:" + (home_.Path() / "no-sound-server").string(),
                           "JACK_DEFAULT_SERVER=virello-test-no-jack", "ALSA_CONFIG_PATH=" + alsa_conf_.string(),
                           "QT_LOGGING_RULES=virello.sound=true"});
    program_ = ChildProcess::Start({VIRELLO_BINARY}, ProgramOptions(home_.Path(), env));
    ASSERT_TRUE(program_.Started()) << program_.Error();
  }

  void TearDown() override {
    if (HasFailure()) std::cout << "virello's output:\n" << Log() << "\n";
    program_.Stop();
  }

  CommandResult Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args, 10s, {xvfb_.Environment()});
  }

  // The plugin's stream on the private server, within `timeout`.
  bool AwaitStream(std::chrono::milliseconds timeout) {
    for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      if (!pulse_.Pactl({"list", "short", "sink-inputs"}).output.empty()) return true;
    }
    return false;
  }

  void Key(const std::string& window, const char* action) {
    Xdotool({"windowfocus", "--sync", window});
    EXPECT_TRUE(Xdotool({action, "c"}).Ok()) << action;
  }

  std::string Log() const { return ProgramLog(home_.Path()); }

  PrivateXvfb xvfb_;
  PrivatePulse pulse_;
  TempDir home_{"virello-home"};
  std::filesystem::path alsa_conf_ = home_.Path() / "asound.conf";
  ChildProcess program_;
};

TEST_F(AlsaDesktop, ADeviceThatComesBackSoundsAgainWithinTwoSeconds) {
  const std::string window = AwaitMainWindow(xvfb_, 10s);
  ASSERT_FALSE(window.empty()) << "no window\n" << Log();
  ASSERT_TRUE(AwaitStream(10s)) << "the synthesiser opened no ALSA device on the server\n" << Log();
  {
    PulseRecorder recorder(pulse_);
    ASSERT_TRUE(recorder.Recording()) << recorder.Error();
    Key(window, "keydown");
    std::this_thread::sleep_for(300ms);
    Key(window, "keyup");
    ASSERT_TRUE(FindSound(recorder.Stop())) << "no sound before the device went\n" << Log();
  }

  // A key held across the gap: nothing of it may sound once the device is back.
  Key(window, "keydown");
  std::this_thread::sleep_for(200ms);
  pulse_.Stop();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(program_.Running()) << "the program ended with its device\n" << Log();
  ASSERT_TRUE(pulse_.StartAgain()) << pulse_.Problem();
  const auto back = Clock::now();
  // The time is taken from the server's list of streams, every 20 ms: a
  // recorder on a server just started takes a second or two of its own to run.
  ASSERT_TRUE(AwaitStream(2s)) << "the synthesiser's device was not open again 2 s after its return\n" << Log();
  const double returned_ms = Ms(Clock::now() - back);
  PulseRecorder recorder(pulse_);
  ASSERT_TRUE(recorder.Recording()) << recorder.Error();
  // Where the held note would go on sounding.
  std::this_thread::sleep_for(300ms);
  Key(window, "keyup");
  const auto pressed = Clock::now();
  Key(window, "keydown");
  std::this_thread::sleep_for(300ms);
  Key(window, "keyup");
  std::this_thread::sleep_for(100ms);
  const auto stopped = Clock::now();
  const std::vector<float> heard = recorder.Stop();
  // The recording ends when it was stopped, to within the recorder's 20 ms:
  // so the press is placed in it.
  const auto from_end = static_cast<std::size_t>(std::chrono::duration<double>(stopped - pressed).count() * kRate);
  const std::size_t press = heard.size() - std::min(heard.size(), from_end);
  const auto margin = static_cast<std::size_t>(0.05 * kRate);
  EXPECT_FALSE(FindSound(std::span<const float>(heard).first(press > margin ? press - margin : 0)))
      << "the note held across the gap sounded after it";
  const std::optional<SoundSpan> sound = FindSound(std::span<const float>(heard).subspan(press));
  ASSERT_TRUE(sound) << "the first key pressed after the device's return was not heard\n" << Log();
  const double sounded_ms = 1000.0 * static_cast<double>(sound->begin) / kRate;
  std::cout << "[ measured ] the synthesiser's device was open again " << returned_ms
            << " ms after the server's return; a key pressed " << Ms(pressed - back) << " ms after it sounded "
            << sounded_ms << " ms after its press\n";
  // Sooner, and it would have sounded sooner: the device is back within 2 s,
  // and a key sounds as it is pressed.
  EXPECT_LT(sounded_ms, 250.0) << "the first key pressed after the device's return did not sound at once";

  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "the ALSA device default went away"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "the ALSA device default is back"), 1u) << log;
  Xdotool({"windowfocus", "--sync", window});
  EXPECT_TRUE(Xdotool({"key", "Escape"}).Ok());
  const std::optional<int> status = program_.Wait(5s);
  ASSERT_TRUE(status) << "the program still runs 5 s after Escape\n" << Log();
  EXPECT_EQ(*status, 0);
}


// A plugin's device whose server hangs with a note sounding: the program ends
// on Escape all the same, its device left to close behind it.
TEST_F(AlsaDesktop, ADeviceThatHangsDoesNotHoldTheExit) {
  const std::string window = AwaitMainWindow(xvfb_, 10s);
  ASSERT_FALSE(window.empty()) << "no window\n" << Log();
  ASSERT_TRUE(AwaitStream(10s)) << "the synthesiser opened no ALSA device on the server\n" << Log();
  Key(window, "keydown");
  std::this_thread::sleep_for(300ms);
  pulse_.Freeze();
  std::this_thread::sleep_for(1s);
  Key(window, "keyup");
  Xdotool({"windowfocus", "--sync", window});
  EXPECT_TRUE(Xdotool({"key", "Escape"}).Ok());
  const std::optional<int> status = program_.Wait(5s);
  pulse_.Thaw();
  ASSERT_TRUE(status) << "the program still runs 5 s after Escape beside a device that hangs\n" << Log();
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace virello::testing
