// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <functional>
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

  // Called, from any thread, when the device that opened finds out that it
  // cannot sound after all (MidiOutput::SetFailureHandler). It must not call
  // the port: it hands the news on to where CloseIfCannotSound() is called.
  // Set before the first Open.
  void SetFailureHandler(std::function<void()> failed) { failure_handler_ = std::move(failed); }
  // Closes the open device if it has found that it cannot sound; true when it did.
  bool CloseIfCannotSound();

  // midiOutShortMsg: sends a packed message unchanged.
  void ShortMsg(ShortMessage message);

  using TimePoint = std::chrono::steady_clock::time_point;
  // Whether a note of this port sounded at any moment from `from` to `to`
  // (times of the time seam): a microphone beside the loudspeaker hears the
  // program's own notes, and these are not the singer's. Remembers the last
  // kSoundSpans stretches of sound.
  bool SoundedDuring(TimePoint from, TimePoint to) const;

 private:
  void SilenceSoundingNotes();
  // A stretch of sound starts (the first note) or ends (the last one).
  void MarkSound(bool starts);

  MidiDeviceProvider& devices_;
  std::function<void()> failure_handler_;
  mutable std::mutex mutex_;
  std::unique_ptr<MidiOutput> device_;
  // Notes this port has started and not yet ended, so that closing the port
  // never leaves one hanging on the device it leaves behind.
  std::bitset<128> sounding_;
  // Stretches during which at least one note sounded, the newest at
  // spans_[(next_span_ - 1) % size]; while notes sound, its end is open.
  struct SoundSpan {
    TimePoint from;
    TimePoint to;
  };
  static constexpr std::size_t kSoundSpans = 16;
  std::array<SoundSpan, kSoundSpans> spans_{};
  std::size_t next_span_ = 0;
};

// SendMidiShort: packs status + data1 * 256 + data2 * 65536 and sends it.
void SendMidiShort(MidiOutPort& port, int status, int data1, int data2);

}  // namespace virello
