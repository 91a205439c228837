// SPDX-License-Identifier: GPL-3.0-or-later
// A musician's desktop: the real program under a private X server with a
// private JACK server (dummy driver) and no other sound server, so that the
// built-in synthesiser plays through JACK. A server that answers nothing
// (SIGSTOP) holds neither the window nor the exit; a server killed and started
// again gets the synthesiser's ports back, wired to its playback as at the
// start, and a key sounds on it with nothing left of a note held across the
// gap. Another JACK server of another name runs beside each test, as it may
// on a user's machine, and must not be taken for the program's.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "JackOutput.h"
#include "e2e_support.h"
#include "services.h"

namespace virello::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kMainTitle = "^V I R E L L O$";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The ports that `port` (a full name) is connected to, seen from `jack`'s capture client.
std::vector<std::string> Connections(const PrivateJack& jack, const std::string& port) {
  std::vector<std::string> names;
  if (!jack.Client()) return names;
  jack_port_t* found = jack_port_by_name(jack.Client(), port.c_str());
  if (!found) return names;
  if (const char** connected = jack_port_get_all_connections(jack.Client(), found)) {
    for (int i = 0; connected[i]; ++i) names.emplace_back(connected[i]);
    jack_free(connected);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Another JACK server, of another name, with no client of this process's
// (libjack serves the servers of one name in a process). Stopped with the test.
class ServerBeside {
 public:
  static constexpr const char* kName = "virello-test-beside";

  ServerBeside() {
    if (!ToolOnPath("jackd")) return;
    jackd_ = ChildProcess::Start({"jackd", "-n", kName, "--no-realtime", "-d", "dummy"});
    const auto until = Clock::now() + 10s;
    while (jackd_.Running() && !JackServerSocketOpen(kName) && Clock::now() < until) std::this_thread::sleep_for(20ms);
  }
  ~ServerBeside() {
    if (jackd_.Started()) jackd_.Stop(SIGTERM);
  }
  ServerBeside(const ServerBeside&) = delete;
  ServerBeside& operator=(const ServerBeside&) = delete;

  bool Running() { return jackd_.Running() && JackServerSocketOpen(kName); }

 private:
  ChildProcess jackd_;
};

class JackDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ToolOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
    VIRELLO_REQUIRE_SERVICE(xvfb_);
    VIRELLO_REQUIRE_SERVICE(jack_);
    ASSERT_TRUE(beside_.Running()) << "the other JACK server " << ServerBeside::kName << " did not come up";
  }

  CommandResult Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args, 10s, {xvfb_.Environment()});
  }

  void Start() {
    const std::vector<std::string> env{xvfb_.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY",
                                       jack_.Environment(),
                                       // No PulseAudio or PipeWire: a socket that is not there.
                                       "PULSE_SERVER=unix:" + (home_.Path() / "no-sound-server").string(),
                                       "QT_LOGGING_RULES=virello.sound=true"};
    program_ = ChildProcess::Start({VIRELLO_BINARY}, ProgramOptions(home_.Path(), env));
    ASSERT_TRUE(program_.Started()) << program_.Error();
  }

  // The main window once it shows, within `timeout`; "" otherwise.
  std::string AwaitWindow(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    // Asked again and again: "search --sync" gives up when a window of the
    // toolkit's own vanishes while it reads the names.
    while (Clock::now() < until) {
      const std::vector<std::string> windows = Lines(Xdotool({"search", "--onlyvisible", "--name", kMainTitle}).output);
      if (!windows.empty()) return windows.front();
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

  // The synthesiser's ports once both are wired to the playback, within `timeout`.
  bool AwaitWiredPorts(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (!Connections(jack_, "Virello:left").empty() && !Connections(jack_, "Virello:right").empty()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void Key(const std::string& window, const char* action) {
    Xdotool({"windowfocus", "--sync", window});
    EXPECT_TRUE(Xdotool({action, "c"}).Ok()) << action;
  }

  std::optional<int> Escape(const std::string& window) {
    Xdotool({"windowfocus", "--sync", window});
    EXPECT_TRUE(Xdotool({"key", "Escape"}).Ok());
    return program_.Wait(5s);
  }

  std::string Log() const { return ProgramLog(home_.Path()); }

  PrivateXvfb xvfb_;
  ServerBeside beside_;  // none of the program's business
  PrivateJack jack_;
  TempDir home_{"virello-home"};
  ChildProcess program_;
};

TEST_F(JackDesktop, AStoppedServerHoldsNeitherTheWindowNorTheExit) {
  jack_.Freeze();
  const auto start = Clock::now();
  Start();
  const std::string window = AwaitWindow(3s);
  ASSERT_FALSE(window.empty()) << "no window within 3 s beside the stopped JACK server\n" << Log();
  std::cout << "[ measured ] the window came " << Ms(Clock::now() - start) << " ms after the start\n";
  // No box either: the synthesiser goes on trying the server behind the window.
  EXPECT_TRUE(Lines(Xdotool({"search", "--onlyvisible", "--name", "^Virello$"}).output).empty()) << "a message box came";

  const std::optional<int> status = Escape(window);
  ASSERT_TRUE(status) << "the program still runs 5 s after Escape\n" << Log();
  EXPECT_EQ(*status, 0);
}

TEST_F(JackDesktop, AServerStartedAgainGetsTheSynthesiserBackAndAKeySounds) {
  Start();
  const std::string window = AwaitWindow(10s);
  ASSERT_FALSE(window.empty()) << "no window\n" << Log();
  ASSERT_TRUE(AwaitWiredPorts(10s)) << "the synthesiser's ports never reached the playback\n" << Log();
  const std::vector<std::string> left = Connections(jack_, "Virello:left");
  const std::vector<std::string> right = Connections(jack_, "Virello:right");

  // A key held across the restart: nothing of it may sound once the server is back.
  Key(window, "keydown");
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(jack_.Restart(1s)) << jack_.Problem();
  const auto back = Clock::now();
  ASSERT_TRUE(AwaitWiredPorts(2s)) << "the synthesiser's ports were not wired to the playback 2 s after the "
                                      "server's return\n"
                                   << Log();
  std::cout << "[ measured ] the synthesiser's ports were wired to the playback again " << Ms(Clock::now() - back)
            << " ms after the server's return\n";
  EXPECT_EQ(Connections(jack_, "Virello:left"), left);
  EXPECT_EQ(Connections(jack_, "Virello:right"), right);
  // The test's own client listens to what goes to the playback.
  ASSERT_TRUE(jack_.ConnectAudioFrom("Virello:left"));
  const std::vector<float> held = jack_.Record(300ms);
  EXPECT_FALSE(FindSound(held)) << "the note held across the restart sounded after it";
  Key(window, "keyup");

  const auto pressed = Clock::now();
  Key(window, "keydown");
  const std::vector<float> heard = jack_.Record(400ms);
  Key(window, "keyup");
  const std::optional<SoundSpan> sound = FindSound(heard);
  ASSERT_TRUE(sound) << "the key was not heard after the server's return\n" << Log();
  const double first_sound_ms =
      Ms(pressed - back) + 1000.0 * static_cast<double>(sound->begin) / jack_.SampleRate();
  std::cout << "[ measured ] the key, pressed once the held note had been listened for (300 ms), sounded "
            << first_sound_ms << " ms after the server's return\n";
  EXPECT_LT(first_sound_ms, 2000.0) << "no sound within 2 s of the server's return";

  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "the JACK server went away"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "the JACK server is back"), 1u) << log;
  const std::optional<int> status = Escape(window);
  ASSERT_TRUE(status) << "the program still runs 5 s after Escape\n" << Log();
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace virello::testing
