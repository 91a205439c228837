#pragma once

#include <bitset>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "midi_output.h"

namespace virello {

// The one MIDI output port of the process. Open, close and send are carried out
// one at a time, whichever thread calls. A send while no device is open does
// nothing and reports nothing.
class MidiOutPort {
 public:
  explicit MidiOutPort(MidiDeviceProvider& devices);
  ~MidiOutPort();

  MidiDeviceProvider& Devices() { return devices_; }

  // Opens the device of `key` (MidiDevice), looked up in the system's list as it
  // is now (a device list can change while the program runs); `index` breaks ties
  // between devices of the same key. Any device already open is closed first.
  // Returns false when there is no such device or it would not open; the port
  // is then closed.
  bool Open(std::size_t index, const std::string& key);
  void Close();
  bool IsOpen() const;

  // midiOutShortMsg: sends a packed message unchanged.
  void ShortMsg(ShortMessage message);

 private:
  void SilenceSoundingNotes();

  MidiDeviceProvider& devices_;
  mutable std::mutex mutex_;
  std::unique_ptr<MidiOutput> device_;
  // Notes this port has started and not yet ended, so that closing the port
  // never leaves one hanging on the device it leaves behind.
  std::bitset<128> sounding_;
};

// SendMidiShort: packs status + data1 * 256 + data2 * 65536 and sends it.
void SendMidiShort(MidiOutPort& port, int status, int data1, int data2);

}  // namespace virello
