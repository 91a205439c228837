// SPDX-License-Identifier: GPL-3.0-or-later
// How alive the main window stays while the program plays: the real program on
// a private X server (no window manager), its sound going to a private
// PulseAudio daemon's null sink, pinged as a window manager pings it (an X
// client message _NET_WM_PING every 50 ms, which the toolkit answers from its
// event loop). Each kind of playback is started with the keys or the mouse as
// a user would, and the longest wait for an answer during it is printed, with
// the pings left unanswered. Prints one table; asserts nothing.
//
//   ping_bench [--runs N] [--binary PATH]
//
// Rows: idle (3 s with nothing playing), the reference LA ("intona LA (uomo)",
// 3 s), the DO major scale (8 s), a key question ("riconosci: TONALITA'
// (maggiori)", 11 s) and a drill's opening LA ("Avvia esercizio", 2 s).
// --binary measures another build of the program, an older one for instance.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "services.h"
#include "window_pinger.h"

using namespace std::chrono_literals;
using virello::testing::ChildProcess;
using virello::testing::Lines;
using virello::testing::PrivatePulse;
using virello::testing::PrivateXvfb;
using virello::testing::RunCommand;
using virello::testing::TempDir;
using virello::testing::WindowPinger;

namespace {

// The main window's client area under its menu bar.
constexpr int kClientHeight = 268;

struct Playback {
  const char* name;
  std::vector<std::string> keys;  // xdotool's; "click" for the start button
  std::chrono::milliseconds length;
};

struct Row {
  double longest_ms = 0;
  std::size_t sent = 0;
  std::size_t unanswered = 0;
};

class Desktop {
 public:
  explicit Desktop(const PrivateXvfb& xvfb) : xvfb_(xvfb) {}

  bool Xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args, 20s, {xvfb_.Environment()}).Ok();
  }

  std::string AwaitWindow(std::chrono::seconds timeout) const {
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
      const std::vector<std::string> windows =
          Lines(RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^V I R E L L O$"}, 10s,
                           {xvfb_.Environment()})
                    .output);
      if (windows.size() == 1) return windows.front();
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // Clicks the middle of a control of the client area, at its layout's place.
  bool Click(const std::string& window, int left, int top, int width, int height) const {
    int window_height = 0;
    for (const std::string& line :
         Lines(RunCommand({"xdotool", "getwindowgeometry", "--shell", window}, 10s, {xvfb_.Environment()}).output)) {
      if (line.rfind("HEIGHT=", 0) == 0) window_height = std::stoi(line.substr(7));
    }
    return Xdotool({"mousemove", "--window", window, std::to_string(left + width / 2),
                    std::to_string(window_height - kClientHeight + top + height / 2), "click", "1"});
  }

 private:
  const PrivateXvfb& xvfb_;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string binary = VIRELLO_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--binary" && i + 1 < argc) {
      binary = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--binary PATH]\n", argv[0]);
      return 2;
    }
  }
  if (!virello::testing::ToolOnPath("xdotool")) {
    std::fprintf(stderr, "ping_bench: xdotool is not installed (Debian package xdotool)\n");
    return 1;
  }
  PrivateXvfb xvfb;
  PrivatePulse pulse;
  for (const virello::testing::Service* service : {static_cast<const virello::testing::Service*>(&xvfb),
                                                   static_cast<const virello::testing::Service*>(&pulse)}) {
    if (!service->Running()) {
      std::fprintf(stderr, "ping_bench: %s\n", service->Problem().c_str());
      return 1;
    }
  }
  const Desktop desktop(xvfb);
  const std::vector<Playback> playbacks = {
      {"idle", {}, 3000ms},
      {"reference LA", {"alt+i", "Return"}, 3000ms},
      {"DO major scale", {"alt+i", "Down", "Down", "Right", "Return"}, 8000ms},
      {"key question", {"alt+t", "Return"}, 11000ms},
      {"drill's opening LA", {"click"}, 2000ms},
  };
  std::vector<Row> rows(playbacks.size());

  for (int run = 0; run < runs; ++run) {
    TempDir home("virello-ping-bench");
    std::vector<std::string> env = pulse.ClientEnvironment();
    env.insert(env.end(), {xvfb.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY"});
    ChildProcess virello = ChildProcess::Start({binary}, virello::testing::ProgramOptions(home.Path(), env));
    const std::string window = desktop.AwaitWindow(30s);
    if (window.empty()) {
      std::fprintf(stderr, "ping_bench: the main window was not mapped within 30 s\n%s\n",
                   virello::testing::ProgramLog(home.Path()).c_str());
      return 1;
    }
    desktop.Xdotool({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(1s);  // settled
    WindowPinger pinger(xvfb.Display(), static_cast<std::uint32_t>(std::stoul(window)));
    if (!pinger.Ok()) {
      std::fprintf(stderr, "ping_bench: the X server could not be reached\n");
      return 1;
    }
    for (std::size_t p = 0; p < playbacks.size(); ++p) {
      const Playback& playback = playbacks[p];
      pinger.Take();
      if (playback.keys == std::vector<std::string>{"click"}) {
        desktop.Click(window, 328, 14, 90, 26);  // "Avvia esercizio"
      } else if (!playback.keys.empty()) {
        std::vector<std::string> args = {"key", "--delay", "150"};
        args.insert(args.end(), playback.keys.begin(), playback.keys.end());
        desktop.Xdotool(args);
      }
      std::this_thread::sleep_for(playback.length + 300ms);
      const WindowPinger::Answers answers = pinger.Take();
      if (playback.keys == std::vector<std::string>{"click"}) {
        desktop.Click(window, 328, 47, 90, 26);  // "Ferma esercizio"
        std::this_thread::sleep_for(500ms);
      }
      rows[p].longest_ms = std::max(rows[p].longest_ms, answers.longest_ms);
      rows[p].sent += answers.sent;
      rows[p].unanswered += answers.unanswered;
    }
    virello.Stop();
  }

  std::printf("The longest answer to a _NET_WM_PING sent every 50 ms, over %d runs of %s\n", runs, binary.c_str());
  std::printf("%-20s %12s %8s %12s\n", "playback", "longest ms", "pings", "unanswered");
  for (std::size_t p = 0; p < playbacks.size(); ++p) {
    std::printf("%-20s %12.1f %8zu %12zu\n", playbacks[p].name, rows[p].longest_ms, rows[p].sent,
                rows[p].unanswered);
  }
  return 0;
}
