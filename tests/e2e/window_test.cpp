// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as a user meets it: the virello binary on a private X server
// without a window manager, its sound going to a private PulseAudio daemon.
// Keys and clicks go through the X server (xdotool), what sounds is recorded
// from the daemon's sink, and screenshots of the main window, an open menu and
// the About window are left in the build tree's artefacts folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRect>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "e2e_support.h"
#include "pitch.h"
#include "room.h"
#include "screen_reader.h"
#include "services.h"

namespace virello::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "^V I R E L L O$";
constexpr double kRate = PrivatePulse::kRate;
// The main window's client area under its menu bar, and the "?" button in it.
constexpr int kClientHeight = 268;
const QRect kAboutButton(328, 79, 90, 26);

class VirelloWindowTest : public ::testing::Test {
 protected:
  explicit VirelloWindowTest(SoundServer server = SoundServer::kPulseAudio, QSize screen = {1024, 768})
      : xvfb_(screen.width(), screen.height()), pulse_(server) {}

  void SetUp() override {
    if (!ToolOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool): cannot drive real windows";
    if (!ToolOnPath("xwd")) GTEST_SKIP() << "xwd is not installed (Debian package x11-apps): cannot take screenshots";
    VIRELLO_REQUIRE_SERVICE(xvfb_);
    VIRELLO_REQUIRE_SERVICE(pulse_);

    std::vector<std::string> env = pulse_.ClientEnvironment();
    env.insert(env.end(), {xvfb_.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY"});
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    const ChildProcess::Options options = ProgramOptions(home_.Path(), env);
    virello_ = ChildProcess::Start({VIRELLO_BINARY}, options);
    ASSERT_TRUE(virello_.Started()) << virello_.Error();

    // Asked again and again rather than with "search --sync": xdotool gives up
    // when a window vanishes while it reads the names, and the toolkit makes
    // and drops windows of its own at start-up.
    const std::vector<std::string> windows = AwaitTitledWindows(1, 30s);
    ASSERT_EQ(windows.size(), 1u) << "no window titled \"V I R E L L O\" was mapped within 30 s\n" << Log();
    window_ = windows.front();
  }

  void TearDown() override {
    if (HasFailure()) std::cout << "virello's output:\n" << Log() << "\n";
    virello_.Stop();
  }

  CommandResult Xdotool(std::vector<std::string> args, std::chrono::milliseconds timeout = 10s) const {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args, timeout, {xvfb_.Environment()});
  }

  // The program's mapped windows titled "V I R E L L O".
  std::vector<std::string> TitledWindows() const {
    return Lines(Xdotool({"search", "--onlyvisible", "--name", kTitle}).output);
  }

  // Waits until `count` of them are mapped.
  std::vector<std::string> AwaitTitledWindows(std::size_t count, std::chrono::milliseconds timeout = 5s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> windows = TitledWindows();
    while (windows.size() != count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      windows = TitledWindows();
    }
    return windows;
  }

  // Every mapped window of the program, its menus' included.
  std::vector<std::string> ProgramWindows() const {
    return Lines(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(virello_.Pid())}).output);
  }

  std::string Focus() const {
    const std::vector<std::string> lines = Lines(Xdotool({"getwindowfocus"}).output);
    return lines.empty() ? "" : lines.front();
  }

  // A window's place on the screen.
  QRect Geometry(const std::string& window) const {
    int values[4] = {0, 0, 0, 0};
    const char* names[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (const std::string& line : Lines(Xdotool({"getwindowgeometry", "--shell", window}).output)) {
      for (int i = 0; i < 4; ++i) {
        if (line.rfind(names[i], 0) == 0) values[i] = std::stoi(line.substr(std::string(names[i]).size()));
      }
    }
    return QRect(values[0], values[1], values[2], values[3]);
  }

  // A window as the X server shows it now.
  QImage Screenshot(const std::string& window) const {
    return ImageFromXwd(RunCommand({"xwd", "-silent", "-id", window}, 10s, {xvfb_.Environment()}).output);
  }

  // Saves a screenshot among the test artefacts.
  void SaveArtefact(const QImage& image, const std::string& name) const {
    ASSERT_FALSE(image.isNull()) << name << ": the screenshot could not be taken";
    const fs::path path = ArtefactPath(name);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
    std::cout << "[ artefact ] " << path.string() << "\n";
  }

  // Waits until `window` has the X input focus, where the keys go; the toolkit
  // may give it to a window of its own for a moment at start-up.
  void ExpectFocused(const std::string& window, const char* which) const {
    std::string focus = Focus();
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         focus != window && std::chrono::steady_clock::now() < deadline; focus = Focus()) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(focus, window) << "the " << which << " does not have the keyboard focus";
  }
  void ExpectFocused() const { ExpectFocused(window_, "main window"); }

  // Escape ends the program with exit status 0.
  void EndWithEscape() {
    ExpectFocused();
    Xdotool({"key", "Escape"});
    const std::optional<int> status = virello_.Wait(5s);
    ASSERT_TRUE(status) << "the program still runs 5 s after Escape";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(TitledWindows().empty());
  }

  std::string Log() const { return ProgramLog(home_.Path()); }

  // What the program is started with besides the display and the sound server.
  std::vector<std::string> extra_env_;
  PrivateXvfb xvfb_;
  PrivatePulse pulse_;
  TempDir home_{"virello-home"};
  ChildProcess virello_;
  std::string window_;
};

TEST_F(VirelloWindowTest, TheMainWindowAppearsWithItsTitleAndEscapeEndsTheProgram) {
  EXPECT_EQ(Lines(Xdotool({"getwindowname", window_}).output), std::vector<std::string>{"V I R E L L O"});
  ExpectFocused();
  const QRect geometry = Geometry(window_);
  EXPECT_EQ(geometry.width(), 438);
  EXPECT_GT(geometry.height(), kClientHeight) << "the menu bar lies above the client area";
  const QImage shot = Screenshot(window_);
  EXPECT_EQ(shot.size(), geometry.size());
  EXPECT_GT(DistinctColours(shot), 20u) << "the window was not painted";
  SaveArtefact(shot, "main_window.png");
  EndWithEscape();
}

TEST_F(VirelloWindowTest, KeysTypedIntoTheWindowSoundTheirNotes) {
  ExpectFocused();
  struct Case {
    const char* key;  // X key name
    int note;
    const char* name;
  };
  for (const Case& c : {Case{"c", 60, "DO"}, Case{"comma", 69, "LA"}}) {
    SCOPED_TRACE(c.key);
    PulseRecorder recorder(pulse_);
    ASSERT_TRUE(recorder.Recording()) << recorder.Error();
    ASSERT_TRUE(Xdotool({"keydown", c.key}).Ok());
    std::this_thread::sleep_for(200ms);
    // The display shows the key's name while it is held.
    const QImage held = Screenshot(window_);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(Xdotool({"keyup", c.key}).Ok());
    std::this_thread::sleep_for(300ms);
    const std::vector<float> sound = recorder.Stop();
    SaveArtefact(held, std::string("main_window_key_") + c.name + ".png");

    const std::optional<SoundSpan> note = FindSound(sound);
    ASSERT_TRUE(note) << "the key sounded nothing";
    const double start = static_cast<double>(note->begin) / kRate;
    const double pitch = FundamentalFrequency(Stretch(sound, kRate, start + 0.08, start + 0.4), kRate);
    EXPECT_NEAR(CentsFrom(pitch, NoteFrequency(c.note)), 0, 15) << pitch << " Hz";
  }
  EndWithEscape();
}

TEST_F(VirelloWindowTest, AMenuAndTheAboutWindowOpenOnTheScreen) {
  const QRect main = Geometry(window_);
  const int menu_bar = main.height() - kClientHeight;

  // Alt+I opens "&Intonazione".
  ExpectFocused();
  ASSERT_TRUE(Xdotool({"key", "alt+i"}).Ok());
  std::vector<std::string> windows;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((windows = ProgramWindows()).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(windows.size(), 2u) << "no menu opened";
  const std::string menu = windows[0] == window_ ? windows[1] : windows[0];
  std::this_thread::sleep_for(300ms);  // painted
  // Xvfb keeps the pixels of a popup to itself (a dump of the screen shows it
  // black), so the picture is put together from the two windows' own dumps.
  const QRect popup = Geometry(menu);
  const QImage popup_shot = Screenshot(menu);
  EXPECT_EQ(popup_shot.size(), popup.size());
  EXPECT_GT(DistinctColours(popup_shot), 5u) << "the menu was not painted";
  const QRect shown = main.united(popup);
  QImage menu_shot(shown.size(), QImage::Format_RGB32);
  menu_shot.fill(Qt::black);
  {
    QPainter painter(&menu_shot);
    painter.drawImage(main.topLeft() - shown.topLeft(), Screenshot(window_));
    painter.drawImage(popup.topLeft() - shown.topLeft(), popup_shot);
  }
  SaveArtefact(menu_shot, "menu_intonazione.png");
  ASSERT_TRUE(Xdotool({"key", "Escape"}).Ok());
  for (auto until = std::chrono::steady_clock::now() + 5s;
       ProgramWindows().size() > 1 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(ProgramWindows().size(), 1u) << "Escape did not close the menu";

  // A click on the "?" button opens the About window.
  const QPoint button = kAboutButton.center() + QPoint(0, menu_bar);
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window_, std::to_string(button.x()), std::to_string(button.y()),
                       "click", "1"})
                  .Ok());
  windows = AwaitTitledWindows(2);
  ASSERT_EQ(windows.size(), 2u) << "the About window did not open";
  const std::string about = windows[0] == window_ ? windows[1] : windows[0];
  std::this_thread::sleep_for(300ms);
  const QImage about_shot = Screenshot(about);
  EXPECT_EQ(about_shot.size(), QSize(413, 438));
  EXPECT_GT(DistinctColours(about_shot), 20u) << "the About window was not painted";
  SaveArtefact(about_shot, "about_window.png");

  // It takes the keys while it is open, and Escape closes it.
  ExpectFocused(about, "About window");
  ASSERT_TRUE(Xdotool({"key", "Escape"}).Ok());
  EXPECT_EQ(AwaitTitledWindows(1), std::vector<std::string>{window_}) << "Escape did not close the About window";
  // The X server hands the focus back to the root window: without a window
  // manager nobody returns it to the main window, and the user clicks it.
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window_}).Ok());
  EndWithEscape();
}

// The Intonometro on each desktop sound server, the null sink's monitor as its microphone.
class IntonometroWindowTest : public VirelloWindowTest, public ::testing::WithParamInterface<SoundServer> {
 protected:
  IntonometroWindowTest() : VirelloWindowTest(GetParam()) {}

  void SetUp() override {
    if (!ToolOnPath("paplay")) GTEST_SKIP() << "paplay is not installed (Debian package pulseaudio-utils)";
    VirelloWindowTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // PipeWire never picks a monitor as the default source by itself.
    ASSERT_TRUE(pulse_.Pactl({"set-default-source", std::string(PrivatePulse::kSink) + ".monitor"}).Ok());
  }

  std::vector<std::string> IntonometroWindows() const {
    return Lines(Xdotool({"search", "--onlyvisible", "--name", "^Intonometro$"}).output);
  }

  // Opens the Intonometro as a user does, from the main window: "&Intonazione",
  // then its last item by its access key. Its window, or "" when none opened.
  std::string OpenIntonometro() const {
    if (!Xdotool({"key", "alt+i"}).Ok()) return "";
    for (auto until = std::chrono::steady_clock::now() + 5s;
         ProgramWindows().size() < 2 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    if (!Xdotool({"key", "m"}).Ok()) return "";
    std::vector<std::string> windows = IntonometroWindows();
    for (auto until = std::chrono::steady_clock::now() + 5s;
         windows.empty() && std::chrono::steady_clock::now() < until; windows = IntonometroWindows()) {
      std::this_thread::sleep_for(50ms);
    }
    return windows.size() == 1 ? windows.front() : "";
  }
};

TEST_P(IntonometroWindowTest, ListensExactlyWhileItsWindowIsOpen) {
  auto record_streams = [&] { return Lines(pulse_.Pactl({"list", "short", "source-outputs"}).output).size(); };
  auto await_streams = [&](std::size_t count) {
    for (auto until = std::chrono::steady_clock::now() + 5s;
         record_streams() != count && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    return record_streams();
  };
  ExpectFocused();
  EXPECT_EQ(record_streams(), 0u) << "a microphone is open before the Intonometro";
  const std::string intonometro = OpenIntonometro();
  ASSERT_FALSE(intonometro.empty()) << "the Intonometro did not open\n" << Log();
  EXPECT_FALSE(Geometry(intonometro).intersects(Geometry(window_))) << "it covers the main window";
  EXPECT_EQ(await_streams(1), 1u) << "the Intonometro should listen through one record stream";

  // A voice reaches the microphone: the window shows it (left among the
  // artefacts, to be looked at: "LA", "0 cent", "440.0 Hz"; the names and
  // cents themselves are checked in the microphone's own tests).
  const QImage idle = Screenshot(intonometro);
  const fs::path voice = home_.Path() / "voice.raw";
  ASSERT_TRUE(WriteVoice(voice, 53, 69));
  ChildProcess player = PlayIntoSink(pulse_, voice);
  ASSERT_TRUE(player.Started()) << player.Error();
  QImage shot = Screenshot(intonometro);
  for (auto until = std::chrono::steady_clock::now() + 3s; shot == idle && std::chrono::steady_clock::now() < until;
       shot = Screenshot(intonometro)) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(shot, idle) << "the voice did not show";
  std::this_thread::sleep_for(300ms);
  SaveArtefact(Screenshot(intonometro), "intonometro_LA_" + SoundServerName(GetParam()) + ".png");
  EXPECT_EQ(player.Wait(5s), 0);
  EXPECT_EQ(record_streams(), 1u);

  // Escape closes it, and the microphone with it; the main window goes on.
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", intonometro}).Ok());
  ASSERT_TRUE(Xdotool({"key", "Escape"}).Ok());
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !IntonometroWindows().empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(IntonometroWindows().empty()) << "Escape did not close the Intonometro";
  EXPECT_EQ(await_streams(0), 0u) << "the microphone stayed open after its window closed";
  EXPECT_TRUE(virello_.Running());
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window_}).Ok());
  EndWithEscape();
}

// A singer with headphones clicks the Intonometro's window and presses a piano
// key to find the note: it sounds, as in the main window, and Escape then
// closes the Intonometro alone.
TEST_P(IntonometroWindowTest, APianoKeyPressedInItsWindowSoundsItsNote) {
  ExpectFocused();
  const std::string intonometro = OpenIntonometro();
  ASSERT_FALSE(intonometro.empty()) << "the Intonometro did not open\n" << Log();
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", intonometro}).Ok());
  ExpectFocused(intonometro, "Intonometro");
  PulseRecorder recorder(pulse_);
  ASSERT_TRUE(recorder.Recording()) << recorder.Error();
  ASSERT_TRUE(Xdotool({"keydown", "c"}).Ok());
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(Xdotool({"keyup", "c"}).Ok());
  std::this_thread::sleep_for(300ms);
  const std::vector<float> sound = recorder.Stop();
  const std::optional<SoundSpan> note = FindSound(sound);
  ASSERT_TRUE(note) << "the key sounded nothing";
  const double start = static_cast<double>(note->begin) / kRate;
  const double pitch = FundamentalFrequency(Stretch(sound, kRate, start + 0.08, start + 0.4), kRate);
  EXPECT_NEAR(CentsFrom(pitch, NoteFrequency(60)), 0, 15) << pitch << " Hz";

  ASSERT_TRUE(Xdotool({"key", "Escape"}).Ok());
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !IntonometroWindows().empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(IntonometroWindows().empty()) << "Escape did not close the Intonometro";
  EXPECT_TRUE(virello_.Running()) << "Escape in the Intonometro ended the program";
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window_}).Ok());
  EndWithEscape();
}

INSTANTIATE_TEST_SUITE_P(, IntonometroWindowTest, kEachSoundServer, SoundServerTestName);

// A singer with headphones sings a scale along with the program: the program
// plays on the server's default sink, the singer's voice reaches the default
// source from a sink of its own, as a headset's microphone hears the voice and
// not the headphones. What the window says of each step is read as a screen
// reader reads it, off the desktop's accessibility bus: the texts on screen
// and the words said for them. The program's log ("virello.intonometro") says
// only when a playback begins and ends and when "Cuffie" changes.
class SingAlongTest : public VirelloWindowTest, public ::testing::WithParamInterface<SoundServer> {
 protected:
  static constexpr const char* kVoiceSink = "virello_voice";

  // A screen with room for the Intonometro's opening size beside the main
  // window, which the X server without a window manager shows in its middle.
  SingAlongTest() : VirelloWindowTest(GetParam(), {1600, 900}) {
    // The toolkit serves the accessibility bus whether or not a screen reader
    // has asked the desktop to turn it on.
    extra_env_ = {"QT_LOGGING_RULES=virello.intonometro.info=true", session_.Environment(),
                  "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
  }

  void SetUp() override {
    if (!ToolOnPath("paplay")) GTEST_SKIP() << "paplay is not installed (Debian package pulseaudio-utils)";
    if (!ToolOnPath("xwd")) GTEST_SKIP() << "xwd is not installed (Debian package x11-apps): cannot take screenshots";
    if (!fs::exists("/usr/libexec/at-spi-bus-launcher")) {
      GTEST_SKIP() << "at-spi2-core is not installed: no accessibility bus to read the window through";
    }
    VIRELLO_REQUIRE_SERVICE(session_);
    // Before the program: its toolkit looks for the accessibility bus as it starts.
    const std::string bus = session_.Environment();
    reader_ = std::make_unique<ScreenReader>(bus.substr(bus.find('=') + 1));
    ASSERT_TRUE(reader_->Ready()) << reader_->Error();
    VirelloWindowTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(pulse_.AddSink(kVoiceSink));
    ASSERT_TRUE(pulse_.Pactl({"set-default-sink", PrivatePulse::kSink}).Ok());
    ASSERT_TRUE(pulse_.Pactl({"set-default-source", std::string(kVoiceSink) + ".monitor"}).Ok());
    // A null sink left idle runs in long blocks and takes a second to hear a
    // new stream: a stream of silence keeps it running as a microphone does.
    ChildProcess::Options options;
    options.env = pulse_.ClientEnvironment();
    silence_ = ChildProcess::Start({"paplay", "--raw", "--format=s16le", "--channels=1", "--rate=8000",
                                    "--latency-msec=20", std::string("--device=") + kVoiceSink, "/dev/zero"},
                                   options);
    ASSERT_TRUE(silence_.Started()) << silence_.Error();
  }
  void TearDown() override {
    silence_.Stop();
    VirelloWindowTest::TearDown();
  }

  // Waits until the program's log has grown by a line holding `text`; that
  // line, or nothing.
  std::optional<std::string> AwaitLogLine(const std::string& text, std::size_t after,
                                          std::chrono::milliseconds timeout) const {
    for (auto until = std::chrono::steady_clock::now() + timeout;;) {
      const std::string log = Log();
      const std::size_t at = log.size() > after ? log.find(text, after) : std::string::npos;
      if (at != std::string::npos) {
        const std::size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const std::size_t end = log.find('\n', at);
        if (end != std::string::npos) return log.substr(begin, end - begin);
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }

  static constexpr int kScale[] = {60, 62, 64, 65, 67, 69, 71, 72};

  // The DO major scale, a second a note, sung with a voice of a few
  // harmonics and a singer's vibrato (±35 cents, 5.5 times a second), each
  // note `bends[i]` cents off and held for 600 ms, then a breath; mono floats
  // for paplay. The breath keeps each note out of the next step's judging
  // however late, up to 600 ms, the sound server brings the voice to the
  // program (about half a second on PulseAudio here): a vibrato's lower swing
  // would otherwise stand beside the note before and pull the median down.
  static void WriteSungScale(const fs::path& file, const double (&bends)[8]) {
    std::vector<float> samples;
    double phase = 0;
    for (int i = 0; i < 8; ++i) {
      const int length = static_cast<int>(0.6 * kRate);
      for (int n = 0; n < length; ++n) {
        const double t = n / kRate;
        const double vibrato = 35.0 * std::sin(2 * M_PI * 5.5 * t);
        phase += 2 * M_PI * NoteFrequency(kScale[i] + (bends[i] + vibrato) / 100) / kRate;
        const double fade = std::min({1.0, n / (0.01 * kRate), (length - n) / (0.01 * kRate)});
        const double wave = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
        samples.push_back(static_cast<float>(0.2 * fade * wave));
      }
      samples.resize(samples.size() + static_cast<std::size_t>(0.4 * kRate), 0.0f);
    }
    samples.resize(samples.size() + static_cast<std::size_t>(0.3 * kRate), 0.0f);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }

  // "&Intonazione" > "intona scale MAGGIORI" > DO, and the voice as soon as
  // the program says the playback begins; the log line of its end.
  std::optional<std::string> SingTheScale(const fs::path& voice) {
    // The singer is on the sound server before the scale begins, and sings
    // as soon as the program says it does: a singer who came in a third of a
    // note late (the time a player takes to start and connect) would be judged
    // on the note before, and a vibrato's swing would show it.
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for the singer";
      return std::nullopt;
    }
    ChildProcess::Options options;
    options.env = pulse_.ClientEnvironment();
    options.fd3 = pipe_ends[0];
    ChildProcess singer = ChildProcess::Start({"paplay", "--raw", "--format=float32le", "--channels=1",
                                               "--rate=" + std::to_string(static_cast<int>(kRate)),
                                               "--latency-msec=20", std::string("--device=") + kVoiceSink,
                                               "/dev/fd/3"},
                                              options);
    close(pipe_ends[0]);
    EXPECT_TRUE(singer.Started()) << singer.Error();
    const std::size_t before = Log().size();
    EXPECT_TRUE(Xdotool({"windowfocus", "--sync", window_}).Ok());
    EXPECT_TRUE(Xdotool({"key", "--delay", "150", "alt+i", "Down", "Down", "Right", "Return"}).Ok());
    const bool began = AwaitLogLine("a playback begins", before, 5s).has_value();
    if (!began) ADD_FAILURE() << "the scale did not begin";
    // The voice goes into the pipe as fast as the player takes it; its end
    // ends the player.
    std::thread sing([&, write_end = pipe_ends[1]] {
      if (began) {
        std::ifstream in(voice, std::ios::binary);
        std::vector<char> chunk(1 << 16);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
          if (write(write_end, chunk.data(), static_cast<std::size_t>(in.gcount())) < 0) break;
        }
      }
      close(write_end);
    });
    std::optional<std::string> end = began ? AwaitLogLine("playback ends", before, 20s) : std::nullopt;
    sing.join();
    singer.Wait(5s);
    return end;
  }

  // The verdicts of a "playback ends" line: each step's is `expected`'s, or
  // "—"; a playback not judged at all guesses nothing either.
  static void ExpectVerdictsOrNone(const std::string& line, const std::vector<std::string>& expected) {
    if (line.find("not judged") != std::string::npos) return;
    const std::size_t from = line.find(": ", line.find("steps "));
    const std::size_t to = line.find(';', from);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << line;
    std::vector<std::string> verdicts;
    std::stringstream list(line.substr(from + 2, to - from - 2));
    for (std::string verdict; std::getline(list, verdict, ',');) verdicts.push_back(verdict.substr(verdict.find_first_not_of(' ')));
    ASSERT_EQ(verdicts.size(), expected.size()) << line;
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      EXPECT_TRUE(verdicts[i] == expected[i] || verdicts[i] == "\u2014") << "step " << i + 1 << ": " << line;
    }
  }

  // "Intonazione" > "Intonometro": its window, or "" when it did not open.
  std::string OpenIntonometro() {
    ExpectFocused();
    EXPECT_TRUE(Xdotool({"key", "--delay", "150", "alt+i", "m"}).Ok());
    std::vector<std::string> windows;
    for (auto until = std::chrono::steady_clock::now() + 5s; windows.empty() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
      windows = Lines(Xdotool({"search", "--onlyvisible", "--name", "^Intonometro$"}).output);
    }
    return windows.empty() ? std::string() : windows.front();
  }

  // Clicks the "Cuffie" check box, top left in the Intonometro, and waits
  // until the program says it is `state`.
  void ClickHeadphones(const std::string& intonometro, const char* state) {
    const std::size_t before = Log().size();
    ASSERT_TRUE(Xdotool({"mousemove", "--window", intonometro, "24", "20", "click", "1"}).Ok());
    ASSERT_TRUE(AwaitLogLine(std::string("Cuffie: ") + state, before, 3s))
        << "the click did not reach \"Cuffie\"\n" << Log();
  }

  // A step of the row as the screen shows it: its name, what is written
  // under it, and the words said for it.
  struct ShownStep {
    std::string name;
    std::string shown;
    std::string words;
  };
  // The Intonometro's rows of steps and its tallies ("6/8 intonate"), read
  // off the accessibility bus: a step's name is the label whose words begin
  // with it, what is written under it the next label.
  void ReadRows(std::vector<ShownStep>& steps, std::vector<std::string>& tallies) const {
    steps.clear();
    tallies.clear();
    const std::vector<ScreenReader::Accessible> objects = reader_->Window("Intonometro");
    static const std::regex tally(R"(\d+/\d+ intonate)");
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const ScreenReader::Accessible& object = objects[i];
      if (object.role != "label") continue;
      if (std::regex_match(object.name, tally)) tallies.push_back(object.name);
      std::string bare = object.name;
      std::erase(bare, '^');
      if (bare.empty() || object.description.rfind(bare + " ", 0) != 0 || i + 1 == objects.size()) continue;
      steps.push_back({object.name, objects[i + 1].name, object.description});
      ++i;
    }
  }

  PrivateSessionBus session_;
  std::unique_ptr<ScreenReader> reader_;
  ChildProcess silence_;
};

// "+38 ↑" or "−41 ↓" as a number of cents; nothing when it is not one.
std::optional<double> CentsShown(std::string text) {
  const std::string minus = "\u2212";
  if (text.rfind(minus, 0) == 0) text.replace(0, minus.size(), "-");
  std::smatch number;
  if (!std::regex_search(text, number, std::regex(R"(^[+-]?\d+)"))) return std::nullopt;
  return std::stod(number.str());
}

TEST_P(SingAlongTest, WithHeadphonesEveryStepOfTheScaleGetsItsVerdict) {
  const std::string intonometro = OpenIntonometro();
  ASSERT_FALSE(intonometro.empty()) << "the Intonometro did not open\n" << Log();
  // MI 40 cents sharp and LA 40 cents flat, the rest in tune.
  const double bends[8] = {0, 0, 40, 0, 0, -40, 0, 0};
  const fs::path voice = home_.Path() / "scale.raw";
  WriteSungScale(voice, bends);

  ClickHeadphones(intonometro, "on");
  std::optional<std::string> end = SingTheScale(voice);
  ASSERT_TRUE(end) << "the scale did not end\n" << Log();
  // The tally comes with the end of the playback; the screen reader hears it a moment later.
  std::vector<ShownStep> steps;
  std::vector<std::string> tallies;
  for (auto until = std::chrono::steady_clock::now() + 5s; tallies.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    ReadRows(steps, tallies);
  }
  // Left among the artefacts and shown in the README: the trace of the scale,
  // the names, their deviations and the tally.
  SaveArtefact(Screenshot(intonometro), "intonometro_scale_" + SoundServerName(GetParam()) + ".png");
  EXPECT_EQ(tallies, std::vector<std::string>{"6/8 intonate"});
  std::cout << "[ screen   ]";
  for (const ShownStep& step : steps) std::cout << " " << step.name << " " << step.shown << ";";
  std::cout << " " << (tallies.empty() ? std::string("no tally") : tallies.front()) << "\n";
  ASSERT_EQ(steps.size(), 8u) << "the row of steps is not on screen";
  const char* names[8] = {"DO", "RE", "MI", "FA", "SOL", "LA", "SI", "DO^"};
  for (int i = 0; i < 8; ++i) {
    const ShownStep& step = steps[static_cast<std::size_t>(i)];
    SCOPED_TRACE(step.name + ": \"" + step.shown + "\", \"" + step.words + "\"");
    EXPECT_EQ(step.name, names[i]);
    const std::optional<double> cents = CentsShown(step.shown);
    ASSERT_TRUE(cents) << "no cents under the name";
    const bool off = bends[i] != 0;
    EXPECT_NEAR(*cents, bends[i], off ? 12 : 25);
    // Which way, without colour: an arrow on screen, the verdict in words.
    const char* arrow = bends[i] > 0 ? "\u2191" : "\u2193";
    EXPECT_EQ(step.shown.find(arrow) != std::string::npos, off);
    const char* verdict = bends[i] > 0 ? " crescente, " : bends[i] < 0 ? " calante, " : " intonato, ";
    EXPECT_NE(step.words.find(verdict), std::string::npos);
    EXPECT_NE(step.words.find(step.shown.substr(0, step.shown.find(' ')) + " cent"), std::string::npos)
        << "the words say other cents than the screen";
  }

  // Without headphones the built-in synthesiser's own sound is the echo
  // canceller's reference; here none of it reaches the microphone: whatever
  // the canceller makes of that, no step gets a verdict the voice did not earn.
  ClickHeadphones(intonometro, "off");
  end = SingTheScale(voice);
  ASSERT_TRUE(end) << "the scale did not end\n" << Log();
  ExpectVerdictsOrNone(*end, {"intonato", "intonato", "crescente", "intonato", "intonato", "calante", "intonato",
                              "intonato"});
  EXPECT_TRUE(virello_.Running());
}

INSTANTIATE_TEST_SUITE_P(, SingAlongTest, kEachSoundServer, SoundServerTestName);


// A singer at a desk sings along with the program on its loudspeakers: the
// program plays on the default sink, and a room built from the server's own
// modules carries that sound to the microphone (a loopback of the sink's
// monitor, 40 ms late, through a small speaker's high-pass), where the voice
// joins it, 4 dB below the echo. "Cuffie" stays off. Once the canceller has
// heard the room through one scale (and graded none of the piano's notes),
// the scale sung along gets the verdicts of the voice alone where the
// canceller vouches for its steps, a man's an octave below the piano and a
// woman's in unison; never the piano's.
class LoudspeakerSingAlongTest : public SingAlongTest {
 protected:
  static constexpr const char* kRoom = "virello_room";

  LoudspeakerSingAlongTest() {
    extra_env_ = {"QT_LOGGING_RULES=virello.intonometro.info=true;virello.echo.info=true", session_.Environment(),
                  "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
  }

  void SetUp() override {
    if (!std::filesystem::exists("/usr/lib/ladspa/butterworth_1902.so")) {
      GTEST_SKIP() << "the LADSPA filters are not installed (Debian package swh-plugins)";
    }
    SingAlongTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The speaker: a 200 Hz high-pass in front of the air (the voice's sink,
    // which the default source hears).
    CommandResult filter = pulse_.Pactl({"load-module", "module-ladspa-sink", std::string("sink_name=") + kRoom,
                                         std::string("sink_master=") + kVoiceSink, "plugin=butterworth_1902",
                                         "label=butthigh_iir", "control=200,0.707"});
    ASSERT_TRUE(filter.Ok()) << filter.output;
    // The way from the loudspeaker to the microphone.
    CommandResult loopback = pulse_.Pactl({"load-module", "module-loopback",
                                           std::string("source=") + PrivatePulse::kSink + ".monitor",
                                           std::string("sink=") + kRoom, "latency_msec=40",
                                           "source_dont_move=true", "sink_dont_move=true"});
    ASSERT_TRUE(loopback.Ok()) << loopback.output;
  }

  // The DO major scale sung along, a second a note, `octave` (0 or -12) from
  // the piano, its MI 40 cents sharp, with a vibrato; at `rms`.
  static void WriteVibratoScale(const fs::path& file, int octave, double rms) {
    std::vector<double> notes = {60, 62, 64.4, 65, 67, 69, 71, 72};
    for (double& note : notes) note += octave;
    const std::vector<float> voice =
        SungVoice(notes, 0.0, 1.0, rms, static_cast<std::size_t>(8.3 * kRate), kRate);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(voice.data()), static_cast<std::streamsize>(voice.size() * sizeof(float)));
  }

  // "&Intonazione" > "intona scale MAGGIORI" > DO with nobody singing: what
  // the microphone heard meanwhile, and the log line of the scale's end.
  std::pair<std::vector<float>, std::string> HearTheScale() {
    PulseRecorder air(pulse_, kVoiceSink);
    EXPECT_TRUE(air.Recording()) << air.Error();
    const std::size_t before = Log().size();
    EXPECT_TRUE(Xdotool({"windowfocus", "--sync", window_}).Ok());
    EXPECT_TRUE(Xdotool({"key", "--delay", "150", "alt+i", "Down", "Down", "Right", "Return"}).Ok());
    const std::optional<std::string> end = AwaitLogLine("playback ends", before, 20s);
    EXPECT_TRUE(end) << "the scale did not end\n" << Log();
    return {air.Stop(), end.value_or("")};
  }

  void SingAlongOnLoudspeakers(int octave) {
    const std::string intonometro = OpenIntonometro();
    ASSERT_FALSE(intonometro.empty()) << "the Intonometro did not open\n" << Log();
    // The first scale with nobody singing: the canceller learns the room, and
    // the piano's echo is never taken for a singer.
    const auto [echo, alone] = HearTheScale();
    const double echo_rms = RmsOf(echo);
    ASSERT_GT(echo_rms, 1e-4) << "the room carries no sound to the microphone";
    ExpectVerdictsOrNone(alone, std::vector<std::string>(8, "\u2014"));
    const fs::path voice = home_.Path() / "scale.raw";
    WriteVibratoScale(voice, octave, echo_rms * std::pow(10.0, -4.0 / 20.0));
    const std::optional<std::string> end = SingTheScale(voice);
    ASSERT_TRUE(end) << "the scale did not end\n" << Log();
    SaveArtefact(Screenshot(intonometro), std::string("intonometro_loudspeakers_") + (octave ? "man_" : "woman_") +
                                              SoundServerName(GetParam()) + ".png");
    // Sung along, the scale is judged on loudspeakers, and each step gets the
    // verdict of the voice alone, or "—" where the canceller cannot vouch for
    // it; most get their verdict (a man eight of eight on either server in
    // the runs measured, a woman in unison three to seven: see
    // docs/singing-on-loudspeakers.md).
    ASSERT_EQ(end->find("not judged"), std::string::npos) << *end << "\n" << Log();
    ExpectVerdictsOrNone(*end, {"intonato", "intonato", "crescente", "intonato", "intonato", "intonato", "intonato",
                                "intonato"});
    std::size_t dashes = 0;
    for (std::size_t at = end->find("\u2014"); at != std::string::npos; at = end->find("\u2014", at + 1)) ++dashes;
    EXPECT_LT(dashes, 8u) << *end << "\n" << Log();
    // The reference was placed on the microphone's clock: the echo still
    // comes about as late as the room makes it, well within the canceller's reach.
    const std::string log = Log();
    const std::size_t at = log.rfind("remaining delay ");
    ASSERT_NE(at, std::string::npos) << log;
    const double delay = std::stod(log.substr(at + std::string("remaining delay ").size()));
    std::cout << "remaining delay " << delay << " ms\n" << *end << "\n";
    EXPECT_GE(delay, 15.0);
    EXPECT_LE(delay, 80.0);
    EXPECT_TRUE(virello_.Running());
  }
};

TEST_P(LoudspeakerSingAlongTest, AManAnOctaveBelowThePianoGetsTheVerdictsOfHisVoiceAlone) { SingAlongOnLoudspeakers(-12); }

TEST_P(LoudspeakerSingAlongTest, AWomanInUnisonWithThePianoGetsTheVerdictsOfHerVoiceAlone) { SingAlongOnLoudspeakers(0); }

INSTANTIATE_TEST_SUITE_P(, LoudspeakerSingAlongTest, kEachSoundServer, SoundServerTestName);

}  // namespace
}  // namespace virello::testing
