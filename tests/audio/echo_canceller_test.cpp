// SPDX-License-Identifier: GPL-3.0-or-later
// The echo canceller on rendered rooms: the piano of the built-in synthesiser
// (FluidSynth offline) through a room to the microphone, alone and with a
// voice singing along.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "EchoCanceller.h"
#include "EchoReference.h"
#include "PitchTracker.h"
#include "SynthEngine.h"
#include "offline_synth.h"
#include "pitch.h"
#include "room.h"
#include "singing.h"

namespace virello::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;
constexpr double kStep = 1.0;  // seconds a step of the scale, as the program plays it
const std::vector<double> kScale = {60, 62, 64, 65, 67, 69, 71, 72};

Clock::duration Seconds(double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); }

// Plays `speakers` through the reference as the synthesiser's output would
// (256-frame blocks, each handed over before it is heard) and feeds `mic`
// to the canceller in the microphone's 20 ms fragments; what came out,
// placed back on the input's time (Delay() taken off).
struct Heard {
  std::vector<float> cancelled;
  Clock::time_point start;
};
// `jitter`: each fragment's time, as the server tells it, that much early or
// late in turn (a capture clock that moves by steps).
Heard PlayAndHear(EchoCanceller& canceller, EchoReference& reference, const std::vector<float>& speakers,
                  const std::vector<float>& mic, Clock::time_point start, std::ptrdiff_t ahead = 4800,
                  Clock::duration jitter = {}, const std::function<void()>& after_each = {}) {
  std::vector<float> out;
  std::size_t published = 0;
  const std::size_t fragment = 960;
  const std::ptrdiff_t shift = FirstOutShift(canceller, start, kRate);
  for (std::size_t at = 0; at < mic.size(); at += fragment) {
    // The output runs a buffer ahead of what is heard.
    while (published < speakers.size() &&
           static_cast<std::ptrdiff_t>(published) < static_cast<std::ptrdiff_t>(at + fragment) + ahead) {
      const int frames = static_cast<int>(std::min<std::size_t>(256, speakers.size() - published));
      reference.Publish(speakers.data() + published, speakers.data() + published, frames,
                        start + Seconds(published / kRate));
      published += static_cast<std::size_t>(frames);
    }
    const std::size_t n = std::min(fragment, mic.size() - at);
    const Clock::duration off = (at / fragment) % 2 ? jitter : -jitter;
    canceller.Process({mic.data() + at, n}, start + Seconds(at / kRate) + off, out);
    if (after_each) after_each();
  }
  PlaceOnInput(out, shift, mic.size());
  return {out, start};
}

std::vector<float> Mix(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> sum(std::max(a.size(), b.size()), 0.0f);
  for (std::size_t i = 0; i < a.size(); ++i) sum[i] += a[i];
  for (std::size_t i = 0; i < b.size(); ++i) sum[i] += b[i];
  return sum;
}

double EnergyDb(const std::vector<float>& sound, double from_s, double to_s) {
  double e = 1e-20;
  for (std::size_t i = static_cast<std::size_t>(from_s * kRate); i < std::min(sound.size(), static_cast<std::size_t>(to_s * kRate)); ++i)
    e += double(sound[i]) * sound[i];
  return 10 * std::log10(e);
}

class EchoCancellerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    synth_ = SynthEngine::Instance();
    if (!synth_) GTEST_SKIP() << "no SoundFont";
    ASSERT_TRUE(synth_->AwaitReady());
    ASSERT_EQ(synth_->SampleRate(), kRate);
    piano_ = PianoScale(*synth_, kStep);
  }

  // What the microphone hears of the piano in `room`, its gain putting the
  // echo of a -9 dB room 30 dB under full scale.
  std::vector<float> EchoIn(Room room) const {
    room.microphone_db = -30.0 - 20.0 * std::log10(RmsOf(piano_)) + 9.0;
    return ThroughRoom(piano_, room, kRate);
  }

  // One scale with nobody singing, then `scales` sung along 4 dB below the
  // echo, alternately an octave below the piano and in unison, every step
  // detuned at random within ±60 cents; `after_each` after every fragment of
  // the singing. When the last scale ends.
  // `sung` after each scale, with what came out and when the scale began.
  Clock::time_point LearnThenSingAlong(EchoCanceller& canceller, const std::vector<float>& echo, int scales,
                                       const std::function<void()>& after_each = {},
                                       const std::function<void(const Heard&)>& sung = {}) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> detune(-0.6, 0.6);
    const double voice_rms = RmsOf(echo) * std::pow(10.0, -4.0 / 20.0);
    Clock::time_point start = Clock::now();
    PlayAndHear(canceller, reference_, piano_, echo, start);
    start += Seconds(echo.size() / kRate);
    for (int scale = 0; scale < scales; ++scale) {
      std::vector<double> notes = kScale;
      for (double& note : notes) note += (scale % 2 ? 0 : -12) + detune(random);
      const Heard heard = PlayAndHear(canceller, reference_, piano_,
                                      Mix(echo, SungVoice(notes, 0.0, kStep, voice_rms, echo.size(), kRate)), start,
                                      4800, {}, after_each);
      if (sung) sung(heard);
      start += Seconds(echo.size() / kRate);
    }
    return start;
  }

  std::shared_ptr<SynthEngine> synth_;
  std::vector<float> piano_;
  EchoReference reference_;
};

struct RoomCase {
  const char* name;
  Room room;
  EchoCanceller::Status after_two_scales;
};

void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.name; }

class EchoCancellerRooms : public EchoCancellerTest, public ::testing::WithParamInterface<RoomCase> {};

// A room it can learn is learnt within the first scale (the echo 10 dB down
// over its second half), and a microphone the desktop processes is told
// apart: the echo is barely reduced there.
TEST_P(EchoCancellerRooms, LearnsTheRoomWithinTheFirstScaleOrSaysItCannot) {
  const RoomCase& c = GetParam();
  const std::vector<float> echo = ThroughRoom(piano_, c.room, kRate);
  EchoCanceller canceller(static_cast<int>(kRate), reference_);
  const Clock::time_point start = Clock::now();
  const Heard first = PlayAndHear(canceller, reference_, piano_, echo, start);
  // Its first moments of the program's sound are not vouched for: it has not learnt the room.
  EXPECT_TRUE(canceller.Residual(start + 100ms, start + 150ms));
  const Clock::time_point again = start + Seconds(echo.size() / kRate);
  const Heard second = PlayAndHear(canceller, reference_, piano_, echo, again);
  EXPECT_EQ(canceller.State(), c.after_two_scales);
  const double end = kScale.size() * kStep;
  // The last note of the first scale, once it has sounded half a second, and the whole second scale.
  const double last_note = EnergyDb(echo, end - 0.5, end) - EnergyDb(first.cancelled, end - 0.5, end);
  const double learnt = EnergyDb(echo, 0, end) - EnergyDb(second.cancelled, 0, end);
  if (c.after_two_scales == EchoCanceller::Status::Cancelling) {
    EXPECT_GE(last_note, 10.0) << "within the first scale";
    EXPECT_GE(learnt, 10.0) << "once the room is learnt";
    // Placed on the microphone's clock, the reference leads the echo by the room's delay.
    const std::optional<double> delay = canceller.RemainingDelayMs();
    ASSERT_TRUE(delay);
    EXPECT_NEAR(*delay, static_cast<double>(c.room.delay.count()), 2.0);
  } else {
    EXPECT_LT(learnt, 6.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , EchoCancellerRooms,
    ::testing::Values(RoomCase{"Desk", Room{}, EchoCanceller::Status::Cancelling},
                      RoomCase{"FarAndLoud", Room{80ms, -4, 150, 300ms, -15, false, 2}, EchoCanceller::Status::Cancelling},
                      RoomCase{"LaptopNear", Room{15ms, -12, 400, 150ms, -20, false, 3}, EchoCanceller::Status::Cancelling},
                      RoomCase{"ProcessedMicrophone", Room{40ms, -9, 200, 250ms, -18, true, 4},
                               EchoCanceller::Status::Processed}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });



// Where the server says the program's sound is heard hardly later than the
// microphone's fragment (its output latency reported short), the fragment
// waits for the reference it needs, and the echo goes as before.
TEST_F(EchoCancellerTest, AMicrophoneAheadOfItsReferenceWaitsForIt) {
  const std::vector<float> echo = ThroughRoom(piano_, Room{}, kRate);
  EchoCanceller canceller(static_cast<int>(kRate), reference_);
  Clock::time_point start = Clock::now();
  // The reference of each fragment comes with the next one.
  PlayAndHear(canceller, reference_, piano_, echo, start, -960);
  start += Seconds(echo.size() / kRate);
  const Heard learnt = PlayAndHear(canceller, reference_, piano_, echo, start, -960);
  const double end = kScale.size() * kStep;
  EXPECT_GE(EnergyDb(echo, 0, end) - EnergyDb(learnt.cancelled, 0, end), 10.0);
  const std::optional<double> delay = canceller.RemainingDelayMs();
  ASSERT_TRUE(delay);
  EXPECT_NEAR(*delay, 40.0, 2.0);
}

// What the microphone gave comes out before its next fragment, bar the
// resamplers' few milliseconds and the part of a 10 ms frame a fragment
// leaves over, and on its own time: a click lands Delay() samples later.
// (The resampler down held its lookahead back, and with it the last frame of
// every fragment: a sung onset reached the tracker a fragment late.)
TEST(EchoCancellerTiming, AFragmentComesOutBeforeTheNextOnItsOwnTime) {
  for (const std::size_t fragment : {240u, 480u, 960u, 1024u}) {
    SCOPED_TRACE(fragment);
    EchoReference reference;
    EchoCanceller canceller(static_cast<int>(kRate), reference);
    EXPECT_LE(canceller.Delay(), kRate * 0.006);
    std::vector<float> mic(static_cast<std::size_t>(kRate), 0.0f);
    const std::size_t click = 24000 + 17;
    mic[click] = 0.5f;
    std::vector<float> out;
    const Clock::time_point start = Clock::now();
    const std::size_t frame = static_cast<std::size_t>(kRate / 100);
    for (std::size_t at = 0; at < mic.size(); at += fragment) {
      const std::size_t n = std::min(fragment, mic.size() - at);
      canceller.Process({mic.data() + at, n}, start + Seconds(at / kRate), out);
      const std::size_t fed = at + n;
      ASSERT_GE(out.size() + static_cast<std::size_t>(canceller.Delay()) + fed % frame + 3, fed) << "after " << fed;
    }
    const auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_NEAR(static_cast<double>(peak - out.begin()), static_cast<double>(click + canceller.Delay()), 2.0);
  }
}

// The room is measured note by note, by the note the program plays: found
// in the piano's own sound from its attack to its release, on every key the
// program plays (SOL3 to FA#5): the note or none (a note fading out may
// hold no clear period), never at a period two or three times the note's,
// and the note nearly everywhere.
// The microphone ahead of its reference: a frame waits for the program's
// sound it needs and comes out with a later fragment. What came out is
// stamped with when it was heard (NewestOutHeardAt), not with the fragment
// it came out with: stamped as the newest input less the delay, a click
// (and every reading of a voice) was placed as late as the frames waited.
TEST(EchoCancellerTiming, AFrameThatWaitedForItsReferenceKeepsItsOwnTime) {
  for (const std::ptrdiff_t late : {480, 960, 1920}) {
    SCOPED_TRACE(late);
    EchoReference reference;
    EchoCanceller canceller(static_cast<int>(kRate), reference);
    const std::size_t length = static_cast<std::size_t>(kRate);
    std::vector<float> speakers(length), mic(length, 0.0f);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (float& x : speakers) x = noise(random);
    const std::size_t click = 24000 + 17;
    mic[click] = 0.5f;
    const Clock::time_point start = Clock::now();
    std::vector<float> out;
    std::size_t published = 0;
    // After each fragment: how much had come out, and when its last sample was heard.
    std::vector<std::pair<std::size_t, Clock::time_point>> stamps;
    for (std::size_t at = 0; at < length; at += 960) {
      // The reference of the sound heard now comes `late` samples after it.
      while (published + 256 <= length && static_cast<std::ptrdiff_t>(published) + late < static_cast<std::ptrdiff_t>(at)) {
        reference.Publish(speakers.data() + published, speakers.data() + published, 256, start + Seconds(published / kRate));
        published += 256;
      }
      canceller.Process({mic.data() + at, 960}, start + Seconds(at / kRate), out);
      stamps.emplace_back(out.size(), canceller.NewestOutHeardAt());
    }
    const auto peak = static_cast<std::size_t>(
        std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }) - out.begin());
    const auto came = std::find_if(stamps.begin(), stamps.end(), [&](const auto& stamp) { return stamp.first > peak; });
    ASSERT_NE(came, stamps.end()) << "the click never came out";
    // Frames did wait: the click came out with a later fragment than its own.
    EXPECT_GT(static_cast<std::size_t>(came - stamps.begin()), (click + static_cast<std::size_t>(canceller.Delay())) / 960);
    const Clock::time_point click_at = came->second - Seconds(static_cast<double>(came->first - 1 - peak) / kRate);
    EXPECT_NEAR(std::chrono::duration<double>(click_at - start).count() * kRate, static_cast<double>(click), 2.0);
  }
}

TEST_F(EchoCancellerTest, FindsTheNoteThePianoPlays) {
  int held = 0;
  for (int note = 55; note <= 78; ++note) {
    synth_->Reset();
    Render(*synth_, 500ms);  // what the reset released fades out first
    const std::vector<TimedMessage> messages = {{0ms, ShortMessage(0x90 | (note << 8) | (100 << 16))},
                                                {990ms, ShortMessage(0x90 | (note << 8))}};
    const std::vector<float> sound = RenderSequence(*synth_, messages, 1000ms);
    for (const double at_s : {0.05, 0.3, 0.6, 0.9}) {
      // 8 kHz, as the canceller reads the reference: means of six.
      std::array<double, EchoCanceller::kNoteWindow> x{};
      const std::size_t from = static_cast<std::size_t>(at_s * kRate);
      for (std::size_t i = 0; i < x.size(); ++i) {
        for (std::size_t k = 0; k < 6; ++k) x[i] += sound[from + 6 * i + k] / 6.0;
      }
      const int found = EchoCanceller::NoteOf(x);
      if (found != -1) {
        EXPECT_EQ(found, note) << "at " << at_s << " s";
      }
      held += found == note;
    }
  }
  EXPECT_GE(held, 24 * 4 - 4) << "windows that found their note, of " << 24 * 4;
}

// Each step's readings (cents from LA 440) from 200 ms after its start, as the
// Intonometro takes them; with `canceller`, only those it vouches for.
std::vector<std::vector<double>> StepReadings(const std::vector<float>& sound, Clock::time_point start,
                                              const EchoCanceller* canceller) {
  std::unique_ptr<PitchTracker> tracker = PitchTracker::Make();
  std::vector<PitchReading> readings;
  for (std::size_t at = 0; at < sound.size(); at += 960) {
    const std::size_t n = std::min<std::size_t>(960, sound.size() - at);
    tracker->Push({sound.data() + at, n}, start + Seconds((at + n) / kRate), readings);
  }
  std::vector<std::vector<double>> steps(kScale.size());
  for (std::size_t i = 0; i < kScale.size(); ++i) {
    const Clock::time_point from = start + Seconds(i * kStep + 0.2), to = start + Seconds((i + 1) * kStep);
    for (const PitchReading& r : readings) {
      const Clock::time_point window = r.end - PitchTracker::kWindowDuration;
      if (window < from || r.end > to || !r.Voiced()) continue;
      if (canceller && canceller->Residual(window, r.end)) continue;
      steps[i].push_back(CentsFrom(r.frequency, 440.0));
    }
  }
  return steps;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The verdict on a step by the Intonometro's rules: 0 in tune, -1/+1 flat or
// sharp, 2 another note; a step with too few readings has none (nullopt).
std::optional<int> Verdict(const std::vector<double>& cents, double note) {
  if (cents.size() < 8) return std::nullopt;
  const double off = std::remainder(Median(cents) - 100.0 * (note - 69), 1200.0);
  if (std::abs(off) <= 25) return 0;
  if (std::abs(off) <= 50) return off < 0 ? -1 : 1;
  return 2;
}

// With nobody singing, the piano's echo is never graded as a singer: in every
// room, whether learning it or once learnt, and on a capture clock that moves
// by steps of half a millisecond too, no step of the scale has enough
// readings the canceller vouches for to get a verdict.
TEST_P(EchoCancellerRooms, ThePianoAloneIsNeverTheSinger) {
  for (const Clock::duration jitter : {Clock::duration{}, Clock::duration{500us}}) {
  SCOPED_TRACE(jitter.count() ? "a clock by steps" : "a steady clock");
  reference_.Reset();
  const std::vector<float> echo = ThroughRoom(piano_, GetParam().room, kRate);
  EchoCanceller canceller(static_cast<int>(kRate), reference_);
  Clock::time_point start = Clock::now();
  for (int scale = 0; scale < 3; ++scale) {
    SCOPED_TRACE("scale " + std::to_string(scale + 1));
    const Heard heard = PlayAndHear(canceller, reference_, piano_, echo, start, 4800, jitter);
    const auto vouched = StepReadings(heard.cancelled, start, &canceller);
    const auto everything = StepReadings(heard.cancelled, start, nullptr);
    for (std::size_t i = 0; i < kScale.size(); ++i) {
      EXPECT_FALSE(vouched[i].size() >= 8 && 2 * vouched[i].size() >= everything[i].size())
          << "step " << i + 1 << ": " << vouched[i].size() << " of " << everything[i].size() << " readings vouched for";
    }
    start += Seconds(echo.size() / kRate);
  }
  }
}

// Nor once it has heard a dozen scales sung along, in which it learnt some
// notes far better than others: not one reading of the piano alone after
// them is vouched for (what is left of a note it learnt less well is not a
// voice because the notes it learnt best leave less).
TEST_F(EchoCancellerTest, ThePianoAloneIsNeverTheSingerAfterScalesSungAlong) {
  for (const Room& room : {Room{40ms, -9, 200, 250ms, -18, false, 11}, Room{15ms, -12, 400, 150ms, -20, false, 13}}) {
    SCOPED_TRACE(std::to_string(room.delay.count()) + " ms room");
    const std::vector<float> echo = EchoIn(room);
    EchoCanceller canceller(static_cast<int>(kRate), reference_);
    const Clock::time_point start = LearnThenSingAlong(canceller, echo, 12);
    const Heard heard = PlayAndHear(canceller, reference_, piano_, echo, start);
    const auto vouched = StepReadings(heard.cancelled, start, &canceller);
    const auto everything = StepReadings(heard.cancelled, start, nullptr);
    for (std::size_t i = 0; i < kScale.size(); ++i) {
      EXPECT_TRUE(vouched[i].empty()) << "step " << i + 1 << ": " << vouched[i].size() << " of " << everything[i].size()
                                      << " readings vouched for";
    }
  }
}

// A singer who sings along through one scale after another leaves in what
// the canceller gives out about as much as the microphone heard, but the
// canceller's estimate is still most of what the microphone hears: it is not
// a microphone the desktop processes, and the canceller goes on vouching.
TEST_F(EchoCancellerTest, ASingerAlongIsNotTakenForAProcessedMicrophone) {
  for (const Room& room : {Room{40ms, -9, 200, 250ms, -18, false, 11}, Room{80ms, -4, 150, 300ms, -15, false, 12}}) {
    SCOPED_TRACE(std::to_string(room.delay.count()) + " ms room");
    EchoCanceller canceller(static_cast<int>(kRate), reference_);
    std::int64_t taken_for_processed = -1;
    LearnThenSingAlong(canceller, EchoIn(room), 4, [&] {
      if (taken_for_processed < 0 && canceller.State() == EchoCanceller::Status::Processed) {
        taken_for_processed = canceller.HeardFrames();
      }
    });
    EXPECT_EQ(taken_for_processed, -1) << "taken for a processed microphone after " << taken_for_processed
                                       << " frames of the program's sound";
  }
}

// A small speaker gives less of the low notes than of the high ones: the low
// notes, learnt as well as the others, are not taken for notes it has not
// learnt yet, and a scale sung along is judged on them as on the rest.
TEST_F(EchoCancellerTest, TheNotesASmallSpeakerGivesLessOfAreJudgedAsTheOthers) {
  for (const Room& room : {Room{15ms, -12, 400, 150ms, -20, false, 13}, Room{40ms, -9, 200, 250ms, -18, false, 11}}) {
    SCOPED_TRACE(std::to_string(room.delay.count()) + " ms room");
    EchoCanceller canceller(static_cast<int>(kRate), reference_);
    std::vector<int> judged(kScale.size(), 0);
    LearnThenSingAlong(canceller, EchoIn(room), 4, {}, [&](const Heard& heard) {
      const auto vouched = StepReadings(heard.cancelled, heard.start, &canceller);
      const auto everything = StepReadings(heard.cancelled, heard.start, nullptr);
      for (std::size_t i = 0; i < kScale.size(); ++i) {
        if (vouched[i].size() >= 8 && 2 * vouched[i].size() >= everything[i].size()) ++judged[i];
      }
    });
    for (std::size_t i = 0; i < kScale.size(); ++i) {
      EXPECT_GE(judged[i], 3) << "step " << i + 1 << " judged in " << judged[i] << " of 4 scales sung along";
    }
  }
}

// A singer who stops while the piano goes on: what is left of the piano
// after the voice has gone is no part of the singer's verdict, though the
// canceller vouched for the moment before (a voice vouched for may stay
// vouched for while a little less clear than it had to be to begin; the
// piano alone under it is not that). The voice sings the first 0.6 s of every
// step, 35 cents sharp or flat in turn, an octave below and then in unison, in
// a room learnt through four scales sung along: each step gets the voice
// alone's verdict or "—", never one the piano's readings pulled towards it.
TEST_F(EchoCancellerTest, APianoThatGoesOnAfterTheVoiceStopsIsNotTheSinger) {
  for (const Room& room : {Room{40ms, -9, 200, 250ms, -18, false, 11}, Room{15ms, -12, 400, 150ms, -20, false, 13}}) {
    SCOPED_TRACE(std::to_string(room.delay.count()) + " ms room");
    const std::vector<float> echo = EchoIn(room);
    EchoCanceller canceller(static_cast<int>(kRate), reference_);
    Clock::time_point start = LearnThenSingAlong(canceller, echo, 4);
    const double voice_rms = RmsOf(echo) * std::pow(10.0, -4.0 / 20.0);
    for (const int octave : {-12, 0}) {
      SCOPED_TRACE(octave == 0 ? "in unison" : "an octave below");
      std::vector<float> voice(echo.size(), 0.0f);
      for (std::size_t i = 0; i < kScale.size(); ++i) {
        const double note = kScale[i] + octave + (i % 2 ? -0.35 : 0.35);
        voice = Mix(voice, SungVoice({note}, i * kStep, 0.6 * kStep, voice_rms, echo.size(), kRate));
      }
      const Heard heard = PlayAndHear(canceller, reference_, piano_, Mix(echo, voice), start);
      const auto vouched = StepReadings(heard.cancelled, start, &canceller);
      const auto everything = StepReadings(heard.cancelled, start, nullptr);
      const auto alone = StepReadings(voice, start, nullptr);
      for (std::size_t i = 0; i < kScale.size(); ++i) {
        if (vouched[i].size() < 8 || 2 * vouched[i].size() < everything[i].size()) continue;
        EXPECT_EQ(Verdict(vouched[i], kScale[i]), Verdict(alone[i], kScale[i]))
            << "step " << i + 1 << ": " << vouched[i].size() << " of " << everything[i].size() << " readings vouched for (the voice alone "
            << alone[i].size() << "), their median " << Median(vouched[i]) << ", the voice alone's " << Median(alone[i]);
      }
      start += Seconds(echo.size() / kRate);
    }
  }
}

// Once it has heard the room through one scale, a voice singing the scale
// along 4 dB below the echo, its MI 40 cents sharp, an octave below the piano
// or in unison with it, is heard as it sings: every step the canceller vouches
// for has the voice alone's verdict and its pitch within 5 cents, in unison
// within 8 (what is left of the piano pulls it by up to 5; a canceller that
// learns more of the voice as echo pulled it by up to 20); it vouches for at
// least six steps of eight. The rest is no guess: "—".
TEST_F(EchoCancellerTest, HearsTheVoiceSingingAlong) {
  constexpr int kLearningScales = 1;
  const std::vector<float> echo = ThroughRoom(piano_, Room{}, kRate);
  const double voice_rms = RmsOf(echo) * std::pow(10.0, -4.0 / 20.0);
  for (const int octave : {-12, 0}) {
    SCOPED_TRACE(octave == 0 ? "in unison" : "an octave below");
    EchoCanceller canceller(static_cast<int>(kRate), reference_);
    Clock::time_point start = Clock::now();
    for (int scale = 0; scale < kLearningScales; ++scale) {
      PlayAndHear(canceller, reference_, piano_, echo, start);
      start += Seconds(echo.size() / kRate);
    }
    std::vector<double> notes = kScale;
    for (double& n : notes) n += octave;
    notes[2] += 0.4;
    const std::vector<float> voice = SungVoice(notes, 0.0, kStep, voice_rms, echo.size(), kRate);
    const Heard heard = PlayAndHear(canceller, reference_, piano_, Mix(echo, voice), start);
    const auto cancelled = StepReadings(heard.cancelled, start, &canceller);
    const auto everything = StepReadings(heard.cancelled, start, nullptr);
    const auto alone = StepReadings(voice, start, nullptr);
    int judged = 0;
    for (std::size_t i = 0; i < kScale.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      ASSERT_GE(alone[i].size(), 100u);
      // A step it vouches for only in part is no verdict: what it keeps may be
      // one side of the vibrato.
      if (cancelled[i].size() < 8 || 2 * cancelled[i].size() < everything[i].size()) continue;
      ++judged;
      EXPECT_EQ(Verdict(cancelled[i], kScale[i]), Verdict(alone[i], kScale[i]))
          << "vouched " << Median(cancelled[i]) << ", the voice alone " << Median(alone[i]);
      EXPECT_LE(std::abs(std::remainder(Median(cancelled[i]) - Median(alone[i]), 1200.0)), octave == 0 ? 8.0 : 5.0)
          << "vouched " << Median(cancelled[i]) << ", the voice alone " << Median(alone[i]);
    }
    EXPECT_GE(judged, 6) << "steps with a verdict";
  }
}

// A recording of real singing (when there is one: see singing.h), the piano
// playing its annotated notes at the singer's times on the nearest keys the
// program plays, the voice 4 dB under the echo: once the canceller has heard
// the piano alone and the singer once, it vouches for most of the notes of
// 0.3 s or more the second time. The
// room's gain was taken from a frame's estimate against the last 70 ms of the
// reference; after a short note's attack the estimate, carrying the room's
// tail, stays up while the reference falls, that ratio was taken for the
// room's, and the notes then seemed to lack most of their echo: a man
// singing along got "—" on three notes in four. The made voices do not show
// it.
TEST_F(EchoCancellerTest, ARealSingerAlongIsHeardOnMostNotes) {
  const std::optional<std::filesystem::path> folder = SingingDataFolder();
  if (!folder) GTEST_SKIP() << "no recordings of singing: put annotated excerpts in $VIRELLO_SINGING_DATA";
  int judged = 0, notes = 0;
  for (const Excerpt& excerpt : ReadExcerpts(*folder)) {
    if (excerpt.notes.empty()) continue;
    SCOPED_TRACE(excerpt.name);
    const std::vector<float> piano = PianoFollowing(*synth_, excerpt.notes, excerpt.samples.size());
    Room room{40ms, -9, 200, 250ms, -18, false, 11};
    room.microphone_db = -30.0 - 20.0 * std::log10(RmsOf(piano)) + 9.0;
    const std::vector<float> echo = ThroughRoom(piano, room, kRate);
    std::vector<float> voice = excerpt.samples;
    const double gain = RmsOf(echo) * std::pow(10.0, -4.0 / 20.0) / RmsOf(voice);
    for (float& v : voice) v = static_cast<float>(v * gain);
    EchoReference reference;
    EchoCanceller canceller(static_cast<int>(kRate), reference);
    Clock::time_point start = Clock::now();
    PlayAndHear(canceller, reference, piano, echo, start);
    start += Seconds(echo.size() / kRate);
    PlayAndHear(canceller, reference, piano, Mix(echo, voice), start);
    start += Seconds(echo.size() / kRate);
    const Heard heard = PlayAndHear(canceller, reference, piano, Mix(echo, voice), start);
    std::unique_ptr<PitchTracker> tracker = PitchTracker::Make();
    std::vector<PitchReading> readings;
    for (std::size_t at = 0; at < heard.cancelled.size(); at += 960) {
      const std::size_t n = std::min<std::size_t>(960, heard.cancelled.size() - at);
      tracker->Push({heard.cancelled.data() + at, n}, start + Seconds((at + n) / kRate), readings);
    }
    for (const Excerpt::Note& note : excerpt.notes) {
      if (note.duration < 0.3) continue;
      ++notes;
      const Clock::time_point from = start + Seconds(note.onset + 0.2), to = start + Seconds(note.onset + note.duration);
      std::size_t kept = 0, doubted = 0;
      for (const PitchReading& r : readings) {
        const Clock::time_point window = r.end - PitchTracker::kWindowDuration;
        if (window < from || r.end > to || !r.Voiced()) continue;
        ++(canceller.Residual(window, r.end) ? doubted : kept);
      }
      if (kept >= 8 && kept >= doubted) ++judged;
    }
  }
  if (notes == 0) GTEST_SKIP() << "no annotated notes in " << *folder;
  EXPECT_GE(2 * judged, notes) << judged << " of " << notes << " notes vouched for";
}

}  // namespace
}  // namespace virello::testing
