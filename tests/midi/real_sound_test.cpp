// SPDX-License-Identifier: GPL-3.0-or-later
// What the listener hears: the messages the real window sends for a scale, an
// arpeggio or the reference LA are captured on virtual time, played at those
// same times through the built-in synthesiser rendered offline, and each note's
// pitch is measured in the sound that comes out. Needs no audio output, only
// the SoundFont.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string_view>
#include <vector>

#include "BuiltinSynth.h"
#include "catalogue.h"
#include "form_fixture.h"
#include "instruments.h"
#include "offline_synth.h"
#include "pitch.h"

namespace virello::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using Kind = RecordingDevices::Kind;

// Well below the quietest note measured (the piano's highest notes, about
// 0.002 RMS), far above the silence of a note never played.
constexpr double kAudible = 0.001;

// One note as sent: its number and when it began and ended.
struct SentNote {
  int note;
  microseconds on;
  microseconds off;
};

double Seconds(microseconds t) { return duration<double>(t).count(); }

// Each note-on with the note-off that ends it, in playing order; a note still
// sounding at the end of the capture ends at `open_end`.
std::vector<SentNote> NotesOf(const std::vector<TimedMessage>& sent, microseconds open_end) {
  std::vector<SentNote> notes;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (!IsNoteOn(sent[i].message)) continue;
    const int note = Data1Of(sent[i].message);
    SentNote n{note, sent[i].at, open_end};
    for (std::size_t j = i + 1; j < sent.size(); ++j) {
      if (IsNoteOff(sent[j].message) && Data1Of(sent[j].message) == note) {
        n.off = sent[j].at;
        break;
      }
    }
    notes.push_back(n);
  }
  return notes;
}

class RealSoundTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    engine_ = SynthEngine::Instance();
    ASSERT_NE(engine_, nullptr) << "FluidSynth could not load a General MIDI SoundFont; "
                                   "the package fluid-soundfont-gm provides "
                                << kSoundFontPath;
    ASSERT_FALSE(engine_->AudioRunning());
    ClearMidi();
  }

  // The synthesiser as loaded and the recorder empty, before a new capture.
  void StartCapture() {
    engine_->Reset();
    ClearMidi();
  }

  // What the window sent since StartCapture, timed from its first message.
  std::vector<TimedMessage> Captured() const {
    std::vector<TimedMessage> sent;
    const auto events = devices_.Events();
    const auto first = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::Send; });
    for (auto e = first; e != events.end(); ++e) {
      if (e->kind == Kind::Send) sent.push_back({duration_cast<microseconds>(e->at - first->at), e->message});
    }
    return sent;
  }

  double Rate() const { return engine_->SampleRate(); }

  std::shared_ptr<SynthEngine> engine_;
};

TEST_F(RealSoundTest, AScaleAndAnArpeggioOfEachKindSoundEveryNoteInTuneOnThePiano) {
  // One of each of the seven kinds, alternating between keys that start on the
  // lowest note of the catalogue (SOL 55) and keys that reach its highest (FA# 78).
  const char* const items[] = {"SOL1", "FASOLb2", "LASIb3", "FASOLb4", "SOL5", "FASOLb6", "SOL7"};

  std::set<GuidedKind> kinds;
  int lowest = 127, highest = 0;
  for (const char* item : items) {
    SCOPED_TRACE(item);
    const GuidedEntry* entry = &GuidedEntryOfItem(item);
    kinds.insert(entry->kind);

    StartCapture();
    Click("Pianoforte1");
    Click(item);
    const std::vector<TimedMessage> sent = Captured();
    const std::vector<SentNote> notes = NotesOf(sent, sent.back().at);
    ASSERT_EQ(notes.size(), entry->notes.size());
    // The last message ends the last note: nothing after it needs rendering.
    const std::vector<float> sound =
        RenderSequence(*engine_, sent, duration_cast<milliseconds>(sent.back().at) + 1ms);
    ASSERT_FALSE(sound.empty());

    for (std::size_t i = 0; i < notes.size(); ++i) {
      const int expected = entry->notes[i].note;
      lowest = std::min(lowest, expected);
      highest = std::max(highest, expected);
      SCOPED_TRACE(::testing::Message() << "step " << i + 1 << " " << entry->notes[i].name << " (" << expected << ")");
      // From after the attack (and the previous note's release) to the note-off.
      const auto window = Stretch(sound, Rate(), Seconds(notes[i].on) + 0.15, Seconds(notes[i].off));
      EXPECT_GT(Rms(window), kAudible);
      const double pitch = FundamentalFrequency(window, Rate());
      ASSERT_GT(pitch, 0) << "no pitched sound";
      EXPECT_NEAR(CentsFrom(pitch, NoteFrequency(expected)), 0, 10) << pitch << " Hz";
    }
  }
  EXPECT_EQ(kinds.size(), 7u);
  EXPECT_EQ(lowest, 55);
  EXPECT_EQ(highest, 78);
}

// How the reference LA of an instrument is judged.
struct TimbreCheck {
  const char* item;
  // How far from LA the fundamental may lie.
  double cents;
  // Whether LA in another octave passes too.
  bool any_octave;
};

// Where a timbre sounds several sources a few cents apart (an ensemble, organ
// ranks, a musette accordion's reeds, stacked synthesiser voices, and the
// chorus on top of them), the fundamental found is the loudest of them, not
// their centre: FluidR3 spreads them over ±1 % around 440 Hz and which one wins
// shifts with the chorus's phase, so these get a quarter of a semitone, still
// half the way to a neighbouring note. The drawbar organ's strongest partial
// is at 110 Hz, as the SoundFont sampled it: it sounds LA two octaves down, and
// only the note's name is its to keep.
constexpr TimbreCheck kTimbreChecks[] = {
    {"Pianoforte1", 10, false},   //
    {"Archi1", 25, false},        // string ensemble
    {"Organo1", 10, true},        // drawbar organ, LA two octaves down
    {"ChiesaOrgano1", 25, false},  // ranks a few cents apart
    {"Coro1", 25, false},         // ensemble of voices
    {"Flauto1", 10, false},       //
    {"Tromba1", 10, false},       //
    {"Sax1", 10, false},          //
    {"Chitarra1", 10, false},     //
    {"Vibrafono1", 10, false},    //
    {"Fisarmonica1", 25, false},  // musette: two reeds beating 4 Hz apart
    {"Violino1", 15, false},      // vibrato
    {"SinthPad1", 25, false},     // detuned voices
    {"SynthLead1", 25, false},    // detuned voices
};

// How far `pitch` lies from `reference`, in cents, counted from the nearest
// octave of `reference` when `any_octave`.
double CentsOff(double pitch, double reference, bool any_octave) {
  const double cents = CentsFrom(pitch, reference);
  return any_octave ? cents - 1200.0 * std::round(cents / 1200.0) : cents;
}

TEST_F(RealSoundTest, EveryNamedInstrumentSoundsTheReferenceLa) {
  for (const Instrument& instrument : kInstruments) {
    const char* item = ItemCarrying(&instrument);
    SCOPED_TRACE(item);
    const auto check = std::find_if(std::begin(kTimbreChecks), std::end(kTimbreChecks),
                                    [&](const TimbreCheck& c) { return std::string_view(c.item) == item; });
    ASSERT_NE(check, std::end(kTimbreChecks)) << "no check chosen for this timbre";

    StartCapture();
    Click(item);
    Click("donnabambino1");
    const std::vector<TimedMessage> sent = Captured();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().message, instrument.program_change);
    const std::vector<SentNote> notes = NotesOf(sent, 3s);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.front().note, 69);

    // The held note after the slow attack of the strings and the pad: the
    // longer the stretch, the better the vibrato, the beating and the chorus
    // average out (a shorter one lets the pad wander by 20 cents).
    const std::vector<float> sound = RenderSequence(*engine_, sent, duration_cast<milliseconds>(notes.front().off));
    EXPECT_EQ(engine_->Program(0), Data1Of(instrument.program_change));
    const auto window = Stretch(sound, Rate(), Seconds(notes.front().on) + 0.5, Seconds(notes.front().off));
    EXPECT_GT(Rms(window), kAudible);
    const double pitch = FundamentalFrequency(window, Rate());
    ASSERT_GT(pitch, 0) << "no pitched sound";
    EXPECT_NEAR(CentsOff(pitch, 440.0, check->any_octave), 0, check->cents) << pitch << " Hz";
  }
}

}  // namespace
}  // namespace virello::testing
