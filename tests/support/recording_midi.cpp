// SPDX-License-Identifier: GPL-3.0-or-later
// The recording MIDI devices of the tests (recording_midi.h).
#include "recording_midi.h"

#include <thread>

namespace virello {

// Devices that log what they are told to do instead of sounding. MakeDevice hands out Device
// objects that refer back to their provider, so the provider must outlive them. Open, Close and
// Send end in Record, which stamps an event and appends it to the one log that Events and Sent
// copy from. An open device's failure handler is kept with the provider under its index, which is
// how FailAfterOpening reaches it.
class RecordingDevices::Device final : public MidiOutput {
 public:
  Device(RecordingDevices& owner, std::size_t index) : owner_(owner), index_(index) {}
  bool Open() override {
    bool fail;
    {
      // Held for this block only: Record locks the same mutex, which is not recursive.
      std::lock_guard lock(owner_.mutex_);
      fail = owner_.failing_.count(index_) != 0 || owner_.cannot_sound_.count(index_) != 0;
      // The handler is copied here, so one set later takes effect at the next Open.
      if (!fail) owner_.open_handlers_[index_] = failed_;
    }
    owner_.Record(fail ? Kind::OpenFailed : Kind::Open, index_, 0);
    return !fail;
  }
  void Close() override {
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.open_handlers_.erase(index_);
    }
    owner_.Record(Kind::Close, index_, 0);
  }
  void SetFailureHandler(std::function<void()> failed) override { failed_ = std::move(failed); }
  bool CannotSound() const override {
    std::lock_guard lock(owner_.mutex_);
    return owner_.cannot_sound_.count(index_) != 0;
  }
  void Send(ShortMessage message) override {
    // Runs without the mutex, so the hook may call Events or Sent; this message is not in them
    // yet.
    if (owner_.on_send) owner_.on_send(message);
    owner_.Record(Kind::Send, index_, message);
  }

 private:
  RecordingDevices& owner_;
  std::size_t index_;
  std::function<void()> failed_;
};

RecordingDevices::RecordingDevices(std::vector<std::string> names) : names_(std::move(names)) {}

std::vector<std::string> RecordingDevices::DeviceNames() {
  std::lock_guard lock(mutex_);
  return names_;
}

std::unique_ptr<MidiOutput> RecordingDevices::MakeDevice(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    if (index >= names_.size()) return nullptr;
  }
  return std::make_unique<Device>(*this, index);
}

void RecordingDevices::SetNames(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

void RecordingDevices::FailOpen(std::size_t device, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail) {
    failing_.insert(device);
  } else {
    failing_.erase(device);
  }
}

void RecordingDevices::FailAfterOpening(std::size_t device) {
  std::function<void()> failed;
  {
    std::lock_guard lock(mutex_);
    cannot_sound_.insert(device);
    if (const auto open = open_handlers_.find(device); open != open_handlers_.end()) failed = open->second;
  }
  // The mutex is released by now, so the handler may close the device, and the copy outlives the
  // erased entry. The join means the handler has finished when this returns; the caller must not
  // hold a lock that it needs.
  if (failed) std::thread(failed).join();
}

std::vector<RecordingDevices::Event> RecordingDevices::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<ShortMessage> RecordingDevices::Sent() const {
  std::lock_guard lock(mutex_);
  std::vector<ShortMessage> sent;
  for (const Event& e : events_) {
    if (e.kind == Kind::Send) sent.push_back(e.message);
  }
  return sent;
}

void RecordingDevices::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void RecordingDevices::Record(Kind kind, std::size_t device, ShortMessage message) {
  const auto at = Time().Now();
  std::lock_guard lock(mutex_);
  events_.push_back(Event{kind, device, message, at});
}

}  // namespace virello
