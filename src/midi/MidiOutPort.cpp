// SPDX-License-Identifier: GPL-3.0-or-later
#include "MidiOutPort.h"

#include <algorithm>
#include <optional>

#include "SoundLog.h"
#include "time_seam.h"

namespace virello {

// Passes messages to at most one open device, with one mutex over the device, the sounding notes
// and the spans of sound. ShortMsg keeps track of the notes as it forwards them, and each path
// that closes the device first ends those still on. SilenceSoundingNotes and MarkSound take no
// lock: their callers hold it already, and locking again would deadlock.
MidiOutPort::MidiOutPort(MidiDeviceProvider& devices) : devices_(devices) {}

MidiOutPort::~MidiOutPort() { Close(); }

bool MidiOutPort::Open(std::size_t index, const std::string& key) {
  std::lock_guard lock(mutex_);
  if (device_) {
    SilenceSoundingNotes();
    device_->Close();
    device_.reset();
  }
  const std::optional<std::size_t> found = devices_.Find(index, key);
  if (!found) {
    qCWarning(lcSound, "MIDI-Out: device %zu (%s) is no longer in the system's list", index, key.c_str());
    return false;
  }
  std::unique_ptr<MidiOutput> device = devices_.MakeDevice(*found);
  // Set before the device opens, since a device may take its copy of the handler in Open().
  if (device && failure_handler_) device->SetFailureHandler(failure_handler_);
  if (!device || !device->Open()) {
    qCWarning(lcSound, "MIDI-Out: device %zu (%s) did not open", *found, key.c_str());
    return false;
  }
  device_ = std::move(device);
  return true;
}

void MidiOutPort::Close() {
  std::lock_guard lock(mutex_);
  if (!device_) return;
  SilenceSoundingNotes();
  device_->Close();
  device_.reset();
}

bool MidiOutPort::CloseIfCannotSound() {
  std::lock_guard lock(mutex_);
  if (!device_ || !device_->CannotSound()) return false;
  qCWarning(lcSound, "MIDI-Out: the device that opened cannot sound after all: closed");
  SilenceSoundingNotes();
  device_->Close();
  device_.reset();
  return true;
}

bool MidiOutPort::IsOpen() const {
  std::lock_guard lock(mutex_);
  return device_ != nullptr;
}

void MidiOutPort::ShortMsg(ShortMessage message) {
  std::lock_guard lock(mutex_);
  if (!device_) return;
  if ((StatusOf(message) & 0xF0) == 0x90 && (StatusOf(message) & 0x0F) == 0) {
    const bool was_silent = sounding_.none();
    // 0x90 60 100 sets bit 60; 0x90 60 0 clears it.
    sounding_.set(Data1Of(message) & 0x7F, Data2Of(message) != 0);
    // Only a change between silence and sound is marked: 60 on, 64 on, 60 off, 64 off make one
    // span, from the first message to the last.
    if (was_silent != sounding_.none()) MarkSound(was_silent);
  }
  device_->Send(message);
}

void MidiOutPort::MarkSound(bool starts) {
  const TimePoint now = Time().Now();
  if (starts) {
    // The end stays at max() until the last note stops. The 17th span goes to slot 16 % 16 = 0,
    // over the oldest.
    spans_[next_span_ % kSoundSpans] = {now, TimePoint::max()};
    ++next_span_;
  } else if (next_span_ > 0) {
    spans_[(next_span_ - 1) % kSoundSpans].to = now;
  }
}

bool MidiOutPort::SoundedDuring(TimePoint from, TimePoint to) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < std::min(next_span_, kSoundSpans); ++i) {
    const SoundSpan& span = spans_[i];
    // Both ends count, so a span that ends exactly at `from` overlaps.
    if (span.from <= to && from <= span.to) return true;
  }
  return false;
}

void MidiOutPort::SilenceSoundingNotes() {
  if (sounding_.any()) MarkSound(false);
  for (std::size_t note = 0; note < sounding_.size(); ++note) {
    // Needs device_ to be set, which each caller checks first.
    if (sounding_.test(note)) device_->Send(PackShortMessage(kNoteOnStatus, static_cast<int>(note), 0));
  }
  sounding_.reset();
}

void SendMidiShort(MidiOutPort& port, int status, int data1, int data2) {
  port.ShortMsg(PackShortMessage(status, data1, data2));
}

}  // namespace virello
