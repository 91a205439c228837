// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemMidi.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>

#include <cstdlib>
#include <optional>

#include "BuiltinSynth.h"
#include "SoundLog.h"
#include "SoundSystem.h"

namespace virello {
namespace {

constexpr const char* kClientName = "Virello";
constexpr const char* kPortName = "MIDI-Out";

const char* ApiName(SystemMidiDevices::Api api) { return api == SystemMidiDevices::Api::Alsa ? "ALSA" : "JACK"; }

// RtMidi prints to std::cerr unless a callback takes its errors; they go to the
// "virello.sound" log instead. Warnings (a port name that cannot be read, for
// one) change nothing for the program.
void LogRtMidiError(RtMidiError::Type, const std::string& message, void*) {
  qCDebug(lcSound, "RtMidi: %s", message.c_str());
}

RtMidi::Api ToRtMidi(SystemMidiDevices::Api api) {
  return api == SystemMidiDevices::Api::Alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

bool ApiAvailable(SystemMidiDevices::Api api) {
  return api == SystemMidiDevices::Api::Alsa ? AlsaSequencerAvailable() : JackServerRunning();
}

// Each API is asked for by name: RtMidi's default constructor throws where there
// is no ALSA sequencer instead of going on to JACK. The availability check
// comes first because RtMidi prints a failed start-up before it throws.
std::unique_ptr<RtMidiOut> MakeRtMidiOut(SystemMidiDevices::Api api, RtMidiErrorCallback on_error, void* data) {
  if (!ApiAvailable(api)) {
    qCDebug(lcSound, "MIDI: no %s", api == SystemMidiDevices::Api::Alsa ? "ALSA sequencer" : "JACK server running");
    return nullptr;
  }
  try {
    auto out = std::make_unique<RtMidiOut>(ToRtMidi(api), kClientName);
    out->setErrorCallback(on_error, data);
    return out;
  } catch (const RtMidiError& error) {
    qCWarning(lcSound, "RtMidi (%s): %s", ApiName(api), error.what());
    return nullptr;
  }
}

void ListPorts(SystemMidiDevices::Api api, std::vector<SystemMidiDevices::Port>& ports) {
  std::unique_ptr<RtMidiOut> out = MakeRtMidiOut(api, &LogRtMidiError, nullptr);
  if (!out) return;
  try {
    const unsigned count = out->getPortCount();
    for (unsigned i = 0; i < count; ++i) ports.push_back({api, i, out->getPortName(i)});
  } catch (const RtMidiError& error) {
    qCWarning(lcSound, "RtMidi (%s): listing the ports: %s", ApiName(api), error.what());
  }
}

// A MIDI output port of the ALSA sequencer or of JACK.
class RtMidiPortOutput final : public MidiOutput {
 public:
  explicit RtMidiPortOutput(SystemMidiDevices::Port port) : port_(std::move(port)) {}
  ~RtMidiPortOutput() override { Close(); }

  bool Open() override {
    Close();
    failed_ = false;
    std::unique_ptr<RtMidiOut> out = MakeRtMidiOut(port_.api, &OnError, this);
    if (!out) return false;
    try {
      // Port numbers shift when another port comes or goes, so the port is
      // found again by its name.
      const unsigned count = out->getPortCount();
      std::optional<unsigned> found;
      if (port_.index < count && out->getPortName(port_.index) == port_.name) {
        found = port_.index;
      } else if (!port_.name.empty()) {
        for (unsigned i = 0; i < count && !found; ++i) {
          if (out->getPortName(i) == port_.name) found = i;
        }
      }
      if (!found) {
        qCWarning(lcSound, "MIDI: the %s port \"%s\" is no longer there", ApiName(port_.api), port_.name.c_str());
        return false;
      }
      failed_ = false;
      out->openPort(*found, kPortName);
      if (failed_ || !out->isPortOpen()) {
        qCWarning(lcSound, "MIDI: the %s port \"%s\" would not open", ApiName(port_.api), port_.name.c_str());
        return false;
      }
    } catch (const RtMidiError& error) {
      qCWarning(lcSound, "RtMidi (%s): opening \"%s\": %s", ApiName(port_.api), port_.name.c_str(), error.what());
      return false;
    }
    out_ = std::move(out);
    return true;
  }

  void Close() override {
    if (!out_) return;
    try {
      out_->closePort();
    } catch (const RtMidiError& error) {
      qCDebug(lcSound, "RtMidi: closing \"%s\": %s", port_.name.c_str(), error.what());
    }
    out_.reset();
  }

  void Send(ShortMessage message) override {
    if (!out_) return;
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
    try {
      out_->sendMessage(bytes, size);
    } catch (const RtMidiError& error) {
      qCDebug(lcSound, "RtMidi: sending to \"%s\": %s", port_.name.c_str(), error.what());
    }
  }

 private:
  static void OnError(RtMidiError::Type type, const std::string& message, void* data) {
    LogRtMidiError(type, message, data);
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) {
      static_cast<RtMidiPortOutput*>(data)->failed_ = true;
    }
  }

  SystemMidiDevices::Port port_;
  std::unique_ptr<RtMidiOut> out_;
  bool failed_ = false;
};

std::vector<SystemMidiDevices::Port> ListAllPorts() {
  std::vector<SystemMidiDevices::Port> ports;
  ListPorts(SystemMidiDevices::Api::Alsa, ports);
  ListPorts(SystemMidiDevices::Api::Jack, ports);
  return ports;
}

}  // namespace

bool AlsaSequencerAvailable() {
  QuietSoundLibraries();
  snd_seq_t* seq = nullptr;
  if (const int error = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0); error < 0) {
    qCDebug(lcSound, "ALSA: no sequencer: %s", snd_strerror(error));
    return false;
  }
  snd_seq_close(seq);
  return true;
}

std::string UnnamedPortCaption(std::size_t device) { return "Porta MIDI " + std::to_string(device); }

SystemMidiDevices::SystemMidiDevices() { QuietSoundLibraries(); }

void SystemMidiDevices::ListAhead() {
  std::lock_guard lock(mutex_);
  ahead_ = std::async(std::launch::async, &ListAllPorts);
}

std::vector<MidiDevice> SystemMidiDevices::Devices() {
  std::future<std::vector<Port>> ahead;
  {
    std::lock_guard lock(mutex_);
    ahead = std::move(ahead_);
  }
  std::vector<Port> ports = ahead.valid() ? ahead.get() : ListAllPorts();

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
  return std::make_unique<RtMidiPortOutput>(ports_[index - 1]);
}

}  // namespace virello
