// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Private copies of the services the program meets on a user's machine — a JACK
// server, a PulseAudio daemon, an X server — each started by one test and
// stopped with it, even when the test fails, and the child processes they run
// as. Nothing here touches the user's own sound or display set-up: every
// service lives under a name, socket or folder of its own.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace virello::testing {

using namespace std::chrono_literals;

// All of a file (a child's or a server's log), empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& file);

// True when `tool` is an executable file in one of the folders of PATH.
bool ToolOnPath(const std::string& tool);

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "virello-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Environment assignments for this process, undone when the object goes: each
// "NAME=value" sets NAME, each bare "NAME" removes it.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::string>& assignments);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A child process. It dies with the test process (the kernel sends it SIGTERM
// when the thread that started it ends first), and the object ends and reaps
// it when destroyed.
class ChildProcess {
 public:
  struct Options {
    // Changes to this process's environment, as for ScopedEnv.
    std::vector<std::string> env;
    // Where standard output and standard error go.
    std::string log = "/dev/null";
    // When set, standard output goes to this descriptor instead.
    int stdout_fd = -1;
    // When set, the child gets this descriptor as its descriptor 3.
    int fd3 = -1;
  };

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  // Starts argv[0], searched on PATH. On failure the result is not Started()
  // and Error() tells why.
  static ChildProcess Start(const std::vector<std::string>& argv, const Options& options);
  static ChildProcess Start(const std::vector<std::string>& argv) { return Start(argv, Options{}); }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  const std::string& Error() const { return error_; }

  // The exit status once the process has ended within `timeout` (128 + the
  // signal's number when a signal ended it); nothing while it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running() { return Started() && !Wait(0ms); }
  // Sends `signal`, waits up to `grace`, then kills; returns the exit status.
  int Stop(int signal = SIGTERM, std::chrono::milliseconds grace = 5s);

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;
  std::string error_;
};

struct CommandResult {
  std::optional<int> status;  // nothing when it could not start or ran out of time
  std::string output;         // its standard output
  bool Ok() const { return status == 0; }
};

// Runs a command to its end, killed after `timeout`; standard error is dropped.
CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 10s,
                         const std::vector<std::string>& env = {});

// What the services have in common: either running, or a tool is missing (the
// test skips), or it failed to come up (the test fails), with the reason.
class Service {
 public:
  bool Running() const { return problem_.empty(); }
  bool ToolMissing() const { return missing_; }
  const std::string& Problem() const { return problem_; }

 protected:
  void SetMissing(const std::string& tool, const std::string& package, const std::string& what);
  void SetFailed(const std::string& why) { problem_ = why; }
  // Not to be had in this build: the tests that need the service skip.
  void SetUnavailable(const std::string& why) {
    problem_ = why;
    missing_ = true;
  }

 private:
  std::string problem_;
  bool missing_ = false;
};

// In a test or its SetUp: skips when a tool of the service is not installed,
// fails when it is installed but the service did not come up.
#define VIRELLO_REQUIRE_SERVICE(service)                                     \
  do {                                                                       \
    if ((service).ToolMissing()) GTEST_SKIP() << (service).Problem();        \
    ASSERT_TRUE((service).Running()) << (service).Problem();                 \
  } while (false)

// A JACK server on the dummy backend (it runs in real time without a sound
// card) under a name of its own, with a capture client that takes MIDI and
// audio in the way a synthesiser or a recorder would. The server ends by itself
// once its last client is gone (jackd -T), even if the test process dies.
class PrivateJack : public Service {
 public:
  using Bytes = std::vector<unsigned char>;
  // A MIDI message as the capture port received it, with the frame time of the
  // server at which it arrived.
  struct MidiEvent {
    jack_nframes_t frame;
    Bytes bytes;
  };

  explicit PrivateJack(int sample_rate = 48000, int period = 256);
  ~PrivateJack();
  PrivateJack(const PrivateJack&) = delete;
  PrivateJack& operator=(const PrivateJack&) = delete;

  const std::string& Name() const { return name_; }
  // What sends the JACK clients of a process to this server.
  std::string Environment() const { return "JACK_DEFAULT_SERVER=" + name_; }
  // The capture client's ports, by their full names ("client:port").
  std::string MidiPort() const;
  std::string AudioPort() const;
  jack_client_t* Client() const { return client_; }
  double SampleRate() const;

  std::vector<MidiEvent> Events();
  std::vector<Bytes> Messages();
  // The events once `count` have come in, or all there are after `timeout`.
  std::vector<MidiEvent> AwaitEvents(std::size_t count, std::chrono::milliseconds timeout = 2s);
  std::vector<Bytes> AwaitMessages(std::size_t count, std::chrono::milliseconds timeout = 2s);
  void ClearEvents();

  // `duration` of what comes into the capture's audio port, from now on.
  std::vector<float> Record(std::chrono::milliseconds duration);
  // True while some port is connected to the capture's MIDI input.
  bool MidiInConnected() const;
  // Connects an output port (full name) to the capture's audio input.
  bool ConnectAudioFrom(const std::string& output_port);

  // What the server has logged so far.
  std::string Log() const;
  // How many cycles the server has missed so far (xruns): in such a cycle the
  // capture may lose the MIDI messages sent to it. A server without real-time
  // priority misses some whenever the machine is busy.
  int XRuns() const { return xruns_; }
  // The server's frame times at which it reported the cycles it missed, and its frame time now.
  std::vector<jack_nframes_t> XRunFrames();
  jack_nframes_t FrameTime() const;

  // Has the capture read its MIDI input `late` into every cycle from now on,
  // as a synthesiser woken late on a busy machine does, though still within
  // the cycle: no cycle is missed.
  void ReadLate(std::chrono::microseconds late) { read_late_ = late.count(); }

  // Takes the capture client away, as when a synthesiser quits.
  void CloseCapture();

  // Kills the server (SIGKILL, as a crash or a hasty restart ends it), waits
  // `away` and starts it again under the same name with its capture client,
  // as a user restarts a server to change its buffer size. False, with the
  // reason in Problem(), when it did not come back.
  bool Restart(std::chrono::milliseconds away);

  // Stops the server as a hung one is (SIGSTOP): it keeps its sockets and
  // shared memory, and answers nothing until Thaw() lets it go on. A frozen
  // server is let go before it is stopped for good.
  void Freeze();
  void Thaw();

 private:
  static int Process(jack_nframes_t frames, void* data);
  static int XRun(void* data);
  // Starts the server and its capture client, the server logging to `log_name` in its folder.
  void Launch(const std::string& log_name);

  std::string name_;
  int sample_rate_ = 0;
  int period_ = 0;
  int restarts_ = 0;
  std::filesystem::path log_;
  int name_lock_ = -1;
  std::unique_ptr<TempDir> dir_;
  ChildProcess jackd_;
  bool frozen_ = false;
  jack_client_t* client_ = nullptr;
  jack_port_t* midi_in_ = nullptr;
  jack_port_t* audio_in_ = nullptr;
  std::mutex mutex_;
  std::vector<MidiEvent> events_;
  bool recording_ = false;
  std::vector<float> audio_;
  std::atomic<int> xruns_{0};
  std::vector<jack_nframes_t> xrun_frames_;
  std::atomic<long long> read_late_{0};  // microseconds
};

// The servers that speak PulseAudio's protocol on users' desktops: PulseAudio
// itself, and PipeWire with its pipewire-pulse (Debian 12's GNOME desktop,
// Ubuntu, Fedora), where wireplumber links the streams to the sinks.
enum class SoundServer { kPulseAudio, kPipeWire };
// "PulseAudio", "PipeWire".
std::string SoundServerName(SoundServer server);
// How gtest shows it in a failing test's parameter.
inline void PrintTo(SoundServer server, std::ostream* out) { *out << SoundServerName(server); }

// A sound server of its own, as root too: its own HOME, runtime and
// configuration folders and a unix socket in a temporary folder, one null sink
// (kSink, 48 kHz stereo, floating point: silence in it is exact zeros and
// nothing else is) whose monitor a recorder can listen to. PipeWire also gets a
// session bus of its own, and its session manager looks for no sound cards,
// cameras or Bluetooth devices.
class PrivatePulse : public Service {
 public:
  static constexpr const char* kSink = "virello_test";
  static constexpr int kRate = 48000;

  explicit PrivatePulse(SoundServer server = SoundServer::kPulseAudio);
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  // "unix:<socket>".
  std::string Server() const;
  SoundServer Kind() const { return kind_; }
  // What a client of this process or a child needs to reach this daemon and no
  // other, without reading or writing the user's PulseAudio files.
  std::vector<std::string> ClientEnvironment() const;
  CommandResult Pactl(const std::vector<std::string>& args) const;
  const std::filesystem::path& Dir() const { return dir_->Path(); }
  // What the server has logged so far.
  std::string Log() const;

  // Stops the server (PipeWire: pipewire-pulse, wireplumber and pipewire, as
  // a user restarts them), waits `away` and starts it again on the same socket,
  // as after a crash or a restart by the user; it comes back with kSink, the
  // default again. False when it did not come back. `meanwhile` runs on the
  // calling thread while the server is away (a window handling its events
  // through the loss), within `away`. (Not on a thread of its own: the server
  // started by a thread ends with that thread.)
  bool Restart(std::chrono::milliseconds away, const std::function<void()>& meanwhile = nullptr);
  // The two halves of Restart, for a test that acts while the server is
  // away: Stop() leaves no server on the socket (as before a desktop's server
  // has started), StartAgain() starts one there as Restart does.
  void Stop();
  bool StartAgain();
  // Another null sink like kSink, named `name`, once the server lists it and
  // plays what is streamed to it at once.
  bool AddSink(const std::string& name);
  // Makes `name` the default sink, as a desktop does when headphones are
  // plugged in; true once the server says so.
  bool SetDefaultSink(const std::string& name);
  // Stops the server the clients talk to as a hung one is (SIGSTOP): it keeps
  // its socket and its clients, and answers nothing until Thaw(). A frozen
  // server is let go before it is stopped.
  void Freeze();
  void Thaw();

 private:
  void StartPulseAudio();
  void StartPipeWire();
  void LaunchPulseAudio();
  void LaunchPipeWire();
  void StopServer();
  // Waits until the server answers on its socket; false (with the reason set)
  // when `process` ended or it took too long.
  bool AwaitAnswer(ChildProcess& process, const std::filesystem::path& log);

  SoundServer kind_;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path socket_;
  std::filesystem::path log_;
  // PipeWire's: its session bus, the graph, the session manager.
  ChildProcess bus_;
  ChildProcess pipewire_;
  ChildProcess wireplumber_;
  // The server the clients talk to: pulseaudio or pipewire-pulse.
  ChildProcess daemon_;
  bool frozen_ = false;
  // What PipeWire's processes start with.
  std::vector<std::string> pipewire_env_;
};

// Records the private daemon's null sink (parecord of its monitor, mono floats
// at PrivatePulse::kRate) from construction until Stop().
class PulseRecorder {
 public:
  explicit PulseRecorder(const PrivatePulse& pulse, const std::string& sink = PrivatePulse::kSink);
  ~PulseRecorder();
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  // False (with the reason) when parecord would not start or record.
  bool Recording() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // Ends the recording and returns what it holds.
  std::vector<float> Stop();

 private:
  std::filesystem::path file_;
  ChildProcess parecord_;
  std::string error_;
};

// An X server of its own on the first free display, with no window manager.
class PrivateXvfb : public Service {
 public:
  explicit PrivateXvfb(int width = 1024, int height = 768);
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // ":N".
  const std::string& Display() const { return display_; }
  std::string Environment() const { return "DISPLAY=" + display_; }

 private:
  std::unique_ptr<TempDir> dir_;
  ChildProcess xvfb_;
  std::string display_;
};

// A D-Bus session bus of its own, as every desktop session has one. A program
// that finds none tries to start one for itself (libdbus's X11 autolaunch), a
// cost no desktop user pays.
class PrivateSessionBus : public Service {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  std::string Environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

 private:
  std::unique_ptr<TempDir> dir_;
  ChildProcess bus_;
  std::string address_;
};

// A Wayland compositor of its own: sway on its headless backend, with no input
// devices but the virtual keyboards of its clients and software rendering, as
// a test's desktop. sway refuses to run as root, so a root test process runs it
// as the unprivileged user "nobody", in a runtime folder of that user's; it
// serves root's clients all the same.
class PrivateSway : public Service {
 public:
  // The compositor's key repeat, set in its configuration: a key held longer
  // than kRepeatDelay is repeated kRepeatRate times a second by the client.
  static constexpr std::chrono::milliseconds kRepeatDelay{500};
  static constexpr int kRepeatRate = 30;

  PrivateSway();
  ~PrivateSway();
  PrivateSway(const PrivateSway&) = delete;
  PrivateSway& operator=(const PrivateSway&) = delete;

  // What makes a Qt program a native client of this compositor and of no
  // other display: its socket by full path, the wayland platform, no X display.
  std::vector<std::string> ClientEnvironment() const;
  // swaymsg with `args`, on this compositor.
  CommandResult Swaymsg(const std::vector<std::string>& args) const;
  // wtype with `args`: keys typed on a new virtual keyboard. Each call waits a
  // quarter of a second first, or the compositor loses its first key while the
  // keyboard is being announced to the client; and since a new keyboard closes
  // an open popup menu, a whole menu path must be typed in one call.
  CommandResult Type(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 20s) const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path socket_;
  std::filesystem::path ipc_socket_;
  ChildProcess sway_;
};

}  // namespace virello::testing
