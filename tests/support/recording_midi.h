// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI devices for the tests that remember what they are sent instead of
// sounding. The program itself never makes them: it plays real devices only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "midi_output.h"
#include "time_seam.h"

namespace virello {

// A recording backend: devices that remember every open, close and message with
// the time of the process's time seam, for checking order and timing. They make
// no sound; the real backends are tested on their own.
class RecordingDevices final : public MidiDeviceProvider {
 public:
  enum class Kind { Open, OpenFailed, Close, Send };
  struct Event {
    Kind kind;
    std::size_t device;
    ShortMessage message;  // Send only
    TimeSeam::Clock::time_point at;
  };

  explicit RecordingDevices(std::vector<std::string> names = {"Recorder"});

  std::vector<std::string> DeviceNames() override;
  std::unique_ptr<MidiOutput> MakeDevice(std::size_t index) override;

  // Test controls: the list the system reports from now on, and devices that refuse to open.
  void SetNames(std::vector<std::string> names);
  void FailOpen(std::size_t device, bool fail = true);
  // Device `device`, open, finds out that it cannot sound after all, as the
  // built-in synthesiser does when its SoundFont fails behind the window: it
  // tells its failure handler from a thread of its own, and fails to open
  // from then on.
  void FailAfterOpening(std::size_t device);

  // Called on the sending thread before each message is recorded, to look at
  // the program's state at the moment a note starts or ends. Set it before sending begins.
  std::function<void(ShortMessage)> on_send;

  std::vector<Event> Events() const;
  // The messages sent to any device, in order.
  std::vector<ShortMessage> Sent() const;
  void Clear();

 private:
  class Device;
  void Record(Kind kind, std::size_t device, ShortMessage message);

  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::set<std::size_t> failing_;
  std::set<std::size_t> cannot_sound_;
  // The failure handlers of the devices that are open, by device.
  std::map<std::size_t, std::function<void()>> open_handlers_;
  std::vector<Event> events_;
};

}  // namespace virello
