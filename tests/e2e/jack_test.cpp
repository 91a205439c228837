// SPDX-License-Identifier: GPL-3.0-or-later
// What an external synthesiser receives: the real main window with the system's
// devices lists the MIDI input of a client of a private JACK server under
// "MIDI-Out"; once it is chosen, that client receives every message the user's
// commands send, as its own bytes, in order and at the program's pace, on the
// server's clock.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "BuiltinSynth.h"
#include "SystemMidi.h"
#include "Unit1.h"
#include "e2e_support.h"
#include "form_fixture.h"
#include "services.h"

namespace virello::testing {
namespace {

using Bytes = PrivateJack::Bytes;

// The program's waits are exact; the server delivers in periods of 256 frames
// and the test machine may be busy.
constexpr double kToleranceMs = 30;

// Adds to `faults` `what` and how far off it is when the time `ms` from one
// event to another is not `expected_ms`.
void CheckTime(std::string& faults, const std::string& what, double ms, double expected_ms) {
  if (std::abs(ms - expected_ms) <= kToleranceMs) return;
  std::ostringstream text;
  text << (faults.empty() ? "" : "; ") << what << " " << ms << " ms, not " << expected_ms;
  faults += text.str();
}

class JackFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VIRELLO_REQUIRE_SERVICE(jack_);
    // Before the form reads the device list: the MIDI port's and FluidSynth's clients go to this server.
    env_ = std::make_unique<ScopedEnv>(std::vector<std::string>{jack_.Environment()});
    form_ = std::make_unique<TForm1>(devices_, dialogs_, [] {});
  }

  void TearDown() override { form_.reset(); }

  // The "MIDI-Out" item of the capture's port; nullptr when it is not listed.
  QAction* CaptureItem() const { return AwaitMidiOutItem(*form_, jack_.MidiPort(), 10s); }

  QString Captions() const {
    QStringList captions;
    for (QAction* item : form_->MIDIOut1->actions()) captions << item->text();
    return captions.join(QStringLiteral(", "));
  }

  void ChooseCapture() {
    QAction* item = CaptureItem();
    ASSERT_NE(item, nullptr) << jack_.MidiPort() << " is not in \"MIDI-Out\": " << Captions().toStdString();
    item->trigger();
    ASSERT_TRUE(item->isChecked());
    ASSERT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral(" | ")).toStdString();
  }

  void Key(QEvent::Type type, Qt::Key key) {
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &event);
  }

  double Ms(jack_nframes_t from, jack_nframes_t to) const {
    return static_cast<double>(static_cast<jack_nframes_t>(to - from)) * 1000.0 / jack_.SampleRate();
  }

  PrivateJack jack_;
  std::unique_ptr<ScopedEnv> env_;
  SystemMidiDevices devices_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(JackFormTest, TheChosenPortReceivesKeysAndInstrumentChangesAsTheirBytes) {
  QAction* item = CaptureItem();
  ASSERT_NE(item, nullptr) << jack_.MidiPort() << " is not in \"MIDI-Out\": " << Captions().toStdString();
  EXPECT_EQ(item->text().toStdString(), jack_.MidiPort());
  EXPECT_NE(item, form_->MIDIOut1->actions().front()) << "device 0 is the built-in synthesiser";
  ChooseCapture();

  const std::vector<Bytes> expected = {{0xC0, 0x31}, {0x90, 60, 100}, {0x90, 60, 0}, {0xC0, 0}};
  const auto hold_c = [&]() -> TakeVerdict {
    form_->Item(QStringLiteral("Archi1"))->trigger();
    Key(QEvent::KeyPress, Qt::Key_C);
    const auto pressed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    // The hold as it was: a loaded machine may oversleep.
    const double held_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
    Key(QEvent::KeyRelease, Qt::Key_C);
    form_->Item(QStringLiteral("Pianoforte1"))->trigger();

    jack_.AwaitEvents(expected.size());
    std::this_thread::sleep_for(200ms);  // and nothing more comes
    const std::vector<PrivateJack::MidiEvent> events = jack_.Events();
    if (TakeVerdict compared = CompareMessages(events, expected); !compared.verdict) return compared;
    std::string faults;
    CheckTime(faults, "the key held for " + std::to_string(held_ms) + " ms sounded",
              Ms(events[1].frame, events[2].frame), held_ms);
    if (!faults.empty()) return {::testing::AssertionFailure() << faults, FrameSpan{events[1].frame, events[2].frame}};
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(RetakeOnXRuns(jack_, "\"c\" was held", hold_c));
}

TEST_F(JackFormTest, AMajorScaleArrivesOneNoteASecond) {
  ChooseCapture();
  const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
  std::vector<Bytes> expected;
  for (int note : scale) {
    expected.push_back({0x90, static_cast<unsigned char>(note), 127});
    expected.push_back({0x90, static_cast<unsigned char>(note), 0});
  }
  double worst = 0;
  const auto play_scale = [&]() -> TakeVerdict {
    form_->Item(QStringLiteral("DO1"))->trigger();  // returns after the last note
    const std::vector<PrivateJack::MidiEvent> events = jack_.AwaitEvents(expected.size());
    // Each note ends before the next begins: the exact order of the bytes says so.
    if (TakeVerdict compared = CompareMessages(events, expected); !compared.verdict) return compared;
    std::string faults;
    std::optional<FrameSpan> wrong;
    // A time checked between two messages; a wrong one widens the span that went wrong.
    auto check = [&](const std::string& what, std::size_t from, std::size_t to) {
      const double ms = Ms(events[from].frame, events[to].frame);
      const std::size_t before = faults.size();
      CheckTime(faults, what, ms, 1000);
      worst = std::max(worst, std::abs(ms - 1000));
      if (faults.size() == before) return;
      if (!wrong) wrong = FrameSpan{events[from].frame, events[to].frame};
      wrong->to = events[to].frame;
    };
    worst = 0;
    for (std::size_t i = 0; i < std::size(scale); ++i) {
      const std::string note = "note " + std::to_string(scale[i]);
      check(note + " held", 2 * i, 2 * i + 1);
      if (i + 1 < std::size(scale)) check(note + " to the next note", 2 * i, 2 * i + 2);
    }
    if (!faults.empty()) return {::testing::AssertionFailure() << faults, wrong};
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(RetakeOnXRuns(jack_, "the scale was played", play_scale));
  std::cout << "[ measured ] the scale's notes lie at most " << worst << " ms off one second\n";
}

// Start-up's list of "MIDI-Out" is made ahead and waits for no JACK server, so
// that the window does not: a user who opens the menu before the ports have
// come finds them there all the same. The server is stopped while the window is
// made, so that its list has none of them.
TEST(JackMenuTest, AMenuOpenedBeforeThePortsCameHasThem) {
  PrivateJack jack;
  VIRELLO_REQUIRE_SERVICE(jack);
  ScopedEnv env({jack.Environment()});
  SystemMidiDevices devices;
  ScriptedDialogs dialogs;
  // The built-in synthesiser, which the window opens, starts its output while
  // the server answers (its output may be a JACK client).
  BuiltinSynthOutput synthesiser;
  synthesiser.Open();
  jack.Freeze();
  const auto listing = std::chrono::steady_clock::now();
  devices.ListAhead();
  TForm1 form(devices, dialogs, [] {});
  ASSERT_EQ(AwaitMidiOutItem(form, jack.MidiPort(), 0ms), nullptr) << "the window's list waited for the stopped server";
  // The menu waits for the ports only as long as a list would have (300 ms from
  // the listing's start); past that they come when they come, which is not
  // what this test is about.
  if (std::chrono::steady_clock::now() - listing > 150ms) GTEST_SKIP() << "the window took too long to be made";
  jack.Thaw();
  form.MIDIOut1->popup(QPoint(0, 0));  // no event is handled in between
  bool listed = false;
  for (QAction* item : form.MIDIOut1->actions()) listed = listed || item->text() == QString::fromStdString(jack.MidiPort());
  form.MIDIOut1->hide();
  EXPECT_TRUE(listed) << jack.MidiPort() << " was not in \"MIDI-Out\" when it opened";
  EXPECT_TRUE(form.MIDIOut1->actions().front()->isChecked()) << "the built-in synthesiser is still the one chosen";
}

}  // namespace
}  // namespace virello::testing
