// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi_output.h"

namespace virello {

// Derives devices from names and finds them by key; Find searches whatever an overriding Devices()
// returns.
std::vector<MidiDevice> MidiDeviceProvider::Devices() {
  std::vector<MidiDevice> devices;
  // Braces initialise left to right: key copies the name before caption takes it.
  for (std::string& name : DeviceNames()) devices.push_back({name, std::move(name)});
  return devices;
}

std::optional<std::size_t> MidiDeviceProvider::Find(std::size_t index, const std::string& key) {
  const std::vector<MidiDevice> devices = Devices();
  if (index < devices.size() && devices[index].key == key) return index;
  // The first match wins: for keys A, B, B, index 0 with key B gives 1.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].key == key) return i;
  }
  return std::nullopt;
}

}  // namespace virello
