// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch tracker on sound it must name and sound it must not: recorded
// voices of the GM SoundFont (FluidSynth rendered offline) across the range a
// singer covers, steady and with vibrato; made singing voices with their true
// pitch (scoops, vibrato, breaths, low voices, short notes, leaps); recordings
// of real singing when a folder of them is there; silence, noise and a click.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "PitchTracker.h"
#include "SynthEngine.h"
#include "offline_synth.h"
#include "pitch.h"
#include "singing.h"

namespace virello::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kChoirAahs = 52;
constexpr int kVoiceOohs = 53;
constexpr double kRate = PitchTracker::kSampleRate;

std::unique_ptr<PitchTracker> MakeTracker() {
  std::string why;
  std::unique_ptr<PitchTracker> tracker = PitchTracker::Make(&why);
  EXPECT_NE(tracker, nullptr) << why;
  return tracker;
}

// Every reading of `sound`, fed in 10 ms pieces as the microphone delivers it.
std::vector<PitchReading> Track(PitchTracker& tracker, const std::vector<float>& sound, Clock::time_point start = {}) {
  std::vector<PitchReading> readings;
  const std::size_t piece = PitchTracker::kSampleRate / 100;
  for (std::size_t at = 0; at < sound.size(); at += piece) {
    const std::size_t n = std::min(piece, sound.size() - at);
    const auto last = start + std::chrono::microseconds(static_cast<long long>((at + n) * 1e6 / kRate));
    tracker.Push({sound.data() + at, n}, last, readings);
  }
  return readings;
}

std::vector<PitchReading> Between(const std::vector<PitchReading>& readings, Clock::time_point from,
                                  Clock::time_point to) {
  std::vector<PitchReading> inside;
  for (const PitchReading& r : readings)
    if (r.end >= from && r.end <= to) inside.push_back(r);
  return inside;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The pitch of a steady sound near `nominal` Hz (within a semitone), read from
// its autocorrelation over the whole of `samples`: the period whose copy lies
// nearest the sound, refined by a parabola. Slow and offline, and nothing of
// the tracker's own: no difference function, no thresholds, no model.
double PeriodNear(std::span<const float> samples, double nominal) {
  const auto lag = [&](double hz) { return static_cast<std::size_t>(kRate / hz); };
  const std::size_t shortest = lag(nominal * std::exp2(1.0 / 12)), longest = lag(nominal * std::exp2(-1.0 / 12)) + 1;
  const std::size_t n = samples.size() - longest - 1;
  std::vector<double> r(longest + 2, 0.0);
  for (std::size_t tau = shortest - 1; tau <= longest + 1; ++tau) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < n; ++i) {
      xy += static_cast<double>(samples[i]) * samples[i + tau];
      xx += static_cast<double>(samples[i]) * samples[i];
      yy += static_cast<double>(samples[i + tau]) * samples[i + tau];
    }
    r[tau] = xy / std::sqrt(xx * yy);
  }
  std::size_t best = shortest;
  for (std::size_t tau = shortest; tau <= longest; ++tau)
    if (r[tau] > r[best]) best = tau;
  const double a = r[best - 1], b = r[best], c = r[best + 1];
  const double shift = (a - 2 * b + c) < 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
  return kRate / (static_cast<double>(best) + shift);
}

struct VoiceCase {
  int program;
  int note;
  bool vibrato;
};

std::string Name(const ::testing::TestParamInfo<VoiceCase>& info) {
  return std::string(info.param.program == kChoirAahs ? "Choir" : "Voice") + std::to_string(info.param.note) +
         (info.param.vibrato ? "Vibrato" : "");
}

class RenderedVoice : public ::testing::TestWithParam<VoiceCase> {};

// A held note from 0.2 s to 1.5 s after silence, bent ±30 cents at 5.5 Hz when with vibrato (the
// synthesiser's bend range is ±2 semitones: 8192 steps to 200 cents).
std::vector<float> Sing(SynthEngine& synth, const VoiceCase& c) {
  synth.Reset();
  // A voice released by the reset still fades out: it must not sing along.
  Render(synth, 1000ms);
  std::vector<TimedMessage> messages = {{0us, ShortMessage(0xC0 | (c.program << 8))},
                                        {200ms, ShortMessage(0x90 | (c.note << 8) | (100 << 16))}};
  if (c.vibrato) {
    for (int step = 0; step < 300; ++step) {
      const double cents = 30.0 * std::sin(2 * std::numbers::pi * 5.5 * step * 0.005);
      const int bend = 8192 + static_cast<int>(std::lround(cents / 200.0 * 8192.0));
      messages.push_back({std::chrono::microseconds(200000 + step * 5000),
                          ShortMessage(0xE0 | ((bend & 0x7F) << 8) | ((bend >> 7) << 16))});
    }
  }
  messages.push_back({1500ms, ShortMessage(0x90 | (c.note << 8))});
  return RenderSequence(synth, messages, 1500ms);
}

TEST_P(RenderedVoice, NamesTheNoteInItsOctaveWithItsCents) {
  const VoiceCase c = GetParam();
  std::shared_ptr<SynthEngine> synth = SynthEngine::Instance();
  if (!synth) GTEST_SKIP() << "no SoundFont";
  ASSERT_EQ(synth->SampleRate(), kRate);
  auto tracker = MakeTracker();
  ASSERT_TRUE(tracker);
  const std::vector<float> sound = Sing(*synth, c);
  // The held part, after the attack.
  const std::vector<PitchReading> held = Between(Track(*tracker, sound), Clock::time_point(500ms),
                                                 Clock::time_point(1400ms));
  ASSERT_FALSE(held.empty());
  std::vector<double> cents;
  int wrong_octave = 0;
  for (const PitchReading& r : held) {
    if (!r.Voiced()) continue;
    const double off = CentsFrom(r.frequency, NoteFrequency(c.note));
    if (std::abs(off) > 600) ++wrong_octave;
    cents.push_back(off);
  }
  // Most windows of a held voice are taken for one (the choir's low notes have
  // moments where no period stands out: about one window in ten).
  EXPECT_GE(cents.size(), held.size() * 4 / 5) << "voiced " << cents.size() << " of " << held.size();
  // One window in a hundred at most, on the choir's weakest notes (the window
  // shows the median of three); none on the single voice.
  EXPECT_LE(wrong_octave, c.program == kVoiceOohs ? 0 : static_cast<int>(cents.size() / 100)) << "readings an octave off";
  ASSERT_FALSE(cents.empty());
  const double median = Median(cents);
  const NearestNote nearest = NearestNoteOf(NoteFrequency(c.note) * std::exp2(median / 1200.0));
  EXPECT_STREQ(PitchClassName(nearest.midi), PitchClassName(c.note));
  // Voice Oohs is one voice, in tune within a few cents. FluidR3's choir
  // samples are up to 30 cents flat of the note they play, so there the truth
  // is the sound's own pitch over the held part (of the steady note, for the
  // vibrato's too: its bend swings evenly about it). A tracker 10 cents off it
  // turns a note sung 15 cents off into the wrong verdict across the ±25-cent
  // band; a sound tracker keeps within 2 cents of it on the steady notes and
  // within 6 through the vibrato.
  if (c.program == kVoiceOohs) {
    EXPECT_NEAR(median, 0.0, 8.0);
  } else {
    const std::vector<float> steady = c.vibrato ? Sing(*synth, {c.program, c.note, false}) : sound;
    const double played = CentsFrom(PeriodNear(Stretch(steady, kRate, 0.5, 1.4), NoteFrequency(c.note)), NoteFrequency(c.note));
    EXPECT_NEAR(median, played, 8.0) << "the choir sounds " << played << " cents off the note";
  }
}

std::vector<VoiceCase> VoiceCases() {
  std::vector<VoiceCase> cases;
  // MI2 (82 Hz) to DO6 (1047 Hz).
  for (int program : {kChoirAahs, kVoiceOohs})
    for (int note : {40, 45, 48, 52, 57, 60, 64, 69, 72, 77, 81, 84})
      for (bool vibrato : {false, true}) cases.push_back({program, note, vibrato});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(GmVoices, RenderedVoice, ::testing::ValuesIn(VoiceCases()), Name);

// What a singer sees on the made voices (tests/support/singing.cpp): the note
// followed within 50 cents nearly everywhere, through scoops, vibrato and
// leaps; no octave jumps; nothing in the breaths; no gap at a change of note
// that a display would show (20 ms: one frame of the Intonometro's 25 a second
// would then go blank). The tracker before this one failed each of them: it
// read 0.71-0.95 within 50 cents here, up to 14.5 % an octave off, up to 28 %
// of the breaths and silences as a voice, and left 40-55 ms blank at a change
// of note.
class MadeVoice : public ::testing::TestWithParam<std::size_t> {
 public:
  static const std::vector<Excerpt>& Voices() {
    static const std::vector<Excerpt> voices = MadeVoices();
    return voices;
  }
};

TEST_P(MadeVoice, FollowsTheVoiceAndNothingElse) {
  const Excerpt& voice = Voices()[GetParam()];
  auto tracker = MakeTracker();
  ASSERT_TRUE(tracker);
  const std::vector<PitchReading> readings = TrackAll(*tracker, voice.samples);
  const Scores s = Score(voice, readings);
  ASSERT_GT(s.voiced, 300);
  EXPECT_GE(s.Within(), 0.95) << "of the voiced frames within 50 cents";
  EXPECT_LE(s.Octave(), 0.01) << "of the voiced frames an octave off";
  EXPECT_LE(s.FalseAlarms(), 0.02) << "of the breaths and silences read as a voice";
  EXPECT_LE(s.longest_change_blank_ms, 20.0) << "ms without a reading at a change of note";
}

INSTANTIATE_TEST_SUITE_P(Singing, MadeVoice, ::testing::Range<std::size_t>(0, MadeVoice::Voices().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = MadeVoice::Voices()[info.param].name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Recordings of real singing with frame-level annotations of their pitch, in
// $VIRELLO_SINGING_DATA or ../shared/data/singing beside the source tree (see
// ReadExcerpts for the layout), pooled. The floors are those a user needs:
// 95 % of the voice within 50 cents, octave errors at most 0.5 %. On the one
// excerpt of the vocadito set measured here (CC BY 4.0, a male singer, 20 s
// of voice) the tracker before this one read 0.92 within 50 cents.
TEST(PitchTrackerOnRecordings, FollowsRealSinging) {
  const std::optional<std::filesystem::path> folder = SingingDataFolder();
  if (!folder)
    GTEST_SKIP() << "no recordings of singing: put annotated excerpts in $VIRELLO_SINGING_DATA or "
                    "../shared/data/singing beside the source tree";
  std::vector<std::string> problems;
  const std::vector<Excerpt> excerpts = ReadExcerpts(*folder, &problems);
  for (const std::string& p : problems) ADD_FAILURE() << p;
  if (excerpts.empty()) GTEST_SKIP() << "no annotated recordings in " << *folder;
  auto tracker = MakeTracker();
  ASSERT_TRUE(tracker);
  Scores pooled;
  for (const Excerpt& e : excerpts) {
    tracker->Reset();
    const Scores s = Score(e, TrackAll(*tracker, e.samples));
    std::printf("%s: %d voiced frames, %.3f within 50 cents, %.2f %% octave off, %.3f shown, %.3f false, %.0f ms blank\n",
                e.name.c_str(), s.voiced, s.Within(), 100 * s.Octave(), s.Recall(), s.FalseAlarms(),
                s.longest_change_blank_ms);
    pooled += s;
  }
  EXPECT_GE(pooled.Within(), 0.95);
  EXPECT_LE(pooled.Octave(), 0.005);
}

TEST(PitchTracker, HearsNoVoiceInSilenceNoiseOrAClick) {
  auto tracker = MakeTracker();
  ASSERT_TRUE(tracker);
  const std::size_t two_seconds = 2 * PitchTracker::kSampleRate;
  std::vector<float> silence(two_seconds, 0.f);
  // White noise at -30 dBFS (RMS).
  std::vector<float> noise(two_seconds);
  std::mt19937 random(12);
  std::normal_distribution<float> gauss(0.f, std::pow(10.f, -30.f / 20.f));
  for (float& x : noise) x = gauss(random);
  // A click: one full-scale sample, both ways, in silence.
  std::vector<float> click(two_seconds, 0.f);
  click[two_seconds / 2] = 1.f;
  click[two_seconds / 2 + 1] = -1.f;
  for (const auto& [what, sound] : {std::pair{"silence", &silence}, {"noise", &noise}, {"click", &click}}) {
    tracker->Reset();
    const std::vector<PitchReading> readings = Track(*tracker, *sound);
    EXPECT_EQ(readings.size(), two_seconds / PitchTracker::kHop) << what;
    const auto voiced = std::count_if(readings.begin(), readings.end(), [](const PitchReading& r) { return r.Voiced(); });
    EXPECT_EQ(voiced, 0) << what;
  }
}

TEST(PitchTracker, AClickInAHeldNoteChangesNoName) {
  std::shared_ptr<SynthEngine> synth = SynthEngine::Instance();
  if (!synth) GTEST_SKIP() << "no SoundFont";
  auto tracker = MakeTracker();
  ASSERT_TRUE(tracker);
  std::vector<float> sound = Sing(*synth, {kVoiceOohs, 57, false});
  sound[sound.size() / 2] = 1.f;
  sound[sound.size() / 2 + 1] = -1.f;
  const std::vector<PitchReading> held = Between(Track(*tracker, sound), Clock::time_point(500ms), Clock::time_point(1400ms));
  // The note is heard through the click: a tracker that heard nothing, or lost
  // the note for longer than the windows the click lies in (kWindow / kHop + 1),
  // would pass a check of the voiced readings alone.
  const auto voiced = std::count_if(held.begin(), held.end(), [](const PitchReading& r) { return r.Voiced(); });
  const long spoiled = PitchTracker::kWindow / PitchTracker::kHop + 1;
  EXPECT_GE(voiced, static_cast<long>(held.size()) - spoiled) << "voiced " << voiced << " of " << held.size();
  for (const PitchReading& r : held) {
    if (r.Voiced()) {
      EXPECT_NEAR(CentsFrom(r.frequency, NoteFrequency(57)), 0.0, 50.0);
    }
  }
}

// A note that begins out of silence is named from the first windows that
// hold a few of its periods: a tracker that compares the oldest half of its
// window with what follows waits until the note fills that half too, 10 to
// 15 ms more before the name is on screen. (Below LA3 the note has reached
// the older half by then, and waits as before.)
TEST(PitchTracker, NamesANoteSoonAfterItBeginsOutOfSilence) {
  auto tracker = MakeTracker();
  ASSERT_TRUE(tracker);
  for (const int note : {57, 64, 69, 76, 81}) {
    SCOPED_TRACE(PitchClassName(note) + std::to_string(note / 12 - 1));
    // Half a second of silence, then a voice of a few harmonics that swells
    // in over 10 ms, as a sung onset does.
    const double hz = NoteFrequency(note);
    std::vector<float> sound(static_cast<std::size_t>(0.5 * kRate), 0.f);
    const std::size_t onset = sound.size();
    for (std::size_t n = 0; n < static_cast<std::size_t>(0.3 * kRate); ++n) {
      const double t = n / kRate, phase = 2 * std::numbers::pi * hz * t;
      const double wave = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(3 * phase);
      sound.push_back(static_cast<float>(0.2 * std::min(1.0, t / 0.01) * wave));
    }
    tracker->Reset();
    const std::vector<PitchReading> readings = Track(*tracker, sound);
    const Clock::time_point begun(std::chrono::microseconds(static_cast<long long>(onset * 1e6 / kRate)));
    const auto named = std::find_if(readings.begin(), readings.end(), [&](const PitchReading& r) {
      return r.Voiced() && std::abs(CentsFrom(r.frequency, hz)) <= 50;
    });
    ASSERT_NE(named, readings.end());
    const double after_ms = std::chrono::duration<double, std::milli>(named->end - begun).count();
    std::printf("%d: named by the window ending %.1f ms after the onset\n", note, after_ms);
    EXPECT_LE(after_ms, 20.0);
  }
}

TEST(PitchTracker, EachReadingEndsWhereItsHopEnds) {
  auto tracker = MakeTracker();
  ASSERT_TRUE(tracker);
  std::vector<PitchReading> readings;
  const std::vector<float> piece(PitchTracker::kHop * 5 / 2, 0.f);
  const Clock::time_point last(1s);
  tracker->Push(piece, last, readings);
  ASSERT_EQ(readings.size(), 2u);
  // The second hop ended half a hop (2.5 ms) before the piece's last sample,
  // and its reading is that of the window kLag hops before it.
  EXPECT_EQ(last - readings[1].end, 2500us + PitchTracker::kLag * 5ms);
  EXPECT_EQ(readings[1].end - readings[0].end, 5ms);
}

TEST(NearestNote, NamesAndCentsAroundLa440) {
  const struct {
    double frequency;
    const char* name;
    double cents;
  } cases[] = {
      {440.0, "LA", 0.0},     {261.626, "DO", 0.0},  {82.407, "MI", 0.0},  {1046.5, "DO", 0.0},
      {446.0, "LA", 23.4},    {430.0, "LA", -39.8},  {454.0, "LA#", -45.8}, {277.18, "DO#", 0.0},
      {207.65, "SOL#", 0.0},  {493.88, "SI", 0.0},   {349.23, "FA", 0.0},
  };
  for (const auto& c : cases) {
    const NearestNote n = NearestNoteOf(c.frequency);
    EXPECT_STREQ(PitchClassName(n.midi), c.name) << c.frequency;
    EXPECT_NEAR(n.cents, c.cents, 0.1) << c.frequency;
  }
}

}  // namespace
}  // namespace virello::testing
