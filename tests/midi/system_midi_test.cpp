// The system's device list and its real backends. Where the machine has no
// ALSA sequencer and no JACK server (a build server), the list is the built-in
// synthesiser alone; the JACK tests start a private dummy JACK server of their
// own, so that the system ports and the built-in synthesiser's audio output are
// exercised for real on any machine that has jackd.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BuiltinSynth.h"
#include "MidiOutPort.h"
#include "SystemMidi.h"
#include "pitch.h"

extern char** environ;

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
  const std::vector<std::string> names = devices.DeviceNames();
  if (names.size() < 2) GTEST_SKIP() << "no MIDI output port on this machine besides the built-in synthesiser";
  MidiOutPort port(devices);
  EXPECT_TRUE(port.Open(1, names[1])) << names[1];
  port.Close();
}

// The libraries write to the terminal by themselves when a sequencer, a server
// or a sound card is missing; the program must stay silent.
TEST(SystemMidiDevices, NothingReachesTheTerminal) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  {
    SystemMidiDevices devices;
    const std::vector<std::string> names = devices.DeviceNames();
    JackServerRunning();
    AlsaSequencerAvailable();
    MidiOutPort port(devices);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (port.Open(i, names[i])) SendMidiShort(port, 0xC0, 0, 0);
      port.Close();
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

// A private JACK server on the dummy backend, and a client of its own that
// takes MIDI and audio in, as a synthesiser or a recorder on the system would.
class JackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = "virello-test-" + std::to_string(getpid());
    // Every JACK client of the process, RtMidi's and FluidSynth's included, goes to that server.
    setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
    QuietSoundLibraries();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -T: the server ends by itself when this process's clients are gone, even if the test dies.
    const char* argv[] = {"jackd",   "-T",   "-n", server_.c_str(), "--no-realtime", "-d", "dummy",
                          "-r",      "48000", "-p", "256",           nullptr};
    const int spawned = posix_spawnp(&jackd_, "jackd", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      jackd_ = 0;
      GTEST_SKIP() << "jackd is not installed: cannot test the JACK backend";
    }
    // The sink is the server's first client and keeps it alive.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(client_ = jack_client_open("virello-sink", JackNoStartServer, nullptr))) {
      if (std::chrono::steady_clock::now() > deadline) GTEST_SKIP() << "jackd did not start a dummy server";
      std::this_thread::sleep_for(50ms);
    }
    midi_in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    audio_in_ = jack_port_register(client_, "audio", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ASSERT_NE(midi_in_, nullptr);
    ASSERT_NE(audio_in_, nullptr);
    jack_set_process_callback(client_, &JackTest::Process, this);
    ASSERT_EQ(jack_activate(client_), 0);
  }

  void TearDown() override {
    CloseSink();
    if (jackd_ > 0) {
      kill(jackd_, SIGTERM);
      waitpid(jackd_, nullptr, 0);
      // The semaphore of a client that outlives its server's cleanup stays behind.
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        if (entry.path().filename().string().find("_" + server_ + "_") != std::string::npos) {
          std::filesystem::remove(entry.path(), error);
        }
      }
    }
    unsetenv("JACK_DEFAULT_SERVER");
  }

  void CloseSink() {
    if (!client_) return;
    jack_client_close(client_);
    client_ = nullptr;
  }

  std::string SinkMidiPort() const { return jack_port_name(midi_in_); }

  // The MIDI messages the sink has received so far.
  std::vector<Bytes> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Waits until `count` messages have come in or two seconds have passed.
  std::vector<Bytes> AwaitMessages(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (Received().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return Received();
  }

  // `duration` of what comes into the sink's audio port, from now on.
  std::vector<float> Record(std::chrono::milliseconds duration) {
    {
      std::lock_guard lock(mutex_);
      audio_.clear();
      recording_ = true;
    }
    std::this_thread::sleep_for(duration);
    std::lock_guard lock(mutex_);
    recording_ = false;
    return audio_;
  }

  static int Process(jack_nframes_t frames, void* data) {
    auto* self = static_cast<JackTest*>(data);
    void* midi = jack_port_get_buffer(self->midi_in_, frames);
    const auto* audio = static_cast<const float*>(jack_port_get_buffer(self->audio_in_, frames));
    std::lock_guard lock(self->mutex_);
    const jack_nframes_t events = jack_midi_get_event_count(midi);
    for (jack_nframes_t i = 0; i < events; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, midi, i) == 0) self->received_.emplace_back(event.buffer, event.buffer + event.size);
    }
    if (self->recording_) self->audio_.insert(self->audio_.end(), audio, audio + frames);
    return 0;
  }

  std::string server_;
  pid_t jackd_ = 0;
  jack_client_t* client_ = nullptr;
  jack_port_t* midi_in_ = nullptr;
  jack_port_t* audio_in_ = nullptr;
  std::mutex mutex_;
  std::vector<Bytes> received_;
  bool recording_ = false;
  std::vector<float> audio_;
};

std::size_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST_F(JackTest, AJackMidiPortIsListedAndPlaysEveryMessageAsItsOwnBytes) {
  SystemMidiDevices devices;
  const std::vector<std::string> names = devices.DeviceNames();
  const std::size_t index = IndexOf(names, SinkMidiPort());
  ASSERT_LT(index, names.size()) << "the sink's port is not listed";
  EXPECT_GE(index, 1u);

  MidiOutPort port(devices);
  ASSERT_TRUE(port.Open(index, names[index]));
  SendMidiShort(port, 0xC0, 49, 0);
  SendMidiShort(port, 0x90, 60, 127);
  port.ShortMsg(0x7F4590);
  port.ShortMsg(0x7F4590 - kVelocity127);
  port.Close();  // ends note 60, which is still sounding

  const std::vector<Bytes> expected = {
      {0xC0, 49}, {0x90, 60, 127}, {0x90, 69, 127}, {0x90, 69, 0}, {0x90, 60, 0},
  };
  EXPECT_EQ(AwaitMessages(expected.size()), expected);
}

TEST_F(JackTest, APortThatWentAwayDoesNotOpen) {
  SystemMidiDevices devices;
  const std::vector<std::string> names = devices.DeviceNames();
  const std::size_t index = IndexOf(names, SinkMidiPort());
  ASSERT_LT(index, names.size());
  const std::string name = names[index];

  CloseSink();
  // A device made from the list before the port went away...
  const std::unique_ptr<MidiOutput> stale = devices.MakeDevice(index);
  ASSERT_NE(stale, nullptr);
  EXPECT_FALSE(stale->Open());
  // ...and the port, which looks the name up again.
  MidiOutPort port(devices);
  EXPECT_FALSE(port.Open(index, name));
  EXPECT_FALSE(port.IsOpen());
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
  EXPECT_TRUE(engine->Render(10ms).empty()) << "an offline rendering would steal the audio output's sound";

  const char** outputs = jack_get_ports(client_, "^Virello[^:]*:left$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  ASSERT_NE(outputs, nullptr) << "the synthesiser has no JACK output";
  ASSERT_EQ(jack_connect(client_, outputs[0], jack_port_name(audio_in_)), 0);
  jack_free(outputs);

  synth.Send(PackShortMessage(kProgramChangeStatus, 0, 0));
  synth.Send(PackShortMessage(kNoteOnStatus, 69, 127));
  const std::vector<float> sound = Record(1200ms);
  synth.Send(PackShortMessage(kNoteOnStatus, 69, 0));
  const double pitch = testing::FundamentalFrequency(testing::Stretch(sound, 48000, 0.3, 1.1), 48000);
  EXPECT_NEAR(testing::CentsFrom(pitch, 440.0), 0, 10) << pitch << " Hz";

  synth.Close();
  EXPECT_FALSE(engine->AudioRunning());
  EXPECT_FALSE(engine->Render(10ms).empty());
}

TEST_F(JackTest, NothingReachesTheTerminal) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  {
    SystemMidiDevices devices;
    const std::vector<std::string> names = devices.DeviceNames();
    MidiOutPort port(devices);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (port.Open(i, names[i])) SendMidiShort(port, 0x90, 60, 127);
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
