// SPDX-License-Identifier: GPL-3.0-or-later
// What the program does when the machine lets it down: the MIDI port it chose
// goes away in the middle of a drill, the sound server dies while a scale
// plays, no SoundFont is installed. Each fault is real (a private JACK server
// loses its client or dies, a private PulseAudio daemon is killed, the
// SoundFont folder is hidden in a mount namespace of its own), and the
// program's reply is the one its users are promised: no crash and no message
// for a failed send, "MIDI-OUT error!" once for a device that cannot open, and
// every command after it with its usual texts and timing, silently; and a JACK
// server that stops answering (SIGSTOP) holds neither the window nor the exit,
// its ports coming to "MIDI-Out" once it answers. (A machine
// with neither an ALSA sequencer nor a JACK server, where the device list is
// the built-in synthesiser alone, is tested with the device list in
// tests/midi/system_midi_test.cpp.)
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuiltinSynth.h"
#include "JackOutput.h"
#include "recording_midi.h"
#include "SoundSystem.h"
#include "SystemMidi.h"
#include "Unit1.h"
#include "e2e_support.h"
#include "form_fixture.h"
#include "services.h"
#include "soundfont_files.h"
#include "virtual_time.h"

namespace virello::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSoundFontFolder = "/usr/share/sounds/sf2";
// Set in the environment of the copy of this test binary that runs without a
// SoundFont (see NoSoundFont below); the tests that need it skip elsewhere.
constexpr const char* kChildVariable = "VIRELLO_FAULT_TEST_CHILD";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs the UI thread's events for `duration`, calling `watch` after each round.
template <typename Watch>
void Pump(std::chrono::milliseconds duration, Watch watch) {
  const auto until = Clock::now() + duration;
  while (Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watch();
    std::this_thread::sleep_for(5ms);
  }
}
void Pump(std::chrono::milliseconds duration) {
  Pump(duration, [] {});
}

// The process whose command line holds every one of `parts`: a service this
// test started, found by the unique name or folder it was given.
pid_t ProcessWith(const std::vector<std::string>& parts) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool all = !cmdline.empty();
    for (const std::string& part : parts) all = all && cmdline.find(part) != std::string::npos;
    if (all) return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

void Key(QWidget* window, QEvent::Type type, Qt::Key key) {
  QKeyEvent event(type, key, Qt::NoModifier);
  QApplication::sendEvent(window, &event);
}

// --- The chosen port goes away during a drill -------------------------------------

enum class Vanishing { CaptureClientQuits, ServerDies };

// A private JACK server that every JACK client of the process reaches, and the
// main window over the system's devices.
class JackForm {
 protected:
  void UseTheServer() { env_ = std::make_unique<ScopedEnv>(std::vector<std::string>{jack_.Environment()}); }
  void MakeForm() { form_ = std::make_unique<TForm1>(devices_, dialogs_, [this] { ++terminations_; }); }

  PrivateJack jack_;
  std::unique_ptr<ScopedEnv> env_;
  SystemMidiDevices devices_;
  ScriptedDialogs dialogs_;
  int terminations_ = 0;
  std::unique_ptr<TForm1> form_;
};

class VanishingPortTest : public ::testing::TestWithParam<Vanishing>, protected JackForm {
 protected:
  void SetUp() override {
    VIRELLO_REQUIRE_SERVICE(jack_);
    UseTheServer();
    MakeForm();
    dialogs_.messages.clear();  // device 0 may have no sound server here: not this test's concern
    QAction* capture = AwaitMidiOutItem(*form_, jack_.MidiPort(), 10s);
    ASSERT_NE(capture, nullptr) << jack_.MidiPort() << " is not in \"MIDI-Out\"";
    capture->trigger();
    ASSERT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral(" | ")).toStdString();
  }

  void TearDown() override { form_.reset(); }

  void Vanish() {
    if (GetParam() == Vanishing::CaptureClientQuits) {
      jack_.CloseCapture();
      return;
    }
    const pid_t jackd = ProcessWith({"jackd", jack_.Name()});
    ASSERT_GT(jackd, 0) << "the private JACK server " << jack_.Name() << " is not running";
    ASSERT_EQ(kill(jackd, SIGKILL), 0);
  }
};

TEST_P(VanishingPortTest, TheDrillTicksOnSilentlyAndStopsAtOnce) {
  form_->TrackBar1->setValue(1);  // a tick every 1.5 s
  form_->SpeedButton4Click();     // returns after the starting LA, with the drill running
  ASSERT_TRUE(form_->SpeedButton5->isEnabled());
  // The starting LA and the first tick's note have reached the port.
  const auto first = Clock::now();
  while (jack_.Messages().size() < 3 && Clock::now() - first < 5s) Pump(20ms);
  ASSERT_GE(jack_.Messages().size(), 3u) << "the drill's first note never reached the port";

  Vanish();
  if (HasFatalFailure()) return;

  // Each tick shows the name of the note that sounded: the drill goes on.
  int reveals = 0;
  bool shown = !form_->ProLabel1->isHidden();
  Pump(4s, [&] {
    const bool now = !form_->ProLabel1->isHidden();
    if (now && !shown) ++reveals;
    shown = now;
  });
  EXPECT_GE(reveals, 2) << "the drill stopped ticking when its port went away";
  EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(dialogs_.errors.isEmpty()) << dialogs_.errors.join(QStringLiteral(" | ")).toStdString();

  // Stopping waits for the worker, which must not hang on the lost port.
  const auto stop = Clock::now();
  form_->SpeedButton5Click();
  EXPECT_LT(Seconds(Clock::now() - stop), 2.0) << "the stop hung";
  EXPECT_FALSE(form_->SpeedButton5->isEnabled());
  EXPECT_TRUE(form_->SpeedButton4->isEnabled());
  EXPECT_EQ(form_->ProLabel1->text(), "?");

  // The keys still show their notes, and the exit closes the lost port.
  Key(form_.get(), QEvent::KeyPress, Qt::Key_C);
  EXPECT_EQ(form_->ProLabel1->text(), "DO");
  Key(form_.get(), QEvent::KeyRelease, Qt::Key_C);
  EXPECT_EQ(form_->ProLabel1->text(), "?");
  const auto exit = Clock::now();
  form_->SpeedButton1Click();
  EXPECT_LT(Seconds(Clock::now() - exit), 5.0) << "closing the lost port hung";
  EXPECT_EQ(terminations_, 1);
  EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral(" | ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, VanishingPortTest,
                         ::testing::Values(Vanishing::CaptureClientQuits, Vanishing::ServerDies),
                         [](const ::testing::TestParamInfo<Vanishing>& info) {
                           return info.param == Vanishing::CaptureClientQuits ? "CaptureClientQuits" : "ServerDies";
                         });

// --- A JACK server that stops answering --------------------------------------------

// A hung server keeps a client that asks it anything waiting for ever; the
// test's is stopped (SIGSTOP) and let go again.
class HungJackServer : public ::testing::Test, protected JackForm {
 protected:
  void SetUp() override {
    VIRELLO_REQUIRE_SERVICE(jack_);
    UseTheServer();
  }

  void TearDown() override {
    jack_.Thaw();
    form_.reset();
  }

  QStringList Captions() const {
    QStringList captions;
    for (QAction* item : form_->MIDIOut1->actions()) captions << item->text();
    return captions;
  }

  // The capture port receives the note of a key pressed and released.
  ::testing::AssertionResult KeyReachesTheCapture() {
    return RetakeOnXRuns(jack_, "\"c\" was pressed", [&]() -> TakeVerdict {
      Key(form_.get(), QEvent::KeyPress, Qt::Key_C);
      Key(form_.get(), QEvent::KeyRelease, Qt::Key_C);
      const std::vector<PrivateJack::Bytes> expected = {{0x90, 60, 100}, {0x90, 60, 0}};
      return CompareMessages(jack_.AwaitEvents(expected.size()), expected);
    });
  }
};

TEST_F(HungJackServer, TheWindowGoesOnWithoutItsPortsAndTheyComeWhenItAnswers) {
  jack_.Freeze();
  const auto start = Clock::now();
  MakeForm();
  EXPECT_LT(Seconds(Clock::now() - start), 2.0) << "the window waited for the stopped server";
  ASSERT_FALSE(form_->MIDIOut1->actions().isEmpty());
  EXPECT_EQ(form_->MIDIOut1->actions().front()->text(), kBuiltinSynthName);
  EXPECT_TRUE(form_->MIDIOut1->actions().front()->isChecked());
  const QStringList before = Captions();
  EXPECT_FALSE(before.contains(QString::fromStdString(jack_.MidiPort())));
  Pump(1s);
  EXPECT_EQ(Captions(), before) << "the menu changed while the server answered nothing";

  jack_.Thaw();
  QAction* capture = AwaitMidiOutItem(*form_, jack_.MidiPort(), 10s);
  ASSERT_NE(capture, nullptr) << "the server's port never came to \"MIDI-Out\": "
                              << Captions().join(QStringLiteral(", ")).toStdString();
  // After the devices listed before, which keep their places and numbers.
  EXPECT_EQ(Captions().mid(0, before.size()), before);
  EXPECT_EQ(capture, form_->MIDIOut1->actions().back());
  EXPECT_TRUE(form_->MIDIOut1->actions().front()->isChecked());

  dialogs_.messages.clear();  // device 0 may have no sound server here: not this test's concern
  capture->trigger();
  EXPECT_TRUE(capture->isChecked());
  EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(KeyReachesTheCapture());
}

TEST_F(HungJackServer, APortWhoseServerStopsAnsweringHoldsNeitherTheWindowNorTheExit) {
  MakeForm();
  QAction* capture = AwaitMidiOutItem(*form_, jack_.MidiPort(), 10s);
  ASSERT_NE(capture, nullptr) << jack_.MidiPort() << " is not in \"MIDI-Out\"";
  dialogs_.messages.clear();
  capture->trigger();
  ASSERT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral(" | ")).toStdString();
  ASSERT_TRUE(KeyReachesTheCapture());

  jack_.Freeze();
  auto since = Clock::now();
  Key(form_.get(), QEvent::KeyPress, Qt::Key_C);
  Key(form_.get(), QEvent::KeyRelease, Qt::Key_C);
  EXPECT_LT(Seconds(Clock::now() - since), 0.5) << "a key waited for the stopped server";

  // A quarter of a second beyond the program's own waits below covers a
  // loaded machine (they end on a condition variable's deadline); a wait
  // that asks the server twice, or sits out a longer patience, goes beyond it.
  constexpr double kLoadedMachine = 0.25;
  // Another device: the port's close is given up on after its one second, and
  // the device list then waits for the server as long as for any.
  since = Clock::now();
  form_->MIDIOut1->actions().front()->trigger();
  const double left = Seconds(Clock::now() - since);
  EXPECT_LT(left, 1.0 + Seconds(kJackPatience) + kLoadedMachine) << "leaving the stopped server's port hung";
  // The port chosen again: the synthesiser's own JACK output, stuck in the
  // stopped server, is given up after the same patience, and the server is
  // asked for once, for as long as the program waits for any JACK server; it
  // cannot open, and the user is told so.
  dialogs_.messages.clear();
  since = Clock::now();
  capture->trigger();
  const double opened = Seconds(Clock::now() - since);
  std::cout << "[ measured ] on the stopped server, leaving the port took " << left << " s, choosing it again "
            << opened << " s\n";
  EXPECT_LT(opened, Seconds(JackOutput::kStopPatience) + Seconds(kJackPatience) + kLoadedMachine)
      << "opening the stopped server's port hung";
  EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("MIDI-OUT error!")});
  EXPECT_TRUE(capture->isChecked());

  since = Clock::now();
  form_->SpeedButton1Click();
  EXPECT_LT(Seconds(Clock::now() - since), 3.0) << "the exit hung";
  EXPECT_EQ(terminations_, 1);
}

// A server restarted under the chosen port (as one does to change its buffer
// size): what is sent meanwhile goes nowhere, without a word or a wait, and
// the port chosen again once the server is back opens on it.
TEST_F(HungJackServer, APortWhoseServerRestartsOpensWhenChosenAgain) {
  MakeForm();
  QAction* capture = AwaitMidiOutItem(*form_, jack_.MidiPort(), 10s);
  ASSERT_NE(capture, nullptr) << jack_.MidiPort() << " is not in \"MIDI-Out\"";
  dialogs_.messages.clear();
  capture->trigger();
  ASSERT_TRUE(KeyReachesTheCapture());

  ASSERT_TRUE(jack_.Restart(500ms)) << jack_.Problem();
  const auto since = Clock::now();
  Key(form_.get(), QEvent::KeyPress, Qt::Key_C);
  Key(form_.get(), QEvent::KeyRelease, Qt::Key_C);
  EXPECT_LT(Seconds(Clock::now() - since), 0.5) << "a key waited for the restarted server";
  EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral(" | ")).toStdString();

  capture = AwaitMidiOutItem(*form_, jack_.MidiPort(), 10s);
  ASSERT_NE(capture, nullptr) << jack_.MidiPort() << " is no longer in \"MIDI-Out\"";
  form_->MIDIOut1->actions().front()->trigger();
  dialogs_.messages.clear();  // device 0 may have no sound server here: not this test's concern
  capture->trigger();
  EXPECT_TRUE(capture->isChecked());
  EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral(" | ")).toStdString();
  jack_.ClearEvents();
  EXPECT_TRUE(KeyReachesTheCapture()) << "the port chosen again after the server's return";
}

// --- The sound server dies while the built-in synthesiser plays -----------------

TEST(SoundServerDeath, TheScalePlaysOnAndLaterCommandsRunSilently) {
  PrivatePulse pulse;
  VIRELLO_REQUIRE_SERVICE(pulse);
  ScopedEnv env(pulse.ClientEnvironment());
  const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr) << "FluidSynth could not load a General MIDI SoundFont (" << kSoundFontPath << ")";
  SystemMidiDevices devices;
  ScriptedDialogs dialogs;
  int terminations = 0;
  auto form = std::make_unique<TForm1>(devices, dialogs, [&] { ++terminations; });
  ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QStringLiteral(" | ")).toStdString();
  ASSERT_EQ(engine->AudioDriver(), "pulseaudio") << "the built-in synthesiser did not open on the sound server";

  const pid_t daemon = ProcessWith({"pulseaudio", pulse.Dir().string()});
  ASSERT_GT(daemon, 0) << "the private PulseAudio daemon is not running";
  // The daemon dies on the third note of the scale.
  std::thread killer([daemon] {
    std::this_thread::sleep_for(2500ms);
    kill(daemon, SIGKILL);
  });
  const auto start = Clock::now();
  form->Item(QStringLiteral("DO1"))->trigger();  // eight notes, a second each
  const double scale = Seconds(Clock::now() - start);
  std::cout << "[ measured ] the scale took " << scale << " s\n";
  killer.join();
  EXPECT_FALSE(pulse.Pactl({"info"}).Ok()) << "the daemon did not die";
  EXPECT_GE(scale, 8.0) << "the scale did not keep its timing";
  // Each note's wait ends within milliseconds of its deadline, a loaded
  // machine's eight together well within half a second; a note that waited for
  // the dead server (a stream's drain, a closing output) goes beyond it.
  EXPECT_LT(scale, 8.5) << "the scale hung on the dead server";
  EXPECT_EQ(form->ProLabel1->text(), "?");

  // Later commands run with their texts and timing, silently.
  Key(form.get(), QEvent::KeyPress, Qt::Key_C);
  EXPECT_EQ(form->ProLabel1->text(), "DO");
  Key(form.get(), QEvent::KeyRelease, Qt::Key_C);
  const auto la = Clock::now();
  form->Item(QStringLiteral("donnabambino1"))->trigger();
  EXPECT_GE(Seconds(Clock::now() - la), 3.0);
  EXPECT_EQ(form->ProLabel1->text(), "?");
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(QStringLiteral(" | ")).toStdString();

  // The exit closes the output of the dead server without hanging.
  const auto exit = Clock::now();
  form->SpeedButton1Click();
  EXPECT_LT(Seconds(Clock::now() - exit), 5.0) << "closing the synthesiser's output hung";
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(engine->AudioRunning());
}

// --- No SoundFont installed -----------------------------------------------------

// A mount namespace of its own inside a user namespace of its own, where the
// caller is root: what it mounts there is seen by nobody else, and it needs no
// privilege where the kernel allows user namespaces (Debian 12 does).
const std::vector<std::string> kPrivateMounts{"unshare", "--map-root-user", "--mount"};

// True when this process may make such namespaces.
bool MountNamespacesAllowed() {
  std::vector<std::string> probe = kPrivateMounts;
  probe.push_back("true");
  return ToolOnPath("unshare") && RunCommand(probe, 10s).Ok();
}

// `argv`, run in namespaces of its own after the shell command `hide`.
std::vector<std::string> Hiding(const std::string& hide, const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped = kPrivateMounts;
  wrapped.insert(wrapped.end(), {"sh", "-c", hide + " && exec \"$@\"", "sh"});
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// The SoundFont folder is empty.
const std::string kHideSoundFont = std::string("mount -t tmpfs tmpfs ") + kSoundFontFolder;

// What the window shows at each blocking wait of a run, with the wait's start
// on virtual time and its length.
struct Moment {
  std::int64_t at_ms;
  std::int64_t wait_ms;
  QString display;
  bool display_shown;
  QString title;
  bool operator==(const Moment&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Moment& m) {
  return out << m.at_ms << " ms +" << m.wait_ms << ": \"" << m.display.toStdString() << "\""
             << (m.display_shown ? "" : " (hidden)") << " / \"" << m.title.toStdString() << "\"";
}

// A fixed sequence of commands (nothing in it draws a random note), as the
// user would give them, and what the window showed meanwhile.
std::vector<Moment> RunScript(MidiDeviceProvider& devices, ScriptedDialogs& dialogs) {
  VirtualTime time;
  TForm1 form(devices, dialogs, [] {});
  std::vector<Moment> moments;
  auto snapshot = [&](std::int64_t wait_ms) {
    moments.push_back({time.ElapsedMs(), wait_ms, form.ProLabel1->text(), !form.ProLabel1->isHidden(),
                       form.Panel2->text()});
  };
  time.on_sleep = [&](std::chrono::milliseconds wait) { snapshot(wait.count()); };
  Key(&form, QEvent::KeyPress, Qt::Key_Comma);
  snapshot(0);
  Key(&form, QEvent::KeyRelease, Qt::Key_Comma);
  form.Item(QStringLiteral("Archi1"))->trigger();
  form.Item(QStringLiteral("donnabambino1"))->trigger();
  form.Item(QStringLiteral("DO1"))->trigger();
  form.SpeedButton4Click();
  form.SpeedButton5Click();
  snapshot(0);
  return moments;
}

// Runs only in the copy of this binary that NoSoundFont starts without a SoundFont.
TEST(NoSoundFontChild, StartsWithTheMessageThenRunsSilentlyWithTheSameTextsAndTiming) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by NoSoundFont.InProcess in a namespace of its own";
  ASSERT_FALSE(fs::exists(kSoundFontPath)) << "the SoundFont is still there";

  SystemMidiDevices system;
  ScriptedDialogs without_dialogs;
  const std::vector<Moment> without = RunScript(system, without_dialogs);
  EXPECT_EQ(without_dialogs.messages, QStringList{QStringLiteral("MIDI-OUT error!")})
      << "one message at start-up, none for the silent sends";
  EXPECT_EQ(SynthEngine::Instance(), nullptr) << "nothing could have sounded";

  // The same commands on a device that plays.
  RecordingDevices recorder({kBuiltinSynthName});
  ScriptedDialogs with_dialogs;
  const std::vector<Moment> with = RunScript(recorder, with_dialogs);
  EXPECT_TRUE(with_dialogs.messages.isEmpty());
  EXPECT_FALSE(recorder.Sent().empty());
  // The LA's wait, the scale's eight and the drill start's one, at least.
  ASSERT_GE(with.size(), 10u);
  EXPECT_EQ(without, with);
}

class NoSoundFont : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kSoundFontFolder)) GTEST_SKIP() << kSoundFontFolder << " does not exist: nothing to hide";
    if (!MountNamespacesAllowed()) {
      GTEST_SKIP() << "this process may not make a mount namespace (the kernel allows no user namespaces): "
                      "cannot hide the installed SoundFont";
    }
  }
};

TEST_F(NoSoundFont, InProcess) {
  TempDir dir("virello-fault");
  const fs::path log = dir.Path() / "child.log";
  ChildProcess::Options options;
  options.log = log.string();
  options.env = {std::string(kChildVariable) + "=1"};
  ChildProcess child =
      ChildProcess::Start(Hiding(kHideSoundFont, {fs::read_symlink("/proc/self/exe").string(),
                                            "--gtest_filter=NoSoundFontChild.*", "--gtest_brief=0"}),
                          options);
  ASSERT_TRUE(child.Started()) << child.Error();
  const std::optional<int> status = child.Wait(120s);
  const std::string output = ReadAll(log);
  ASSERT_TRUE(status) << "the test without a SoundFont did not end:\n" << output;
  EXPECT_EQ(*status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// What the built-in synthesiser cannot start without, and how it is taken away.
struct Missing {
  const char* name;
  std::string hide;  // a shell command run in the program's own mount namespace
};

std::ostream& operator<<(std::ostream& out, const Missing& m) { return out << m.name; }

// The library is opened when the synthesiser starts, not linked: an empty file
// stands in its place.
constexpr const char* kFluidSynthLibrary = "/usr/lib/x86_64-linux-gnu/libfluidsynth.so.3";

class WithoutTheSynthesiser : public NoSoundFont, public ::testing::WithParamInterface<Missing> {};

// The real program under a private X server, with a private sound server, as
// a user meets it; its windows found and its keys pressed with xdotool.
class RealProgram {
 public:
  CommandResult Xdotool(std::vector<std::string> args, std::chrono::milliseconds timeout = 10s) {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args, timeout, {xvfb.Environment()});
  }
  // The visible windows of `title` (a regular expression), waiting for one up to `wait` when given.
  std::vector<std::string> Windows(const std::string& title, std::optional<std::chrono::seconds> wait = {}) {
    if (wait) return Lines(Xdotool({"search", "--sync", "--onlyvisible", "--name", title}, *wait).output);
    return Lines(Xdotool({"search", "--onlyvisible", "--name", title}).output);
  }
  // The program, in a mount namespace of its own after the shell command `hide`.
  // With `hide` empty, as it is installed; `more_env` adds to its environment.
  ::testing::AssertionResult Start(const std::string& hide, const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> env = pulse.ClientEnvironment();
    env.insert(env.end(), {xvfb.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY"});
    env.insert(env.end(), more_env.begin(), more_env.end());
    const std::vector<std::string> argv{VIRELLO_BINARY};
    child_ = ChildProcess::Start(hide.empty() ? argv : Hiding(hide, argv), ProgramOptions(home_.Path(), env));
    if (!child_.Started()) return ::testing::AssertionFailure() << child_.Error();
    return ::testing::AssertionSuccess();
  }
  // Answers the message box `box` with Return.
  bool Answer(const std::string& box) {
    Xdotool({"windowfocus", "--sync", box});
    return Xdotool({"key", "Return"}).Ok();
  }
  // What the sound server plays while "c" is held in `window` for 300 ms and
  // for `after` once it is let go.
  std::vector<float> KeySound(const std::string& window, std::chrono::milliseconds after = 300ms) {
    PulseRecorder recorder(pulse);
    EXPECT_TRUE(recorder.Recording()) << recorder.Error();
    Xdotool({"windowfocus", "--sync", window});
    EXPECT_TRUE(Xdotool({"keydown", "c"}).Ok());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Xdotool({"keyup", "c"}).Ok());
    std::this_thread::sleep_for(after);
    return recorder.Stop();
  }
  // No stream of the program's on the sound server.
  bool NoStream() { return pulse.Pactl({"list", "short", "sink-inputs"}).output.empty(); }
  bool Running() { return child_.Running(); }
  // Escape, and the exit status within 5 s.
  std::optional<int> Escape() {
    EXPECT_TRUE(Xdotool({"key", "Escape"}).Ok());
    return child_.Wait(5s);
  }
  std::string Log() const { return ProgramLog(home_.Path()); }

  PrivateXvfb xvfb;
  PrivatePulse pulse;

 private:
  TempDir home_{"virello-home"};
  ChildProcess child_;
};

// In a test: skips, or fails, as its services and tools say.
#define VIRELLO_REQUIRE_REAL_PROGRAM(program)                                                              \
  do {                                                                                                   \
    if (!ToolOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";    \
    VIRELLO_REQUIRE_SERVICE((program).xvfb);                                                             \
    VIRELLO_REQUIRE_SERVICE((program).pulse);                                                            \
  } while (false)

const std::string kBoxTitle = std::string("^") + kProgramTitle + "$";
const std::string kMainTitle = "^V I R E L L O$";

// The real program, as a user without a SoundFont (or, built from source,
// without FluidSynth) meets it.
TEST_P(WithoutTheSynthesiser, TheProgramSaysSoOnceAndThenPlaysNothing) {
  RealProgram program;
  VIRELLO_REQUIRE_REAL_PROGRAM(program);
  ASSERT_TRUE(program.Start(GetParam().hide));

  // The message box comes first, titled with the program's name, before the main window.
  const std::vector<std::string> boxes = program.Windows(kBoxTitle, 20s);
  ASSERT_EQ(boxes.size(), 1u) << "no message box titled \"" << kProgramTitle << "\" within 20 s";
  EXPECT_TRUE(program.Windows(kMainTitle).empty()) << "the main window showed before the message was answered";
  if (ToolOnPath("xwd")) {
    const QImage shot =
        ImageFromXwd(RunCommand({"xwd", "-silent", "-id", boxes[0]}, 10s, {program.xvfb.Environment()}).output);
    const fs::path path = ArtefactPath("no_soundfont_message.png");
    if (!shot.isNull() && shot.save(QString::fromStdString(path.string()), "PNG")) {
      std::cout << "[ artefact ] " << path.string() << "\n";
    }
  }
  ASSERT_TRUE(program.Answer(boxes[0]));

  const std::vector<std::string> windows = program.Windows(kMainTitle, 20s);
  ASSERT_EQ(windows.size(), 1u) << "the main window did not follow the message";
  EXPECT_TRUE(program.Windows(kBoxTitle).empty()) << "a second message box";

  // A key: nothing reaches the sound server.
  EXPECT_FALSE(FindSound(program.KeySound(windows[0]))) << "something sounded without " << GetParam().name;
  EXPECT_TRUE(program.NoStream()) << "the program opened a stream";
  EXPECT_TRUE(program.Running());

  const std::optional<int> status = program.Escape();
  ASSERT_TRUE(status) << "the program still runs 5 s after Escape";
  EXPECT_EQ(*status, 0);
}

// The real program started beside a JACK server that answers nothing, as a
// user with a hung server meets it.
TEST(StoppedJackServer, TheWindowComesWithTheBuiltinSynthesiserAndEndsOnEscape) {
  PrivateJack jack;
  VIRELLO_REQUIRE_SERVICE(jack);
  RealProgram program;
  VIRELLO_REQUIRE_REAL_PROGRAM(program);

  jack.Freeze();
  const auto start = Clock::now();
  ASSERT_TRUE(program.Start("", {jack.Environment()}));

  // Asked again and again: "search --sync" gives up when a window of the
  // toolkit's own vanishes while it reads the names.
  std::vector<std::string> windows;
  while (windows.empty() && Clock::now() - start < 10s) {
    std::this_thread::sleep_for(50ms);
    windows = program.Windows(kMainTitle);
  }
  ASSERT_EQ(windows.size(), 1u) << "no window within 10 s beside the stopped JACK server\n" << program.Log();
  std::cout << "[ measured ] the window came " << Seconds(Clock::now() - start) << " s after the start\n";
  EXPECT_TRUE(program.Windows(kBoxTitle).empty()) << "a message box came";

  // The built-in synthesiser plays the key.
  EXPECT_TRUE(FindSound(program.KeySound(windows[0]))) << "the key did not sound";

  const std::optional<int> status = program.Escape();
  ASSERT_TRUE(status) << "the program still runs 5 s after Escape\n" << program.Log();
  EXPECT_EQ(*status, 0);
}

// Another library in FluidSynth's place: it looks whole, so it is taken for
// FluidSynth before the window, and only its loading, behind the window, finds
// out. The program says so then, once, and plays nothing.
class NotFluidSynth : public NoSoundFont {};

TEST_F(NotFluidSynth, TheWindowComesThenTheProgramSaysSoOnceAndPlaysNothing) {
  const std::string other = "/usr/lib/x86_64-linux-gnu/libz.so.1";
  if (!fs::exists(other) || !fs::exists(kFluidSynthLibrary)) GTEST_SKIP() << "no " << other << " or no FluidSynth";
  RealProgram program;
  VIRELLO_REQUIRE_REAL_PROGRAM(program);
  ASSERT_TRUE(program.Start("mount --bind " + other + " " + kFluidSynthLibrary));

  const std::vector<std::string> boxes = program.Windows(kBoxTitle, 20s);
  ASSERT_EQ(boxes.size(), 1u) << "no message box titled \"" << kProgramTitle << "\" within 20 s\n" << program.Log();
  EXPECT_FALSE(program.Windows(kMainTitle).empty()) << "the message came before the window";
  ASSERT_TRUE(program.Answer(boxes[0]));
  const std::vector<std::string> windows = program.Windows(kMainTitle, 20s);
  ASSERT_EQ(windows.size(), 1u) << "no main window\n" << program.Log();

  EXPECT_FALSE(FindSound(program.KeySound(windows[0]))) << "something sounded";
  EXPECT_TRUE(program.Windows(kBoxTitle).empty()) << "a second message box";
  EXPECT_TRUE(program.NoStream()) << "a stream that can only play silence";
  EXPECT_TRUE(program.Running());
  const std::optional<int> status = program.Escape();
  ASSERT_TRUE(status) << "the program still runs 5 s after Escape";
  EXPECT_EQ(*status, 0);
}

// FluidSynth cut short, as a copy or an update that stopped, would fault in
// the loader (SIGBUS): the check before the window turns it away unopened.
INSTANTIATE_TEST_SUITE_P(Faults, WithoutTheSynthesiser,
                         ::testing::Values(Missing{"SoundFont", kHideSoundFont},
                                           Missing{"FluidSynth", std::string("mount --bind /dev/null ") +
                                                                     kFluidSynthLibrary},
                                           Missing{"FluidSynthCutShort",
                                                   std::string("cut=$(mktemp) && head -c 65536 ") +
                                                       kFluidSynthLibrary + " > \"$cut\" && mount --bind \"$cut\" " +
                                                       kFluidSynthLibrary + " && rm \"$cut\""}),
                         [](const ::testing::TestParamInfo<Missing>& info) { return std::string(info.param.name); });

// --- A damaged SoundFont -----------------------------------------------------------

// What stands in the SoundFont folder in place of a SoundFont.
enum class Font {
  kReal,             // the installed General MIDI SoundFont
  kCutShort,         // its first 5 MB, as a copy or a download that stopped
  kHeaderThenNoise,  // a valid RIFF "sfbk" header with noise behind it
  kRefused,          // sound headers, contents that FluidSynth refuses at once (TinySoundFont(1))
  kRefusedSlowly,    // the same, refused a second or more after the loading starts
};

struct Damage {
  const char* name;
  Font general_midi;  // FluidR3_GM.sf2
  Font fallback;      // default-GM.sf2
  // When one of them serves a key sounds and nothing is said; otherwise
  // "MIDI-OUT error!" is shown once: before the window when the headers tell,
  // after it when FluidSynth finds out late, either when it finds out at once.
  enum class Message { kNone, kBeforeTheWindow, kAfterTheWindow, kEither } message = Message::kNone;
};

std::ostream& operator<<(std::ostream& out, const Damage& d) { return out << d.name; }

class DamagedSoundFont : public NoSoundFont, public ::testing::WithParamInterface<Damage> {};

// The real program with the SoundFonts of the case in the SoundFont folder:
// the next file serves when the first is damaged, whether the damage shows in
// its headers (before the window) or only as FluidSynth reads it (behind the
// window); when neither serves, the program says so once, before the window or
// after it, and plays nothing.
TEST_P(DamagedSoundFont, TheNextFileServesOrTheProgramSaysSoOnce) {
  const Damage& damage = GetParam();
  const bool sounds = damage.message == Damage::Message::kNone;
  std::error_code error;
  const fs::path real = fs::canonical(kSoundFontPath, error);
  if (error || real.parent_path() != kSoundFontFolder) {
    GTEST_SKIP() << kSoundFontPath << " is not installed, or is a link out of its folder";
  }
  RealProgram program;
  VIRELLO_REQUIRE_REAL_PROGRAM(program);

  // The installed folder stays reachable under real/; fonts/ takes its place.
  TempDir dir("virello-damaged-soundfont");
  fs::create_directories(dir.Path() / "real");
  fs::create_directories(dir.Path() / "fonts");
  auto place = [&](Font font, const char* name) {
    const fs::path path = dir.Path() / "fonts" / name;
    switch (font) {
      case Font::kReal:
        fs::create_symlink(dir.Path() / "real" / real.filename(), path);
        return true;
      case Font::kCutShort:
        return WriteBytes(path, FirstBytes(real, 5 << 20));
      case Font::kHeaderThenNoise:
        return WriteBytes(path, HeaderThenNoise(5 << 20));
      case Font::kRefused:
        return WriteBytes(path, TinySoundFont(1).File());
      case Font::kRefusedSlowly:
        return WriteBytes(path, SlowlyRefusedSoundFont());
    }
    return false;
  };
  ASSERT_TRUE(place(damage.general_midi, "FluidR3_GM.sf2"));
  ASSERT_TRUE(place(damage.fallback, "default-GM.sf2"));
  const std::string hide = "mount --bind " + std::string(kSoundFontFolder) + " " + (dir.Path() / "real").string() +
                           " && mount --bind " + (dir.Path() / "fonts").string() + " " + kSoundFontFolder;
  ASSERT_TRUE(program.Start(hide));

  if (!sounds) {
    const std::vector<std::string> boxes = program.Windows(kBoxTitle, 20s);
    ASSERT_EQ(boxes.size(), 1u) << "no message box titled \"" << kProgramTitle << "\" within 20 s\n" << program.Log();
    const bool window_first = !program.Windows(kMainTitle).empty();
    std::cout << "[ measured ] the message came " << (window_first ? "after" : "before") << " the window\n";
    if (damage.message == Damage::Message::kBeforeTheWindow) {
      EXPECT_FALSE(window_first) << "the main window showed before the message was answered";
    } else if (damage.message == Damage::Message::kAfterTheWindow) {
      EXPECT_TRUE(window_first) << "the message came before the window";
    }
    ASSERT_TRUE(program.Answer(boxes[0]));
  }
  const std::vector<std::string> windows = program.Windows(kMainTitle, 20s);
  ASSERT_EQ(windows.size(), 1u) << "no main window\n" << program.Log();

  // A key held at once: when the first file fails behind the window the next
  // one loads meanwhile, and the key sounds when it has.
  const std::optional<SoundSpan> sound = FindSound(program.KeySound(windows[0], 1500ms));
  EXPECT_EQ(sound.has_value(), sounds) << (sounds ? "the key was not heard" : "something sounded");
  EXPECT_TRUE(program.Windows(kBoxTitle).empty()) << (sounds ? "a message box" : "a second message box");
  if (!sounds) {
    EXPECT_TRUE(program.NoStream()) << "a stream that can only play silence";
  }
  EXPECT_TRUE(program.Running());
  const std::optional<int> status = program.Escape();
  ASSERT_TRUE(status) << "the program still runs 5 s after Escape";
  EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedSoundFont,
                         ::testing::Values(Damage{"CutShort", Font::kCutShort, Font::kReal},
                                           Damage{"HeaderThenNoise", Font::kHeaderThenNoise, Font::kReal},
                                           Damage{"RefusedByFluidSynth", Font::kRefused, Font::kReal},
                                           Damage{"BothDamaged", Font::kCutShort, Font::kHeaderThenNoise,
                                                  Damage::Message::kBeforeTheWindow},
                                           Damage{"BothRefusedAtOnce", Font::kRefused, Font::kRefused,
                                                  Damage::Message::kEither},
                                           Damage{"BothRefusedLate", Font::kRefusedSlowly, Font::kRefused,
                                                  Damage::Message::kAfterTheWindow}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace virello::testing
