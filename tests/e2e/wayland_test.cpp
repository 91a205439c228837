// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as a native Wayland client, as on GNOME's and KDE's default
// sessions: the virello binary under a private headless sway, its keys typed
// on a virtual keyboard (wtype), its MIDI going to the capture client of a
// private JACK server, its built-in synthesiser playing through a private
// PipeWire. On Wayland the toolkit makes a held key's repeats itself, after the
// compositor's repeat delay, and the compositor, not the program, places the
// window.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SystemMidi.h"
#include "e2e_support.h"
#include "services.h"

namespace virello::testing {
namespace {

using Bytes = PrivateJack::Bytes;

// How long a key path waits for a menu to open (wtype's -s, in milliseconds).
constexpr const char* kMenuOpens = "800";

// The compositor's window of the program, found by its app_id in sway's tree;
// a null object when it has none.
QJsonObject FindWindow(const QJsonObject& node, const QString& app_id) {
  if (node[QStringLiteral("app_id")].toString() == app_id) return node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    for (const QJsonValue& child : node[QLatin1String(children)].toArray()) {
      const QJsonObject found = FindWindow(child.toObject(), app_id);
      if (!found.isEmpty()) return found;
    }
  }
  return {};
}

class WaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so";
    if (!QFileInfo::exists(plugin)) {
      GTEST_SKIP() << "Qt's Wayland platform is not installed (Debian package qt6-wayland): " << plugin.toStdString();
    }
    VIRELLO_REQUIRE_SERVICE(sway_);
    VIRELLO_REQUIRE_SERVICE(jack_);
    VIRELLO_REQUIRE_SERVICE(pipewire_);

    std::vector<std::string> env = pipewire_.ClientEnvironment();
    const std::vector<std::string> wayland = sway_.ClientEnvironment();
    env.insert(env.end(), wayland.begin(), wayland.end());
    env.push_back(jack_.Environment());
    virello_ = ChildProcess::Start({VIRELLO_BINARY}, ProgramOptions(home_.Path(), env));
    ASSERT_TRUE(virello_.Started()) << virello_.Error();

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((window_ = Window()).isEmpty() && virello_.Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(window_.isEmpty()) << "no window of app_id \"virello\" in sway's tree within 30 s\n"
                                    << ProgramLog(home_.Path());
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cout << "virello's output:\n" << ProgramLog(home_.Path()) << "\nsway's windows:\n"
                << sway_.Swaymsg({"-t", "get_tree"}).output << "\nthe JACK server's log:\n" << jack_.Log() << "\n";
    }
    virello_.Stop();
  }

  QJsonObject Window() const {
    const CommandResult tree = sway_.Swaymsg({"-t", "get_tree"});
    return FindWindow(QJsonDocument::fromJson(QByteArray::fromStdString(tree.output)).object(),
                      QStringLiteral("virello"));
  }

  // The place of the JACK capture's port in "MIDI-Out", as the program lists
  // the devices: the same system, listed the same way.
  std::optional<std::size_t> CaptureItem() const {
    const ScopedEnv env({jack_.Environment()});
    SystemMidiDevices devices;
    const std::vector<std::string> names = devices.DeviceNames();
    const auto found = std::find(names.begin(), names.end(), jack_.MidiPort());
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
  }

  PrivateSway sway_;
  PrivateJack jack_;
  PrivatePulse pipewire_{SoundServer::kPipeWire};
  TempDir home_{"virello-home"};
  ChildProcess virello_;
  QJsonObject window_;
};

TEST_F(WaylandTest, TheProgramPlaysAsANativeClient) {
  // The window maps with its title, as a Wayland window (not through X).
  EXPECT_EQ(window_[QStringLiteral("name")].toString().toStdString(), "V I R E L L O");
  EXPECT_EQ(window_[QStringLiteral("shell")].toString().toStdString(), "xdg_shell");
  const QJsonObject rect = window_[QStringLiteral("rect")].toObject();
  std::cout << "[ seen     ] window at " << rect[QStringLiteral("x")].toInt() << "," << rect[QStringLiteral("y")].toInt()
            << ", " << rect[QStringLiteral("width")].toInt() << " x " << rect[QStringLiteral("height")].toInt()
            << ", focused " << window_[QStringLiteral("focused")].toBool() << "\n";
  EXPECT_TRUE(window_[QStringLiteral("focused")].toBool()) << "the keys would go elsewhere";

  // "&MIDI" > "MIDI-Out" > the capture's port, in one path of keys.
  const std::optional<std::size_t> capture = CaptureItem();
  ASSERT_TRUE(capture) << jack_.MidiPort() << " is not among the system's MIDI devices";
  // Each menu is given time to open, as a user waits to see it, also on a busy machine.
  std::vector<std::string> path{"-M", "alt", "-k", "m", "-m", "alt", "-s", kMenuOpens, "-k", "Right", "-s", kMenuOpens};
  for (std::size_t i = 0; i < *capture; ++i) path.insert(path.end(), {"-k", "Down", "-s", "50"});
  path.insert(path.end(), {"-k", "Return"});
  ASSERT_TRUE(sway_.Type(path).Ok());
  // The item runs when Return is pressed, and the menu leaves the screen once
  // the port is open: a key pressed before that goes to the closing menu.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!jack_.MidiInConnected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(jack_.MidiInConnected()) << "choosing " << jack_.MidiPort() << " in \"MIDI-Out\" connected nothing to it";
  std::this_thread::sleep_for(300ms);

  // "c" held three seconds, far past the compositor's repeat delay: the
  // toolkit repeats it some 75 times, and the port receives one note.
  constexpr auto kHeld = 3000ms;
  static_assert(kHeld > 5 * PrivateSway::kRepeatDelay);
  const auto hold_c = [&]() -> TakeVerdict {
    if (!sway_.Type({"-P", "c", "-s", std::to_string(kHeld.count()), "-p", "c"}).Ok()) {
      return ::testing::AssertionFailure() << "wtype could not hold \"c\"";
    }
    jack_.AwaitEvents(2, 2s);
    std::this_thread::sleep_for(300ms);  // anything more that came
    TakeVerdict compared = CompareMessages(jack_.Events(), {{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x00}});
    if (!compared.verdict) compared.verdict << " for \"c\" held " << kHeld.count() << " ms";
    return compared;
  };
  ASSERT_TRUE(RetakeOnXRuns(jack_, "\"c\" was held", hold_c));
  const std::vector<PrivateJack::MidiEvent> events = jack_.Events();
  const double held_ms = static_cast<double>(events[1].frame - events[0].frame) * 1000.0 / jack_.SampleRate();
  std::cout << "[ seen     ] \"c\" held " << kHeld.count() << " ms: one note-on, one note-off " << held_ms
            << " ms later\n";
  EXPECT_NEAR(held_ms, static_cast<double>(kHeld.count()), 250.0) << "the note did not sound while the key was held";

  // A menu opens and takes its access keys: "&Souni" > "&Archi" sends its
  // program change.
  jack_.ClearEvents();
  ASSERT_TRUE(sway_.Type({"-M", "alt", "-k", "s", "-m", "alt", "-s", kMenuOpens, "-k", "a"}).Ok());
  EXPECT_EQ(jack_.AwaitMessages(1), (std::vector<Bytes>{{0xC0, 0x31}})) << "no instrument was chosen from \"&Souni\"";

  // Escape ends the program, with status 0.
  ASSERT_TRUE(sway_.Type({"-k", "Escape"}).Ok());
  const std::optional<int> status = virello_.Wait(5s);
  ASSERT_TRUE(status) << "the program still runs 5 s after Escape";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(Window().isEmpty()) << "the window is still mapped";
}

}  // namespace
}  // namespace virello::testing
