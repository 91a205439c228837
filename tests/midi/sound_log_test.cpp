// SPDX-License-Identifier: GPL-3.0-or-later
// The "virello.sound" log: what the sound libraries say and why an open failed
// reach it when the user turns it on, and nothing at all otherwise.
#include <gtest/gtest.h>
#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <QLoggingCategory>
#include <QStringList>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "MidiOutPort.h"
#include "recording_midi.h"
#include "SoundSystem.h"
#include "services.h"
#include "SynthEngine.h"

namespace virello {
namespace {

// Collects every message of the "virello.sound" category while it lives.
class SoundLogCapture {
 public:
  explicit SoundLogCapture(bool enabled) {
    QLoggingCategory::setFilterRules(enabled ? QStringLiteral("virello.sound=true") : QString());
    std::lock_guard lock(mutex_);
    messages_.clear();
    previous_ = qInstallMessageHandler(&Collect);
  }
  ~SoundLogCapture() {
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules(QString());
  }
  QStringList Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  static void Collect(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && QLatin1String(context.category) == QLatin1String("virello.sound")) {
      std::lock_guard lock(mutex_);
      messages_ << message;
    }
  }
  static inline std::mutex mutex_;
  static inline QStringList messages_;
  QtMessageHandler previous_ = nullptr;
};

// Failures that happen on any machine, each with what its log must say.
struct Case {
  const char* what;
  std::function<void()> fail;
  const char* said;  // a part of one message
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"ALSA is asked for a sequencer that does not exist",
       [] {
         QuietSoundLibraries();
         snd_seq_t* seq = nullptr;
         if (snd_seq_open(&seq, "virello-no-such-sequencer", SND_SEQ_OPEN_OUTPUT, 0) >= 0) snd_seq_close(seq);
       },
       "ALSA: "},
      // What libjack itself prints depends on what the process did with JACK
      // before; why the server was not found is always said.
      {"JACK is asked for a server that does not run",
       [] {
         testing::ScopedEnv env({"JACK_DEFAULT_SERVER=virello-no-such-server"});
         EXPECT_FALSE(JackServerRunning());
       },
       "JACK: no server running"},
      {"FluidSynth is asked for a SoundFont that is not there",
       [] {
         // The engine routes FluidSynth's messages once it has opened it, as it loads.
         const std::shared_ptr<SynthEngine> engine = SynthEngine::Instance();
         ASSERT_NE(engine, nullptr);
         ASSERT_TRUE(engine->AwaitReady());
         fluid_settings_t* settings = new_fluid_settings();
         fluid_synth_t* synth = new_fluid_synth(settings);
         fluid_synth_sfload(synth, "/nonexistent/virello.sf2", 0);
         delete_fluid_synth(synth);
         delete_fluid_settings(settings);
       },
       "FluidSynth (error): "},
      {"the device of a click has left the list",
       [] {
         RecordingDevices devices({"A"});
         MidiOutPort port(devices);
         port.Open(0, "B");
       },
       "MIDI-Out: device 0 (B) is no longer in the system's list"},
      {"the device refuses to open",
       [] {
         RecordingDevices devices({"A"});
         devices.FailOpen(0);
         MidiOutPort port(devices);
         port.Open(0, "A");
       },
       "MIDI-Out: device 0 (A) did not open"},
  };
  return cases;
}

TEST(SoundLog, TurnedOnItCarriesWhatTheLibrariesSayAndWhyAnOpenFailed) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    SoundLogCapture log(true);
    c.fail();
    const QStringList messages = log.Messages();
    EXPECT_FALSE(messages.filter(QString::fromUtf8(c.said)).isEmpty()) << messages.join('\n').toStdString();
  }
}

TEST(SoundLog, OffByDefaultNothingIsLoggedOrPrinted) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  QStringList messages;
  for (const Case& c : Cases()) {
    SoundLogCapture log(false);
    c.fail();
    messages << log.Messages();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace virello
