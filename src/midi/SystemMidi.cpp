// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemMidi.h"

#include <unistd.h>

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <utility>

#include "BuiltinSynth.h"
#include "JackMidiOut.h"
#include "JackPortLister.h"
#include "ServerThreads.h"
#include "SoundLog.h"
#include "SoundSystem.h"

namespace virello {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kClientName = "Virello";
constexpr const char* kPortName = "MIDI-Out";

// How long a device click waits for a port to open, and the exit for it to
// close, before going on without it: far longer than either takes with a
// server that answers, even on a busy machine.
constexpr std::chrono::milliseconds kOpenPatience = 1500ms;
constexpr std::chrono::milliseconds kClosePatience = 1000ms;
// How long a JACK port's close waits for its last messages to be taken in two
// cycles, within kClosePatience: two of the longest cycles JACK runs (8192
// frames at 44.1 kHz) and room to spare.
constexpr std::chrono::milliseconds kDrainPatience = 500ms;
// How long a JACK listing waits for the moment it was told to wait for.
constexpr std::chrono::milliseconds kHeldAtMost = 500ms;

const char* ApiName(SystemMidiDevices::Api api) { return api == SystemMidiDevices::Api::Alsa ? "ALSA" : "JACK"; }

// RtMidi prints to std::cerr unless a callback takes its errors; they go to the
// "virello.sound" log instead. Warnings (a port name that cannot be read, for
// one) change nothing for the program.
void LogRtMidiError(RtMidiError::Type, const std::string& message, void*) {
  qCDebug(lcSound, "RtMidi: %s", message.c_str());
}

// A JACK server that has not answered within kJackPatience is taken for absent,
// as everywhere else: the open then fails at once, and a choice of the port
// once the server answers again opens it.
bool ApiAvailable(SystemMidiDevices::Api api) {
  return api == SystemMidiDevices::Api::Alsa ? AlsaSequencerAvailable() : JackServerRunning(kJackPatience);
}

// RtMidi, for the ALSA sequencer alone (JACK's ports are the program's own,
// JackMidiOut.h), asked for by name: RtMidi's default constructor throws
// where there is no ALSA sequencer instead of going on to JACK. The
// availability check comes first because RtMidi prints a failed start-up
// before it throws.
std::unique_ptr<RtMidiOut> MakeAlsaRtMidiOut(RtMidiErrorCallback on_error, void* data) {
  if (!ApiAvailable(SystemMidiDevices::Api::Alsa)) {
    qCDebug(lcSound, "MIDI: no ALSA sequencer");
    return nullptr;
  }
  try {
    auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
    out->setErrorCallback(on_error, data);
    return out;
  } catch (const RtMidiError& error) {
    qCWarning(lcSound, "RtMidi (ALSA): %s", error.what());
    return nullptr;
  }
}

std::vector<SystemMidiDevices::Port> ListAlsaPorts() {
  std::vector<SystemMidiDevices::Port> ports;
  std::unique_ptr<RtMidiOut> out = MakeAlsaRtMidiOut(&LogRtMidiError, nullptr);
  if (!out) return ports;
  try {
    const unsigned count = out->getPortCount();
    for (unsigned i = 0; i < count; ++i) ports.push_back({SystemMidiDevices::Api::Alsa, i, out->getPortName(i)});
  } catch (const RtMidiError& error) {
    qCWarning(lcSound, "RtMidi (ALSA): listing the ports: %s", error.what());
  }
  return ports;
}

// An open port: an ALSA one through RtMidi, with whether its error callback
// has reported a failure, or a JACK one of the program's own (JackMidiOut.h
// tells why not RtMidi's). It is made and ended on threads that may be left to
// themselves (CallWithin), so it lives apart from the device that uses it.
struct Connection {
  static void OnError(RtMidiError::Type type, const std::string& message, void* data) {
    LogRtMidiError(type, message, data);
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) {
      static_cast<Connection*>(data)->failed = true;
    }
  }

  void ClosePort() {
    if (jack_out) {
      jack_out->Close(kDrainPatience);
      return;
    }
    try {
      out->closePort();
    } catch (const RtMidiError& error) {
      qCDebug(lcSound, "RtMidi: closing a port: %s", error.what());
    }
  }

  // A JACK port's server, as it ran when the port opened (JackServerRun).
  // libjack frees the clients of a server that went at the process's next
  // client open, so a connection whose server has gone or started again is
  // never called into any more: its sends are dropped, and it is abandoned
  // rather than closed (a few KiB, once per restart of the server).
  bool jack = false;
  unsigned long server_run = 0;
  Clock::time_point checked;
  bool gone = false;

  bool ServerGone(bool now) {
    if (!jack || gone) return gone;
    // Asked of every send, looked at every kCheckEvery: a stat and a connect.
    const auto at = Clock::now();
    if (!now && at - checked < kCheckEvery) return false;
    checked = at;
    gone = JackServerRun() != server_run || !JackServerSocketOpen();
    if (gone) qCDebug(lcSound, "MIDI: the JACK server of the port went away: nothing more is sent to it");
    return gone;
  }
  static constexpr std::chrono::milliseconds kCheckEvery{500};

  // Left as it is, for a server that went: never closed, never called into.
  void Abandon() {
    static_cast<void>(out.release());
    static_cast<void>(jack_out.release());
  }

  void Send(const unsigned char* bytes, std::size_t size, const std::string& name) {
    if (jack_out) {
      if (!jack_out->Send(bytes, size)) {
        qCDebug(lcSound, "MIDI: the queue towards \"%s\" is full: a message dropped", name.c_str());
      }
      return;
    }
    try {
      out->sendMessage(bytes, size);
    } catch (const RtMidiError& error) {
      qCDebug(lcSound, "RtMidi: sending to \"%s\": %s", name.c_str(), error.what());
    }
  }

  std::atomic<bool> failed = false;
  std::unique_ptr<RtMidiOut> out;  // goes before `failed`, which its callback sets
  std::unique_ptr<JackMidiOut> jack_out;
};

// Opens a port of `port`'s API towards `port`; nullptr when it is not
// there or would not open.
std::shared_ptr<Connection> Connect(const SystemMidiDevices::Port& port) {
  auto connection = std::make_shared<Connection>();
  if (port.api == SystemMidiDevices::Api::Jack) {
    connection->jack = true;
    connection->server_run = JackServerRun();
    connection->checked = Clock::now();
    if (!ApiAvailable(port.api)) {
      qCDebug(lcSound, "MIDI: no JACK server answering");
      return nullptr;
    }
    std::string why;
    connection->jack_out = JackMidiOut::Open(kClientName, kPortName, port.name, &why);
    if (!connection->jack_out) {
      qCWarning(lcSound, "MIDI: the JACK port \"%s\" %s", port.name.c_str(), why.c_str());
      return nullptr;
    }
    return connection;
  }
  connection->out = MakeAlsaRtMidiOut(&Connection::OnError, connection.get());
  if (!connection->out) return nullptr;
  RtMidiOut& out = *connection->out;
  try {
    // Port numbers shift when another port comes or goes, so the port is
    // found again by its name.
    const unsigned count = out.getPortCount();
    std::optional<unsigned> found;
    if (port.index < count && out.getPortName(port.index) == port.name) {
      found = port.index;
    } else if (!port.name.empty()) {
      for (unsigned i = 0; i < count && !found; ++i) {
        if (out.getPortName(i) == port.name) found = i;
      }
    }
    if (!found) {
      qCWarning(lcSound, "MIDI: the %s port \"%s\" is no longer there", ApiName(port.api), port.name.c_str());
      return nullptr;
    }
    connection->failed = false;
    out.openPort(*found, kPortName);
    if (connection->failed || !out.isPortOpen()) {
      qCWarning(lcSound, "MIDI: the %s port \"%s\" would not open", ApiName(port.api), port.name.c_str());
      return nullptr;
    }
  } catch (const RtMidiError& error) {
    qCWarning(lcSound, "RtMidi (%s): opening \"%s\": %s", ApiName(port.api), port.name.c_str(), error.what());
    return nullptr;
  }
  return connection;
}

// A MIDI output port of the ALSA sequencer or of JACK. A JACK server that stops
// answering would hold an open or a close for ever, and with it the window or
// the exit: both are waited for only so long.
class SystemPortOutput final : public MidiOutput {
 public:
  explicit SystemPortOutput(SystemMidiDevices::Port port) : port_(std::move(port)) {}
  ~SystemPortOutput() override { Close(); }

  bool Open() override {
    Close();
    struct Attempt {
      std::mutex mutex;
      bool given_up = false;
      std::shared_ptr<Connection> made;
    };
    auto attempt = std::make_shared<Attempt>();
    const bool ended = CallWithin(kOpenPatience, [attempt, port = port_] {
      std::shared_ptr<Connection> made = Connect(port);
      std::lock_guard lock(attempt->mutex);
      // Given up on: the connection closes here, when the lock has gone.
      if (!attempt->given_up) attempt->made = std::move(made);
    });
    std::lock_guard lock(attempt->mutex);
    attempt->given_up = true;
    if (!ended && !attempt->made) {
      qCWarning(lcSound, "MIDI: the %s port \"%s\" did not open within %lld ms", ApiName(port_.api),
                port_.name.c_str(), static_cast<long long>(kOpenPatience.count()));
    }
    connection_ = std::move(attempt->made);
    return connection_ != nullptr;
  }

  void Close() override {
    if (!connection_) return;
    if (connection_->ServerGone(true)) {
      connection_->Abandon();
      connection_.reset();
      return;
    }
    const bool ended = CallWithin(kClosePatience, [connection = std::move(connection_)]() mutable {
      connection->ClosePort();
      connection.reset();
    });
    if (!ended) {
      qCWarning(lcSound, "MIDI: the %s port \"%s\" did not close within %lld ms: it closes when it can",
                ApiName(port_.api), port_.name.c_str(), static_cast<long long>(kClosePatience.count()));
    }
  }

  void Send(ShortMessage message) override {
    // A JACK server that went never empties the port's queue: its sends are
    // dropped here rather than one by one once the queue is full.
    if (!connection_ || connection_->ServerGone(false)) return;
    const unsigned char bytes[3] = {StatusOf(message), Data1Of(message), Data2Of(message)};
    std::size_t size;
    switch (bytes[0] & 0xF0) {
      case 0x80:  // note-off
      case 0x90:  // note-on
      case 0xA0:  // key pressure
      case 0xB0:  // controller
      case 0xE0:  // pitch bend
        size = 3;
        break;
      case 0xC0:  // program change
      case 0xD0:  // channel pressure
        size = 2;
        break;
      default:  // not a channel message: no short message of the program
        return;
    }
    connection_->Send(bytes, size, port_.name);
  }

 private:
  SystemMidiDevices::Port port_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace

// One JACK listing at a time, on a thread that owns nothing but the state it
// shares with the list, so that it may be left waiting for a server that does
// not answer. Its ports are kept for the next Await() when nobody waits for them
// any longer, and then announced.
class SystemMidiDevices::JackListing {
 public:
  JackListing() : state_(std::make_shared<State>()) {}
  ~JackListing() { Watch(nullptr); }
  JackListing(const JackListing&) = delete;
  JackListing& operator=(const JackListing&) = delete;

  // Begins a listing, unless one is under way or has just ended. Given `go`,
  // the listing waits for it first (kHeldAtMost at most), and its patience
  // counts from then.
  void Start(std::shared_future<void> go = {}) {
    std::lock_guard lock(state_->mutex);
    // Ports listed late are as good as a new listing for a while: the list
    // that announced them asks again at once. Those listed ahead wait for the
    // list they were listed for, however long the window takes.
    if (state_->ports && state_->given_up && Clock::now() - state_->ended_at > kJackPatience) state_->ports.reset();
    if (state_->running || state_->ports) return;
    state_->running = true;
    state_->given_up = false;
    state_->started = Clock::now();
    StartServerThread([state = state_, go = std::move(go)] { Run(state, go); });
  }

  // The ports of the listing that Start() began, once it has ended or
  // `patience` after it began; nothing when it has not ended by then.
  std::optional<std::vector<Port>> Await(std::chrono::milliseconds patience) {
    std::unique_lock lock(state_->mutex);
    const bool ended = state_->ended.wait_until(lock, state_->started + patience,
                                                [this] { return state_->ports.has_value(); });
    if (!ended) {
      if (!state_->given_up) {
        qCDebug(lcSound, "MIDI: the JACK ports were not listed %lld ms after their listing began: they are added when they are",
                static_cast<long long>(patience.count()));
      }
      state_->given_up = true;
      return std::nullopt;
    }
    std::optional<std::vector<Port>> ports = std::move(state_->ports);
    state_->ports.reset();
    return ports;
  }

  void Watch(std::function<void()> late) {
    std::lock_guard lock(state_->mutex);
    state_->late = std::move(late);
  }

  // True when a listing that a list went without has ports for the next
  // Await(); while it runs, waits for it up to the patience of a list.
  bool AwaitLate() {
    std::unique_lock lock(state_->mutex);
    if (!state_->given_up) return false;
    state_->ended.wait_until(lock, state_->started + kJackPatience, [this] { return !state_->running; });
    return state_->ports && !state_->ports->empty();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
    bool given_up = false;  // a list went without this listing
    Clock::time_point started;
    Clock::time_point ended_at;
    std::optional<std::vector<Port>> ports;  // ended and not yet taken
    std::function<void()> late;
  };

  // JACK's MIDI inputs, numbered as RtMidi numbers them: by the helper process
  // when it is there, here otherwise. Either way the client closes after the
  // list has them: a close waits for the server too.
  static void Run(const std::shared_ptr<State>& state, const std::shared_future<void>& go) {
    // Most starts have no JACK server: then neither the helper nor a client
    // is started, which on two cores is CPU taken from the window, and the
    // list has its (no) JACK ports at once.
    if (!JackServerMayBeRunning()) {
      qCDebug(lcSound, "MIDI: no JACK server socket: no JACK ports");
      Publish(*state, {});
      return;
    }
    if (go.valid()) {
      if (go.wait_for(kHeldAtMost) != std::future_status::ready) {
        qCDebug(lcSound, "MIDI: the JACK ports are listed now, %lld ms after they could have been",
                static_cast<long long>(kHeldAtMost.count()));
      }
      std::lock_guard lock(state->mutex);
      state->started = Clock::now();
    }
    if (const std::optional<std::string> lister = JackPortListerPath()) {
      const bool listed = ListJackMidiInputsApart(*lister, [&state](std::vector<std::string> names) {
        std::vector<Port> ports;
        for (std::string& name : names) ports.push_back({Api::Jack, static_cast<unsigned>(ports.size()), std::move(name)});
        Publish(*state, std::move(ports));
      });
      if (listed) return;
    }
    std::vector<Port> ports;
    jack_status_t status{};
    jack_client_t* client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client) {
      qCDebug(lcSound, "MIDI: no JACK server running (status 0x%x)", static_cast<unsigned>(status));
    } else if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
      for (unsigned i = 0; names[i]; ++i) ports.push_back({Api::Jack, i, names[i]});
      jack_free(names);
    }
    Publish(*state, std::move(ports));
    if (client) jack_client_close(client);
  }

  static void Publish(State& state, std::vector<Port> ports) {
    std::lock_guard lock(state.mutex);
    state.running = false;
    state.ended_at = Clock::now();
    const bool news = state.given_up && !ports.empty();
    state.ports = std::move(ports);
    state.ended.notify_all();
    if (news && state.late) state.late();
  }

  std::shared_ptr<State> state_;
};

bool AlsaSequencerAvailable() {
  QuietSoundLibraries();
  // ALSA's only sequencer is the kernel's, behind this device, whatever its
  // configuration says: without it the open would read all of that
  // configuration only to fail, which beside the toolkit's start held the
  // window back by about a millisecond.
  if (access("/dev/snd/seq", F_OK) != 0) {
    qCDebug(lcSound, "ALSA: no sequencer: /dev/snd/seq is not there");
    return false;
  }
  snd_seq_t* seq = nullptr;
  if (const int error = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0); error < 0) {
    qCDebug(lcSound, "ALSA: no sequencer: %s", snd_strerror(error));
    return false;
  }
  snd_seq_close(seq);
  return true;
}

std::string UnnamedPortCaption(std::size_t device) { return "Porta MIDI " + std::to_string(device); }

SystemMidiDevices::SystemMidiDevices() : jack_(std::make_unique<JackListing>()) { QuietSoundLibraries(); }

SystemMidiDevices::~SystemMidiDevices() = default;

void SystemMidiDevices::ListAhead(std::shared_future<void> jack_after) {
  jack_->Start(std::move(jack_after));
  std::lock_guard lock(mutex_);
  alsa_ahead_ = std::async(std::launch::async, &ListAlsaPorts);
}

std::vector<MidiDevice> SystemMidiDevices::Devices() {
  jack_->Start();
  std::future<std::vector<Port>> ahead;
  {
    std::lock_guard lock(mutex_);
    ahead = std::move(alsa_ahead_);
  }
  // Only the list that ListAhead() began for finds the ALSA ports listed.
  const bool listed_ahead = ahead.valid();
  std::vector<Port> ports = listed_ahead ? ahead.get() : ListAlsaPorts();
  // The list made with the window takes the JACK ports already listed and
  // waits for none: a JACK server takes some 50 ms to list them, on the
  // window's path. Those that come later are added to the menu, before it
  // first opens if need be.
  const std::chrono::milliseconds patience = listed_ahead ? 0ms : kJackPatience;
  if (std::optional<std::vector<Port>> jack = jack_->Await(patience)) ports.insert(ports.end(), jack->begin(), jack->end());

  std::vector<MidiDevice> devices{{kBuiltinSynthKey, kBuiltinSynthName}};
  for (const Port& port : ports) {
    std::string caption = port.name.empty() ? UnnamedPortCaption(devices.size()) : port.name;
    // An ALSA port and a JACK port may bear one name: the key tells them apart.
    devices.push_back({(port.api == Api::Alsa ? "alsa:" : "jack:") + caption, caption});
  }
  std::lock_guard lock(mutex_);
  ports_ = std::move(ports);
  listed_ = true;
  return devices;
}

std::vector<std::string> SystemMidiDevices::DeviceNames() {
  std::vector<std::string> names;
  for (MidiDevice& device : Devices()) names.push_back(std::move(device.caption));
  return names;
}

std::optional<std::size_t> SystemMidiDevices::Find(std::size_t index, const std::string& key) {
  // The built-in synthesiser is always device 0: opening it, as every start
  // does, needs no look at the system's ports (a few milliseconds each time).
  if (key == kBuiltinSynthKey) return 0;
  return MidiDeviceProvider::Find(index, key);
}

void SystemMidiDevices::WatchLateDevices(std::function<void()> late) { jack_->Watch(std::move(late)); }

bool SystemMidiDevices::AwaitLateDevices() { return jack_->AwaitLate(); }

std::unique_ptr<MidiOutput> SystemMidiDevices::MakeDevice(std::size_t index) {
  if (index == 0) return std::make_unique<BuiltinSynthOutput>();
  bool listed;
  {
    std::lock_guard lock(mutex_);
    listed = listed_;
  }
  if (!listed) DeviceNames();
  std::lock_guard lock(mutex_);
  if (index - 1 >= ports_.size()) return nullptr;
  return std::make_unique<SystemPortOutput>(ports_[index - 1]);
}

}  // namespace virello
