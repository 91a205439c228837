// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi_message.h"

namespace virello {

// One kind of MIDI output device: the built-in synthesiser, a port of the
// system's MIDI (ALSA sequencer or JACK), or the recording backend of the tests.
// The port (MidiOutPort) serialises every call, so an implementation is never
// entered from two threads at once.
class MidiOutput {
 public:
  virtual ~MidiOutput() = default;
  // True when the device opened and will sound what is sent.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // Sends one short message at once; only called between a successful Open and Close.
  virtual void Send(ShortMessage message) = 0;

  // A device that opened may find out later that it cannot sound after all:
  // the built-in synthesiser reads its SoundFont behind the window. It then
  // calls `failed`, handed in before Open, once, from any thread, and says
  // true from CannotSound() on. Other devices sound once they have opened.
  virtual void SetFailureHandler(std::function<void()> failed) { (void)failed; }
  virtual bool CannotSound() const { return false; }
};

// A device of the list: `caption` is what the device menu shows, `key` finds
// the device again in a list that has changed since. For a system port both are
// its name; a device of the program's own has a key of its own, so that its
// caption is free to say anything.
struct MidiDevice {
  std::string key;
  std::string caption;
  bool operator==(const MidiDevice&) const = default;
};

// The list of output devices the system offers, in the order the device menu shows them.
class MidiDeviceProvider {
 public:
  virtual ~MidiDeviceProvider() = default;
  // The product names of the devices, device 0 first. Asked again at every device click.
  virtual std::vector<std::string> DeviceNames() = 0;
  // The devices with their keys, device 0 first; by default each name is both.
  virtual std::vector<MidiDevice> Devices();
  // The device at `index` of the list as it is now; nullptr when there is none.
  virtual std::unique_ptr<MidiOutput> MakeDevice(std::size_t index) = 0;
  // Where the device of `key` stands in the list as it is now, looked for at
  // `index` first (two devices may bear one key); nullopt when none does.
  // Reads the list; a provider may answer at once for a device that is always there.
  virtual std::optional<std::size_t> Find(std::size_t index, const std::string& key);
  // `late` is called when devices that a list went without, for want of an
  // answer in time, can now be listed: the next Devices() has them. It is called
  // on any thread and must only pass the news on; an empty function stops the
  // calls, and once it has returned no call is under way. A provider whose
  // lists are always whole never calls it.
  virtual void WatchLateDevices(std::function<void()> late) { (void)late; }
  // True when devices that a list went without can be listed now: the next
  // Devices() has them. While they are still being listed it waits for them,
  // as long as a list would have. False when no list went without any.
  virtual bool AwaitLateDevices() { return false; }
};

}  // namespace virello
