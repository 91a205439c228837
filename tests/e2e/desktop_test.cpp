// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a real X server while the machine is busy, its MIDI going
// to the capture client of a private JACK server, chosen in "MIDI-Out" with the
// keyboard as a user would: what a held key and a menu opened during a scale
// send, message by message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "services.h"
#include "stall_watch.h"
#include "window_pinger.h"

namespace virello::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = PrivateJack::Bytes;

// The main window's client area under its menu bar.
constexpr int kClientHeight = 268;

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

  // Clicks the middle of the control at `place` in the client area (the
  // layout's places, under the menu bar).
  void ClickAt(int left, int top, int width, int height) {
    int window_height = 0;
    for (const std::string& line : Lines(Xdotool({"getwindowgeometry", "--shell", window_}).output)) {
      if (line.rfind("HEIGHT=", 0) == 0) window_height = std::stoi(line.substr(7));
    }
    const int menu_bar = window_height - kClientHeight;
    ASSERT_GT(menu_bar, 0) << "no menu bar above the client area";
    ASSERT_TRUE(Xdotool({"mousemove", "--window", window_, std::to_string(left + width / 2),
                         std::to_string(menu_bar + top + height / 2), "click", "1"})
                    .Ok());
  }

  bool ProgramRuns() { return virello_.Running(); }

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
// pump and holds the scale there, silent, until the menus let the keyboard go;
// the scale then goes on with its next note.
TEST_F(DesktopTest, AMenuOpenedDuringAScaleSuspendsItUntilItCloses) {
  std::vector<Bytes> expected;
  for (int note : {60, 62, 64, 65, 67, 69, 71, 72}) {
    expected.push_back({0x90, static_cast<unsigned char>(note), 127});
    expected.push_back({0x90, static_cast<unsigned char>(note), 0});
  }
  const auto take = [&]() -> TakeVerdict {
    // "&Intonazione" > "intona scale MAGGIORI" > its first scale, DO major.
    if (!Xdotool({"key", "--delay", "150", "alt+i", "Down", "Down", "Right", "Return"}).Ok()) {
      return ::testing::AssertionFailure() << "xdotool could not choose the scale";
    }
    if (jack_.AwaitMessages(1, 5s).size() != 1) {
      return {::testing::AssertionFailure() << "the scale did not begin", FrameSpan{}};
    }
    std::this_thread::sleep_for(1500ms);  // into its second note
    const auto pressed = std::chrono::steady_clock::now();
    if (!Xdotool({"key", "alt+s"}).Ok()) return ::testing::AssertionFailure() << "xdotool could not press Alt+S";
    std::size_t windows = 0;
    while (std::chrono::steady_clock::now() - pressed < 5s) {
      windows = Lines(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(virello_.Pid())}).output).size();
      if (windows > 1) break;
      std::this_thread::sleep_for(20ms);
    }
    const double opened_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
    if (windows <= 1) return ::testing::AssertionFailure() << "no menu opened";
    // What went out before the menu opened reaches the capture a cycle or two
    // of the server later (5 ms each); nothing more comes while the menu holds.
    std::this_thread::sleep_for(50ms);
    const std::size_t at_open = jack_.Messages().size();
    std::this_thread::sleep_for(2s);
    const std::vector<Bytes> later = jack_.Messages();
    const std::vector<Bytes> while_open(later.begin() + static_cast<long>(at_open), later.end());
    // Escape closes the menu and leaves the menu bar in keyboard mode, which
    // still holds the scale; a second Escape gives the keyboard back to the window.
    if (!Xdotool({"key", "--delay", "150", "Escape", "Escape"}).Ok()) {
      return ::testing::AssertionFailure() << "xdotool could not press Escape";
    }
    const TakeVerdict compared = CompareMessages(jack_.AwaitEvents(expected.size(), 10s), expected);
    const std::vector<Bytes> all = jack_.Messages();
    std::cout << "[ measured ] the menu opened " << opened_ms << " ms after Alt+S, with " << at_open
              << " messages sent; while it stayed open 2 s:" << Describe(while_open) << " (" << while_open.size()
              << " messages)\n";
    std::string faults;
    if (!while_open.empty()) faults += "the scale went on under the menu; ";
    if (at_open % 2 != 0) faults += "the menu opened while a note of the scale sounded; ";
    // Only a message lost or late is what a missed cycle explains.
    if (!faults.empty()) return ::testing::AssertionFailure() << faults;
    if (!compared.verdict) return {::testing::AssertionFailure() << "the port received" << Describe(all), compared.wrong};
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(RetakeOnXRuns(jack_, "the scale was played under a menu", take));
}

// A desktop's close (the title bar's close button: WM_DELETE_WINDOW) in the
// middle of a scale ends the program, with status 0, and leaves no note
// sounding on the port.
TEST_F(DesktopTest, ADesktopsCloseDuringAScaleEndsTheProgramWithNoNoteSounding) {
  WindowPinger desktop(xvfb_.Display(), static_cast<std::uint32_t>(std::stoul(window_)));
  ASSERT_TRUE(desktop.Ok()) << "the X server could not be reached";
  // "&Intonazione" > "intona scale MAGGIORI" > its first scale, DO major.
  ASSERT_TRUE(Xdotool({"key", "--delay", "150", "alt+i", "Down", "Down", "Right", "Return"}).Ok());
  ASSERT_EQ(jack_.AwaitMessages(1, 5s).size(), 1u) << "the scale did not begin";
  std::this_thread::sleep_for(1500ms);  // into its second note
  const auto asked = std::chrono::steady_clock::now();
  desktop.AskToClose();
  const std::optional<int> status = virello_.Wait(20s);
  ASSERT_TRUE(status.has_value()) << "the program did not end within 20 s of the close\n" << Log();
  const double ended_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(*status, 0);
  std::this_thread::sleep_for(100ms);  // the server's last cycles
  const std::vector<Bytes> messages = jack_.Messages();
  std::cout << "[ measured ] the program ended " << ended_ms << " ms after the close, having sent"
            << Describe(messages) << "\n";
  std::map<int, int> sounding;
  for (const Bytes& message : messages) {
    if (message.size() == 3 && (message[0] & 0xF0) == 0x90) sounding[message[1]] += message[2] > 0 ? 1 : -1;
    if (message.size() == 3 && (message[0] & 0xF0) == 0x80) sounding[message[1]] -= 1;
  }
  for (const auto& [note, count] : sounding) EXPECT_EQ(count, 0) << "note " << note << " left sounding";
}

// The window lives while the program plays: a window manager's pings are
// answered within 100 ms during each kind of playback, the drill's opening LA
// included, while the playback's notes keep their order.
TEST_F(DesktopTest, TheWindowAnswersPingsWhileThePlaybacksPlay) {
  WindowPinger pinger(xvfb_.Display(), static_cast<std::uint32_t>(std::stoul(window_)));
  ASSERT_TRUE(pinger.Ok()) << "the X server could not be reached";
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // xdotool's; none: the "Avvia esercizio" button
    std::size_t messages;           // sent by the end of the playback
    std::chrono::milliseconds tail;  // from the last message to the end
  };
  const Case cases[] = {
      {"the reference LA", {"alt+i", "Return"}, 2, 0ms},
      {"the DO major scale", {"alt+i", "Down", "Down", "Right", "Return"}, 16, 0ms},
      // The answer shows 3 s after the arpeggio's last note.
      {"a key question", {"alt+t", "Return"}, 10, 3000ms},
      {"a drill's opening LA", {}, 2, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The host of this virtual machine may take its CPUs away for a moment,
    // and then no window answers; a window frozen by its waits misses
    // seconds, every time. A take is played again only when the machine was
    // seen to stall as long as the slowest answer came late.
    WindowPinger::Answers answers;
    for (int take = 1; take <= 2; ++take) {
      StallWatch watch;
      jack_.ClearEvents();
      pinger.Take();
      if (c.keys.empty()) {
        ClickAt(328, 14, 90, 26);  // "Avvia esercizio"
      } else {
        std::vector<std::string> args = {"key", "--delay", "150"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        ASSERT_TRUE(Xdotool(args).Ok());
      }
      const std::vector<Bytes> sent = jack_.AwaitMessages(c.messages, 20s);
      std::this_thread::sleep_for(c.tail);
      answers = pinger.Take();
      if (c.keys.empty()) ClickAt(328, 47, 90, 26);  // "Ferma esercizio"
      ASSERT_EQ(sent.size(), c.messages) << "the playback did not end as it should: " << Hex(sent) << "\n" << Log();
      std::this_thread::sleep_for(300ms);  // the window back at rest
      std::cout << "[ measured ] during " << c.what << " " << answers.sent << " pings, the longest answered in "
                << answers.longest_ms << " ms, " << answers.unanswered << " unanswered\n";
      if (answers.longest_ms <= 100) break;
      const std::vector<StallWatch::Stall> stalls = watch.Stalls();
      const auto longest = std::max_element(stalls.begin(), stalls.end(),
                                            [](const auto& a, const auto& b) { return a.length < b.length; });
      if (longest == stalls.end() || longest->length.count() / 1000.0 < answers.longest_ms - 100) break;
      std::cout << "[ stalled  ] the machine stalled for " << longest->length.count() / 1000.0
                << " ms meanwhile: taking it again\n";
    }
    EXPECT_GT(answers.sent, 10u);
    EXPECT_LE(answers.longest_ms, 100) << answers.unanswered << " pings unanswered";
  }
}

// Escape closes a drop-down and leaves the menu bar holding the keyboard, as
// the desktop does: there a note key sounds nothing and Escape only leaves the
// menu bar; then the keys are the window's again, and Escape ends the program.
TEST_F(DesktopTest, EscapeLeavesTheMenusBeforeItEndsTheProgram) {
  ASSERT_TRUE(Xdotool({"key", "--delay", "200", "alt+s", "Escape"}).Ok());
  ASSERT_TRUE(Xdotool({"key", "--delay", "200", "c", "comma"}).Ok());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Hex(jack_.Messages()), "nothing") << "a note key played while the menu bar held the keyboard";
  EXPECT_TRUE(ProgramRuns()) << "the second Escape ended the program";

  ASSERT_TRUE(Xdotool({"key", "Escape"}).Ok());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(ProgramRuns()) << "the Escape that left the menu bar ended the program";
  ASSERT_TRUE(Xdotool({"key", "--delay", "100", "v"}).Ok());
  EXPECT_EQ(jack_.AwaitMessages(2, 5s), (std::vector<Bytes>{{0x90, 62, 100}, {0x90, 62, 0}}))
      << "the keys did not come back to the window";

  ASSERT_TRUE(Xdotool({"key", "Escape"}).Ok());
  const std::optional<int> status = virello_.Wait(5s);
  ASSERT_TRUE(status) << "the program still runs 5 s after the third Escape";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace virello::testing
