// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a real X server while the machine is busy, its MIDI going
// to the capture client of a private JACK server, chosen in "MIDI-Out" with the
// keyboard as a user would: what a held key and a menu opened during a scale
// send, message by message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "services.h"

namespace virello::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = PrivateJack::Bytes;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ToolOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
    VIRELLO_REQUIRE_SERVICE(xvfb_);
    VIRELLO_REQUIRE_SERVICE(jack_);

    const ChildProcess::Options options = ProgramOptions(
        home_.Path(), {xvfb_.Environment(), jack_.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY",
                       // No PulseAudio here: the built-in synthesiser plays through JACK.
                       "PULSE_SERVER=unix:" + (home_.Path() / "no-pulse").string()});
    virello_ = ChildProcess::Start({VIRELLO_BINARY}, options);
    ASSERT_TRUE(virello_.Started()) << virello_.Error();
    window_ = AwaitMainWindow(xvfb_);
    ASSERT_FALSE(window_.empty()) << "the main window was not mapped within 30 s\n" << Log();
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window_}).Ok());
    // "&MIDI" > "MIDI-Out" > its last item (Up wraps round to it): the capture
    // client's port, for the built-in synthesiser comes first, JACK's ports last.
    ASSERT_TRUE(Xdotool({"key", "--delay", "150", "alt+m", "Right", "Up", "Return"}).Ok());
    jack_.AwaitEvents(1, 1s);
    jack_.ClearEvents();
    // A key on the new port proves it is the one chosen.
    ASSERT_TRUE(Xdotool({"key", "--delay", "100", "v"}).Ok());
    ASSERT_EQ(jack_.AwaitMessages(2, 5s), (std::vector<Bytes>{{0x90, 62, 100}, {0x90, 62, 0}}))
        << "the capture's port was not chosen in \"MIDI-Out\"\n" << Log();
    jack_.ClearEvents();
  }

  void TearDown() override {
    if (HasFailure()) std::cout << "virello's output:\n" << Log() << "\n";
    load_.clear();
    virello_.Stop();
  }

  CommandResult Xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args, 10s, {xvfb_.Environment()});
  }

  // Both cores kept busy, as by a build or a browser.
  void LoadTheCores() {
    for (int i = 0; i < 2; ++i) load_.push_back(ChildProcess::Start({"sh", "-c", "while :; do :; done"}));
  }

  std::string Log() const { return ProgramLog(home_.Path()); }

  static std::string Describe(const std::vector<Bytes>& messages) {
    std::ostringstream out;
    for (const Bytes& m : messages) {
      out << " [";
      for (unsigned char b : m) out << ' ' << static_cast<int>(b);
      out << " ]";
    }
    return out.str();
  }

  PrivateXvfb xvfb_;
  PrivateJack jack_;
  TempDir home_{"virello-home"};
  ChildProcess virello_;
  std::vector<ChildProcess> load_;
  std::string window_;
};

// The X server repeats a held key after about 660 ms, 25 times a second.
TEST_F(DesktopTest, AKeyHeldOnABusyMachineIsOneNote) {
  LoadTheCores();
  ASSERT_TRUE(Xdotool({"keydown", "c"}).Ok());
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(Xdotool({"keyup", "c"}).Ok());
  jack_.AwaitMessages(3, 2s);  // and whatever else comes
  const std::vector<Bytes> messages = jack_.Messages();
  std::cout << "[ measured ] \"c\" held 3 s with both cores busy sent" << Describe(messages) << "\n";
  EXPECT_EQ(messages, (std::vector<Bytes>{{0x90, 60, 100}, {0x90, 60, 0}}));
}

// Alt+S two notes into the DO major scale: the menu opens at the next step's
// pump and holds the scale there, silent, until Escape closes it; the scale
// then goes on with its next note.
TEST_F(DesktopTest, AMenuOpenedDuringAScaleSuspendsItUntilItCloses) {
  // "&Intonazione" > "intona scale MAGGIORI" > its first scale, DO major.
  ASSERT_TRUE(Xdotool({"key", "--delay", "150", "alt+i", "Down", "Down", "Right", "Return"}).Ok());
  ASSERT_EQ(jack_.AwaitMessages(1, 5s).size(), 1u) << "the scale did not begin";
  std::this_thread::sleep_for(1500ms);  // into its second note
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(Xdotool({"key", "alt+s"}).Ok());
  std::size_t windows = 0;
  while (std::chrono::steady_clock::now() - pressed < 5s) {
    windows = Lines(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(virello_.Pid())}).output).size();
    if (windows > 1) break;
    std::this_thread::sleep_for(20ms);
  }
  const double opened_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
  ASSERT_GT(windows, 1u) << "no menu opened";
  const std::size_t at_open = jack_.Messages().size();
  std::this_thread::sleep_for(2s);
  const std::vector<Bytes> later = jack_.Messages();
  const std::vector<Bytes> while_open(later.begin() + static_cast<long>(at_open), later.end());
  ASSERT_TRUE(Xdotool({"key", "Escape"}).Ok());
  const std::vector<Bytes> all = jack_.AwaitMessages(16, 10s);
  std::cout << "[ measured ] the menu opened " << opened_ms << " ms after Alt+S, with " << at_open
            << " messages sent; while it stayed open 2 s:" << Describe(while_open) << " (" << while_open.size()
            << " messages)\n";
  EXPECT_TRUE(while_open.empty());
  EXPECT_EQ(at_open % 2, 0u) << "the menu opened while a note of the scale sounded";
  std::vector<Bytes> expected;
  for (int note : {60, 62, 64, 65, 67, 69, 71, 72}) {
    expected.push_back({0x90, static_cast<unsigned char>(note), 127});
    expected.push_back({0x90, static_cast<unsigned char>(note), 0});
  }
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace virello::testing
