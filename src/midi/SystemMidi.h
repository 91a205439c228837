// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SoundSystem.h"
#include "midi_output.h"

namespace virello {

// The output devices of this machine: device 0 is the built-in synthesiser,
// then every MIDI output port of the ALSA sequencer, then every MIDI input port
// of a running JACK server, each with the name the system gives it.
//
// A JACK server that does not answer (stopped, or hung) would keep a list
// waiting for ever: the JACK ports are listed on a thread of their own, and a
// list goes without them when they have not come kJackPatience after that
// listing began. When they come later, WatchLateDevices tells.
class SystemMidiDevices final : public MidiDeviceProvider {
 public:
  SystemMidiDevices();
  ~SystemMidiDevices() override;

  // The built-in synthesiser's key: not a caption, and unlike every port's key
  // (those begin with their API's name).
  static constexpr const char kBuiltinSynthKey[] = "virello:builtin-synth";

  // Lists the system's ports on threads of their own, for the next Devices() to
  // take instead of listing them itself: start-up lists them while the window
  // is made. Needs no QApplication: it may begin before the toolkit starts.
  // That Devices() waits for no JACK server: it takes the JACK ports listed
  // by then, and the others are late (WatchLateDevices, AwaitLateDevices).
  // Given `jack_after`, the JACK ports are listed only once it is ready, or
  // 500 ms after at the latest: start-up lists them once the window has
  // painted and the piano has loaded, for a JACK server's listing (a process,
  // and the server's own work for a new client) takes CPU that the window and
  // the first note need on two cores.
  void ListAhead(std::shared_future<void> jack_after = {});

  std::vector<std::string> DeviceNames() override;
  std::vector<MidiDevice> Devices() override;
  std::unique_ptr<MidiOutput> MakeDevice(std::size_t index) override;
  std::optional<std::size_t> Find(std::size_t index, const std::string& key) override;
  void WatchLateDevices(std::function<void()> late) override;
  bool AwaitLateDevices() override;

  enum class Api { Alsa, Jack };
  struct Port {
    Api api;
    unsigned index;    // the port's number within its API
    std::string name;  // as the system reports it, "" when it could not be read
  };

 private:
  class JackListing;

  std::mutex mutex_;
  // The system's ports as last listed; port i is device i + 1.
  std::vector<Port> ports_;
  bool listed_ = false;
  std::future<std::vector<Port>> alsa_ahead_;
  std::unique_ptr<JackListing> jack_;
};

// The caption of device `device` when the system gives it no name.
std::string UnnamedPortCaption(std::size_t device);

// True when the ALSA sequencer can be opened (false on machines without sound hardware).
bool AlsaSequencerAvailable();

}  // namespace virello
