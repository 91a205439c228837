#include "midi_output.h"

namespace virello {

std::optional<std::size_t> MidiDeviceProvider::Find(std::size_t index, const std::string& name) {
  const std::vector<std::string> names = DeviceNames();
  if (index < names.size() && names[index] == name) return index;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace virello
