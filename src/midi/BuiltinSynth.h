// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "SynthEngine.h"
#include "midi_output.h"

namespace virello {

// The caption of device 0 (at most 31 characters, like every device name).
inline constexpr const char kBuiltinSynthName[] = "Sintetizzatore interno";

// Device 0: the built-in synthesiser. Opening it loads the engine (once per
// process) and starts its audio output; closing it stops the output and
// silences every voice. It fails to open once its SoundFont has turned out not
// to load, and tells its failure handler if that happens while it is open.
class BuiltinSynthOutput final : public MidiOutput {
 public:
  // Audio::None opens without any audio output, for the tests that render
  // offline what was sent.
  enum class Audio { Device, None };
  explicit BuiltinSynthOutput(Audio audio = Audio::Device);
  ~BuiltinSynthOutput() override;

  bool Open() override;
  void Close() override;
  void Send(ShortMessage message) override;
  void SetFailureHandler(std::function<void()> failed) override { failed_ = std::move(failed); }
  bool CannotSound() const override { return engine_ && engine_->CannotSound(); }

 private:
  Audio audio_;
  std::shared_ptr<SynthEngine> engine_;
  std::function<void()> failed_;
  int watch_ = -1;
  bool open_ = false;
};

}  // namespace virello
