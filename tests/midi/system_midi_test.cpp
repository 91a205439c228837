// SPDX-License-Identifier: GPL-3.0-or-later
// The system's device list and its real backends. Where the machine has no
// ALSA sequencer and no JACK server (a build server), the list is the built-in
// synthesiser alone; the JACK tests start a private dummy JACK server of their
// own, so that the system ports and the built-in synthesiser's audio output are
// exercised for real on any machine that has jackd.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BuiltinSynth.h"
#include "JackPortLister.h"
#include "MidiOutPort.h"
#include "SoundSystem.h"
#include "SystemMidi.h"
#include "jack_takes.h"
#include "offline_synth.h"
#include "pitch.h"
#include "services.h"

namespace virello {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

TEST(SystemMidiDevices, TheBuiltinSynthesiserIsDeviceZero) {
  SystemMidiDevices devices;
  const std::vector<std::string> names = devices.DeviceNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "Sintetizzatore interno");
  EXPECT_NE(dynamic_cast<BuiltinSynthOutput*>(devices.MakeDevice(0).get()), nullptr);
  // Found by its key, which is not its caption, without listing the system's ports.
  const std::vector<MidiDevice> list = devices.Devices();
  EXPECT_EQ(list[0].caption, names[0]);
  EXPECT_NE(list[0].key, list[0].caption);
  EXPECT_EQ(devices.Find(0, list[0].key), 0u);
  EXPECT_EQ(devices.Find(3, list[0].key), 0u);
  EXPECT_EQ(devices.Find(0, names[0]), std::nullopt);
  EXPECT_EQ(devices.MakeDevice(names.size()), nullptr);
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_FALSE(names[i].empty()) << "device " << i;
}

TEST(SystemMidiDevices, WithoutSequencerOrJackServerTheListIsTheSynthesiserAlone) {
  if (std::filesystem::exists("/dev/snd/seq") || AlsaSequencerAvailable()) {
    GTEST_SKIP() << "this machine has an ALSA sequencer";
  }
  if (JackServerRunning()) GTEST_SKIP() << "a JACK server is running";
  SystemMidiDevices devices;
  EXPECT_EQ(devices.DeviceNames(), std::vector<std::string>{kBuiltinSynthName});
  EXPECT_EQ(devices.MakeDevice(1), nullptr);
}

TEST(SystemMidiDevices, APortWithoutANameIsCaptionedByItsNumber) {
  EXPECT_EQ(UnnamedPortCaption(3), "Porta MIDI 3");
}

TEST(SystemMidiDevices, OpensTheFirstSystemPort) {
  SystemMidiDevices devices;
  const std::vector<MidiDevice> list = devices.Devices();
  if (list.size() < 2) GTEST_SKIP() << "no MIDI output port on this machine besides the built-in synthesiser";
  MidiOutPort port(devices);
  EXPECT_TRUE(port.Open(1, list[1].key)) << list[1].caption;
  port.Close();
}

// The libraries write to the terminal by themselves when a sequencer, a server
// or a sound card is missing; the program must stay silent.
TEST(SystemMidiDevices, NothingReachesTheTerminal) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  {
    SystemMidiDevices devices;
    const std::vector<MidiDevice> list = devices.Devices();
    JackServerRunning();
    AlsaSequencerAvailable();
    MidiOutPort port(devices);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (port.Open(i, list[i].key)) SendMidiShort(port, 0xC0, 0, 0);
      port.Close();
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

// A private JACK server on the dummy backend with a capture client of its own,
// as a synthesiser or a recorder on the system would be.
class JackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VIRELLO_REQUIRE_SERVICE(jack_);
    // Every JACK client of the process, the MIDI port's and FluidSynth's included, goes to that server.
    env_ = std::make_unique<testing::ScopedEnv>(std::vector<std::string>{jack_.Environment()});
    QuietSoundLibraries();
  }

  testing::PrivateJack jack_;
  std::unique_ptr<testing::ScopedEnv> env_;
};

std::size_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST_F(JackTest, AJackMidiPortIsListedAndPlaysEveryMessageAsItsOwnBytes) {
  SystemMidiDevices devices;
  const std::vector<std::string> names = devices.DeviceNames();
  const std::size_t index = IndexOf(names, jack_.MidiPort());
  ASSERT_LT(index, names.size()) << "the sink's port is not listed";
  EXPECT_GE(index, 1u);

  const std::vector<Bytes> expected = {
      {0xC0, 49}, {0x90, 60, 127}, {0x90, 69, 127}, {0x90, 69, 0}, {0x90, 60, 0},
  };
  MidiOutPort port(devices);
  EXPECT_TRUE(testing::RetakeOnXRuns(jack_, "the port was played", [&]() -> testing::TakeVerdict {
    if (!port.Open(index, devices.Devices()[index].key)) return {::testing::AssertionFailure() << "did not open"};
    SendMidiShort(port, 0xC0, 49, 0);
    SendMidiShort(port, 0x90, 60, 127);
    port.ShortMsg(0x7F4590);
    port.ShortMsg(0x7F4590 - kVelocity127);
    port.Close();  // ends note 60, which is still sounding
    return testing::CompareMessages(jack_.AwaitEvents(expected.size()), expected);
  }));
}

// A port's entry in the server goes when the port does, however far the
// cycle has gone: a synthesiser that reads its input late in a cycle, as one
// woken late on a busy machine does, still receives what was sent just before
// the port closed (the note-offs of a close), take after take.
TEST_F(JackTest, ASynthesiserThatReadsLateInTheCycleReceivesWhatWasSentBeforeTheClose) {
  SystemMidiDevices devices;
  const std::vector<std::string> names = devices.DeviceNames();
  const std::size_t index = IndexOf(names, jack_.MidiPort());
  ASSERT_LT(index, names.size()) << "the sink's port is not listed";
  // Well within a cycle of 256 frames at 48 kHz (5.3 ms), and far longer
  // than it takes a client to take its port away.
  jack_.ReadLate(2ms);
  MidiOutPort port(devices);
  for (int take = 1; take <= 10; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    ASSERT_TRUE(testing::RetakeOnXRuns(jack_, "the port was played", [&]() -> testing::TakeVerdict {
      if (!port.Open(index, devices.Devices()[index].key)) return {::testing::AssertionFailure() << "did not open"};
      SendMidiShort(port, 0x90, 60, 127);
      port.Close();
      return testing::CompareMessages(jack_.AwaitEvents(2), {{0x90, 60, 127}, {0x90, 60, 0}});
    }));
  }
}

// The first news of late ports from `devices`, for as long as it lives.
class LateNews {
 public:
  explicit LateNews(SystemMidiDevices& devices) : devices_(devices), news_(announced_.get_future()) {
    devices_.WatchLateDevices([this] {
      if (!told_.exchange(true)) announced_.set_value();
    });
  }
  ~LateNews() { devices_.WatchLateDevices(nullptr); }
  LateNews(const LateNews&) = delete;
  LateNews& operator=(const LateNews&) = delete;

  bool Within(std::chrono::milliseconds timeout) const {
    return news_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  SystemMidiDevices& devices_;
  std::promise<void> announced_;
  std::future<void> news_;
  std::atomic<bool> told_ = false;
};

// Start-up lists the ports while the window is made, and the window's list
// waits for no JACK server: the port is in it, or announced once it is listed,
// and then in the next list. Either way it opens.
TEST_F(JackTest, APortListedAheadIsInTheListOrAnnouncedAndOpens) {
  SystemMidiDevices devices;
  const LateNews late(devices);
  devices.ListAhead();
  std::vector<MidiDevice> list = devices.Devices();
  auto found = std::ranges::find(list, jack_.MidiPort(), &MidiDevice::caption);
  if (found == list.end()) {
    ASSERT_TRUE(late.Within(10s)) << "the sink's port was neither listed nor announced";
    list = devices.Devices();
    found = std::ranges::find(list, jack_.MidiPort(), &MidiDevice::caption);
    ASSERT_NE(found, list.end()) << "the sink's port was announced but is not listed";
  }
  MidiOutPort port(devices);
  EXPECT_TRUE(testing::RetakeOnXRuns(jack_, "the port was played", [&]() -> testing::TakeVerdict {
    if (!port.Open(static_cast<std::uint32_t>(found - list.begin()), found->key)) {
      return {::testing::AssertionFailure() << "did not open"};
    }
    SendMidiShort(port, 0x90, 60, 127);
    port.Close();
    return testing::CompareMessages(jack_.AwaitEvents(2), {{0x90, 60, 127}, {0x90, 60, 0}});
  }));
}

// The list made ahead is the window's, and a server that does not answer
// keeps it waiting not at all; its ports are late, and whoever asks for them
// then waits for them no longer than a list would have.
TEST_F(JackTest, TheListMadeAheadWaitsForNoServerAndItsPortsComeLate) {
  SystemMidiDevices devices;
  const LateNews late(devices);
  jack_.Freeze();
  const auto start = std::chrono::steady_clock::now();
  devices.ListAhead();
  std::vector<MidiDevice> list = devices.Devices();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kJackPatience) << "the list waited for the stopped server";
  EXPECT_EQ(std::ranges::find(list, jack_.MidiPort(), &MidiDevice::caption), list.end());
  EXPECT_FALSE(devices.AwaitLateDevices()) << "a server that answers nothing has no ports to add";

  jack_.Thaw();
  ASSERT_TRUE(late.Within(10s)) << "the port was never announced";
  EXPECT_TRUE(devices.AwaitLateDevices());
  list = devices.Devices();
  EXPECT_NE(std::ranges::find(list, jack_.MidiPort(), &MidiDevice::caption), list.end());
  EXPECT_FALSE(devices.AwaitLateDevices()) << "ports already listed are not late";
}

// Start-up has the JACK ports listed once its window has painted: not before,
// and not much later should it never paint.
TEST_F(JackTest, PortsListedAfterAMomentWaitForItOrHalfASecond) {
  for (const bool comes : {true, false}) {
    SCOPED_TRACE(comes ? "the moment comes" : "the moment never comes");
    SystemMidiDevices devices;
    const LateNews late(devices);
    std::promise<void> moment;
    const auto start = std::chrono::steady_clock::now();
    devices.ListAhead(moment.get_future().share());
    std::vector<MidiDevice> list = devices.Devices();
    EXPECT_EQ(std::ranges::find(list, jack_.MidiPort(), &MidiDevice::caption), list.end());
    EXPECT_FALSE(late.Within(300ms)) << "listed before the moment came";
    if (comes) moment.set_value();
    ASSERT_TRUE(late.Within(10s)) << "the port was never announced";
    if (!comes) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    }
    list = devices.Devices();
    EXPECT_NE(std::ranges::find(list, jack_.MidiPort(), &MidiDevice::caption), list.end());
  }
}

// The program lists JACK's ports through its helper process: the same names,
// in the same order, as a listing of the process's own.
TEST_F(JackTest, ARunningServerIsNeverTakenForNone) { EXPECT_TRUE(JackServerMayBeRunning()); }

TEST_F(JackTest, TheHelperListsThePortsAsTheProgramItselfWould) {
  std::optional<std::vector<std::string>> apart;
  ASSERT_TRUE(ListJackMidiInputsApart(VIRELLO_TEST_JACK_PORT_LISTER,
                                      [&](std::vector<std::string> names) { apart = std::move(names); }));
  ASSERT_TRUE(apart.has_value());
  std::vector<std::string> here;
  const char** names = jack_get_ports(jack_.Client(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
  ASSERT_NE(names, nullptr);
  for (unsigned i = 0; names[i]; ++i) here.emplace_back(names[i]);
  jack_free(names);
  EXPECT_EQ(*apart, here);
  EXPECT_NE(std::ranges::find(*apart, jack_.MidiPort()), apart->end());
}

// A server's socket tells that a JACK server may run, and nothing else does:
// the registry and database that a server leaves behind once it has run are
// no server. Where the JACK library is PipeWire's, no socket can tell.
TEST(JackServerSockets, ASocketOrAJack1FolderMeansAServerMayRun) {
  constexpr const char* kJack2 = "/usr/lib/x86_64-linux-gnu/libjack.so.0";
  constexpr const char* kPipeWire = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack/libjack.so.0";
  const struct {
    const char* what;
    std::vector<std::string> sockets, folders, files;
    const char* library;
    bool may_run;
  } cases[] = {
      {"an empty folder", {}, {}, {}, kJack2, false},
      {"what a server that ran leaves", {}, {"jack_db-0"}, {"jack-shm-registry", "jack_sem.0_default_x"}, kJack2, false},
      {"a JACK 2 server's socket", {"jack_default_0_0"}, {"jack_db-0"}, {"jack-shm-registry"}, kJack2, true},
      {"a named server's socket", {"jack_studio_1000_0"}, {}, {}, kJack2, true},
      {"a JACK 1 server's folder", {}, {"jack-1000"}, {}, kJack2, true},
      {"PipeWire's library, no socket", {}, {}, {}, kPipeWire, true},
      {"an unknown library", {}, {}, {}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir("virello-shm");
    std::vector<int> listening;
    for (const std::string& name : c.sockets) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = (dir.Path() / name).string();
      ASSERT_LT(path.size(), sizeof address.sun_path);
      path.copy(address.sun_path, path.size());
      ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      listening.push_back(fd);
    }
    for (const std::string& name : c.folders) std::filesystem::create_directory(dir.Path() / name);
    for (const std::string& name : c.files) std::ofstream(dir.Path() / name) << "x";
    EXPECT_EQ(JackServerMayBeRunning(dir.Path().string(), c.library), c.may_run);
    for (const int fd : listening) close(fd);
  }
  EXPECT_TRUE(JackServerMayBeRunning("/nonexistent/virello-shm", kJack2)) << "a folder it cannot read";
}

TEST(JackPortLister, WithoutAServerTheListIsEmpty) {
  testing::ScopedEnv env({"JACK_DEFAULT_SERVER=virello-no-such-server"});
  std::optional<std::vector<std::string>> listed;
  ASSERT_TRUE(ListJackMidiInputsApart(VIRELLO_TEST_JACK_PORT_LISTER,
                                      [&](std::vector<std::string> names) { listed = std::move(names); }));
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

TEST(JackPortLister, AHelperThatIsNotThereListsNothing) {
  bool called = false;
  EXPECT_FALSE(ListJackMidiInputsApart("/nonexistent/virello-jack-ports", [&](std::vector<std::string>) { called = true; }));
  EXPECT_FALSE(called);
}

TEST(JackPortLister, ANameCutShortIsDropped) {
  using namespace std::string_literals;
  const struct {
    std::string written;
    std::vector<std::string> names;
  } cases[] = {
      {""s, {}},
      {"a:in\0"s, {"a:in"}},
      {"a:in\0b:midi in\0"s, {"a:in", "b:midi in"}},
      {"a:in\0b:mi"s, {"a:in"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitJackPortList(c.written), c.names) << c.written.size() << " bytes";
}

TEST_F(JackTest, APortThatWentAwayDoesNotOpen) {
  SystemMidiDevices devices;
  const std::vector<std::string> names = devices.DeviceNames();
  const std::size_t index = IndexOf(names, jack_.MidiPort());
  ASSERT_LT(index, names.size());
  const std::string key = devices.Devices()[index].key;

  // The server ends with its last client (jackd -T): another client keeps it
  // running, so that the port goes and the server stays.
  jack_client_t* keeper = jack_client_open("virello-test-keeper", JackNoStartServer, nullptr);
  ASSERT_NE(keeper, nullptr);
  jack_.CloseCapture();
  // A device made from the list before the port went away...
  const std::unique_ptr<MidiOutput> stale = devices.MakeDevice(index);
  ASSERT_NE(stale, nullptr);
  EXPECT_FALSE(stale->Open());
  // ...and the port, which looks the name up again.
  MidiOutPort port(devices);
  EXPECT_FALSE(port.Open(index, key));
  EXPECT_FALSE(port.IsOpen());
  jack_client_close(keeper);
}

TEST_F(JackTest, TheBuiltinSynthesiserSoundsThroughTheAudioServer) {
  std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
  ASSERT_NE(engine, nullptr);
  engine->Reset();

  BuiltinSynthOutput synth;
  ASSERT_TRUE(synth.Open()) << "no audio output opened although a JACK server runs";
  if (engine->AudioDriver() != "jack") {
    synth.Close();
    GTEST_SKIP() << "the desktop's sound server (" << engine->AudioDriver() << ") took the output";
  }
  EXPECT_TRUE(engine->AudioRunning());
  EXPECT_TRUE(Render(*engine, 10ms).empty()) << "an offline rendering would steal the audio output's sound";

  const char** outputs =
      jack_get_ports(jack_.Client(), "^Virello[^:]*:left$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  ASSERT_NE(outputs, nullptr) << "the synthesiser has no JACK output";
  ASSERT_TRUE(jack_.ConnectAudioFrom(outputs[0]));
  jack_free(outputs);

  synth.Send(PackShortMessage(kProgramChangeStatus, 0, 0));
  synth.Send(PackShortMessage(kNoteOnStatus, 69, 127));
  const std::vector<float> sound = jack_.Record(1200ms);
  synth.Send(PackShortMessage(kNoteOnStatus, 69, 0));
  const double pitch = testing::FundamentalFrequency(testing::Stretch(sound, 48000, 0.3, 1.1), 48000);
  EXPECT_NEAR(testing::CentsFrom(pitch, 440.0), 0, 10) << pitch << " Hz";

  synth.Close();
  EXPECT_FALSE(engine->AudioRunning());
  EXPECT_FALSE(Render(*engine, 10ms).empty());
}

TEST_F(JackTest, NothingReachesTheTerminal) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  {
    SystemMidiDevices devices;
    const std::vector<MidiDevice> list = devices.Devices();
    MidiOutPort port(devices);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (port.Open(i, list[i].key)) SendMidiShort(port, 0x90, 60, 127);
      port.Close();
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace virello
