// SPDX-License-Identifier: GPL-3.0-or-later
// The echo canceller's figures, offline: the built-in synthesiser's DO major
// scale (FluidSynth, rendered) through rendered rooms to the microphone, a
// voice with vibrato singing along 4 dB below the echo, each step detuned at
// random, an octave below the piano or in unison. The canceller is kept from
// one scale to the next, as the Intonometro keeps it. Prints; asserts nothing.
//
//   echo_bench [--scales N] [--seed S] [--microphone-db G] [--recordings FOLDER] [--real-only]
//
// - agreement: each step's verdict from what the canceller vouches for
//   against the verdict on the voice alone, by the Intonometro's rules; "—"
//   where it vouches for too little; false "intonato" where it says in tune
//   and the voice alone is not;
// - what limits it: the agreement were every reading through the canceller
//   believed (the best any rule of vouching could do with this canceller),
//   and through a canceller that learnt the same room from the echo alone,
//   never hearing the voice, its output with the voice added (it hears the
//   echo alone through every scale the singer sings: more of the room than a
//   canceller kept from the voice would have to learn from, which hears it
//   alone only where nobody sings);
// - the microphone's gain puts the echo of a -9 dB room 30 dB under full
//   scale; --microphone-db gives a fixed gain instead (until January 2027: 20);
// - echo reduction over the first scale (nobody singing) and over a scale
//   once the room is learnt;
// - CPU: the thread's time inside the canceller per second of sound;
// - real singing along (the recordings with note annotations in FOLDER, else
//   in $VIRELLO_SINGING_DATA or ../shared/data/singing, when there are any;
//   --real-only for these alone): the piano plays the singer's notes at the
//   singer's times, in the register the program plays; each note judged
//   through the canceller against the recording alone, as the steps above;
// - onset: how much later the first reading of a voice's onset is ready
//   through the canceller than without it (in the bench's 20 ms fragments),
//   and how much later the window of that reading ends.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "EchoCanceller.h"
#include "EchoReference.h"
#include "IntonationJudge.h"
#include "PitchTracker.h"
#include "SynthEngine.h"
#include "offline_synth.h"
#include "room.h"
#include "singing.h"

namespace {

using namespace std::chrono_literals;
using namespace virello;
using virello::testing::PianoScale;
using virello::testing::Room;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;
constexpr double kStep = 1.0;
// A voice that reads within this of a verdict's border gets one verdict or
// the other by a hair: through the canceller as on the voice alone, the
// vibrato's share that a step's readings hold moves its median by that much.
constexpr double kClearOfBorder = 3.0;
const std::vector<double> kScale = {60, 62, 64, 65, 67, 69, 71, 72};

Clock::duration Seconds(double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); }

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Pass {
  std::vector<float> cancelled;  // on the input's time
  double cpu_seconds = 0;
  // When each reading of the cancelled sound was ready (the end of the
  // fragment whose processing gave it), by reading end.
  std::vector<PitchReading> readings;
  std::vector<Clock::time_point> ready;
};

Pass Play(EchoCanceller& canceller, EchoReference& reference, PitchTracker* tracker, const std::vector<float>& speakers,
          const std::vector<float>& mic, Clock::time_point start) {
  Pass pass;
  std::vector<float> out;
  const std::ptrdiff_t shift = virello::testing::FirstOutShift(canceller, start, kRate);
  std::size_t published = 0, tracked = 0;
  for (std::size_t at = 0; at < mic.size(); at += 960) {
    while (published < speakers.size() && published < at + 960 + 4800) {
      const int frames = static_cast<int>(std::min<std::size_t>(256, speakers.size() - published));
      reference.Publish(speakers.data() + published, speakers.data() + published, frames, start + Seconds(published / kRate));
      published += static_cast<std::size_t>(frames);
    }
    const std::size_t n = std::min<std::size_t>(960, mic.size() - at);
    const double before = ThreadCpuSeconds();
    canceller.Process({mic.data() + at, n}, start + Seconds(at / kRate), out);
    pass.cpu_seconds += ThreadCpuSeconds() - before;
    if (tracker && out.size() > tracked) {
      const std::size_t first = pass.readings.size();
      tracker->Push({out.data() + tracked, out.size() - tracked}, canceller.NewestOutHeardAt(), pass.readings);
      tracked = out.size();
      for (std::size_t i = first; i < pass.readings.size(); ++i) {
        PitchReading& r = pass.readings[i];
        r.echo = canceller.Residual(r.end - PitchTracker::kWindowDuration, r.end)  ? Echo::Residual
                 : canceller.Sounded(r.end - PitchTracker::kWindowDuration, r.end) ? Echo::Cancelled
                                                                                   : Echo::Quiet;
        pass.ready.push_back(start + Seconds((at + n) / kRate));
      }
    }
  }
  virello::testing::PlaceOnInput(out, shift, mic.size());
  pass.cancelled = std::move(out);
  return pass;
}

std::vector<PitchReading> Track(const std::vector<float>& sound, Clock::time_point start, std::vector<Clock::time_point>* ready = nullptr) {
  std::unique_ptr<PitchTracker> tracker = PitchTracker::Make();
  std::vector<PitchReading> readings;
  for (std::size_t at = 0; at < sound.size(); at += 960) {
    const std::size_t n = std::min<std::size_t>(960, sound.size() - at);
    const std::size_t first = readings.size();
    tracker->Push({sound.data() + at, n}, start + Seconds((at + n) / kRate), readings);
    if (ready) ready->insert(ready->end(), readings.size() - first, start + Seconds((at + n) / kRate));
  }
  return readings;
}

double CentsFromA(double f) { return 1200.0 * std::log2(f / 440.0); }

// Every voiced reading of [from, to] as cents from `note`'s pitch class, sorted.
std::vector<double> Deviations(const std::vector<PitchReading>& readings, Clock::time_point from, Clock::time_point to,
                               double note) {
  std::vector<double> cents;
  for (const PitchReading& r : readings) {
    if (!r.Voiced() || r.end - PitchTracker::kWindowDuration < from || r.end > to) continue;
    cents.push_back(std::remainder(CentsFromA(r.frequency) - 100.0 * (note - 69), 1200.0));
  }
  std::sort(cents.begin(), cents.end());
  return cents;
}

// The Intonometro's verdict on a step (GradeDeviations, its own rules): 0 in
// tune, -1/+1 flat or sharp, 2 another note, nullopt "—". With `believe_all`,
// the canceller's doubt is not heeded.
std::optional<int> StepVerdict(const std::vector<PitchReading>& readings, Clock::time_point from, Clock::time_point to,
                           double note, bool believe_all = false) {
  std::vector<double> cents, doubted;
  for (const PitchReading& r : readings) {
    if (!r.Voiced() || r.end - PitchTracker::kWindowDuration < from || r.end > to) continue;
    const double off = std::remainder(CentsFromA(r.frequency) - 100.0 * (note - 69), 1200.0);
    // As the Intonometro takes a step: the program's note sounds, so a
    // reference that heard nothing then is not believed either.
    if ((r.echo == Echo::Residual || r.echo == Echo::Quiet) && !believe_all) {
      doubted.push_back(off);
    } else {
      cents.push_back(off);
    }
  }
  switch (GradeDeviations(std::move(cents), std::move(doubted)).verdict) {
    case virello::Verdict::Nothing:
      return std::nullopt;
    case virello::Verdict::InTune:
      return 0;
    case virello::Verdict::Flat:
      return -1;
    case virello::Verdict::Sharp:
      return 1;
    case virello::Verdict::WrongNote:
      break;
  }
  return 2;
}

double ReductionDb(const std::vector<float>& mic, const std::vector<float>& out) {
  double m = 1e-20, o = 1e-20;
  for (std::size_t i = 0; i < mic.size(); ++i) {
    m += double(mic[i]) * mic[i];
    o += double(out[i]) * out[i];
  }
  return 10 * std::log10(m / o);
}

std::vector<float> Mix(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> sum(a);
  for (std::size_t i = 0; i < sum.size() && i < b.size(); ++i) sum[i] += b[i];
  return sum;
}

// For ECHO_BENCH_DUMP: every voiced reading of a step, the voice alone's (A)
// and through the canceller's (C), as "kind room scale step octave seconds
// cents doubted" (doubted: 1 not vouched for, 2 the reference heard nothing).
void DumpStep(const char* path, const char* room, int scale, std::size_t step, int octave, Clock::time_point from,
              Clock::time_point to, double note, const std::vector<PitchReading>& alone,
              const std::vector<PitchReading>& through) {
  static FILE* file = std::fopen(path, "w");
  if (!file) return;
  const auto put = [&](const char* kind, const std::vector<PitchReading>& readings) {
    for (const PitchReading& x : readings) {
      if (!x.Voiced() || x.end - PitchTracker::kWindowDuration < from || x.end > to) continue;
      std::fprintf(file, "%s %s %d %zu %d %.4f %.3f %d\n", kind, room, scale, step, octave,
                   std::chrono::duration<double>(x.end - from).count(),
                   std::remainder(CentsFromA(x.frequency) - 100.0 * (note - 69), 1200.0),
                   x.echo == Echo::Residual ? 1 : x.echo == Echo::Quiet ? 2 : 0);
    }
  };
  put("A", alone);
  put("C", through);
  std::fflush(file);
}

struct Tally {
  int steps = 0, agree = 0, dash = 0, wrong = 0, false_in_tune = 0;
  int clear = 0, clear_agree = 0, clear_dash = 0, clear_false_in_tune = 0;
  void Count(std::optional<int> heard, std::optional<int> truth, std::optional<double> truth_cents) {
    ++steps;
    // A note the voice alone gets no verdict on either (too little of it
    // voiced) agrees when it gets "—".
    if (!heard && truth) {
      ++dash;
    } else if (heard == truth) {
      ++agree;
    } else {
      ++wrong;
      if (*heard == 0) ++false_in_tune;
    }
    if (truth_cents) {
      const double off = std::abs(*truth_cents);
      if (std::abs(off - 25) >= kClearOfBorder && std::abs(off - 50) >= kClearOfBorder) {
        ++clear;
        if (!heard && truth) {
          ++clear_dash;
        } else if (heard == truth) {
          ++clear_agree;
        } else if (*heard == 0) {
          ++clear_false_in_tune;
        }
      }
    }
  }
  void Add(const Tally& t) {
    steps += t.steps, agree += t.agree, dash += t.dash, wrong += t.wrong, false_in_tune += t.false_in_tune;
    clear += t.clear, clear_agree += t.clear_agree, clear_dash += t.clear_dash,
        clear_false_in_tune += t.clear_false_in_tune;
  }
  void Print(const char* what) const {
    const auto share = [](int part, int whole) { return 100.0 * part / std::max(1, whole); };
    std::printf("%s: %d notes; agree %.1f %%, \"—\" %.1f %%, another verdict %.1f %%, false \"intonato\" %.1f %%; "
                "the %d clear of a border: agree %.1f %%, \"—\" %.1f %%, false \"intonato\" %.1f %%\n",
                what, steps, share(agree, steps), share(dash, steps), share(wrong, steps), share(false_in_tune, steps),
                clear, share(clear_agree, clear), share(clear_dash, clear), share(clear_false_in_tune, clear));
  }
};

// Real singing along: each recording's annotated notes played by the piano
// at the singer's own times, on the nearest key raised by whole octaves into
// the register the program plays (SOL3 to FA#5: a man is an octave below the
// piano, a woman in unison with it), the recording 4 dB below the echo. Each
// note of 0.3 s or more is judged as a step, from 200 ms after its onset to
// its end, through the canceller against the recording alone. The canceller
// learns the room from the piano alone first, then hears the singer twice.
void RealSinging(SynthEngine& synth, const std::vector<virello::testing::Excerpt>& excerpts,
                 std::span<const std::pair<const char*, Room>> rooms, std::optional<double> microphone_db) {
  Tally all, octave_below, unison;
  for (const auto& excerpt : excerpts) {
    if (excerpt.notes.empty()) continue;
    const std::vector<PitchReading> alone = Track(excerpt.samples, Clock::time_point{});
    const std::vector<float> piano = virello::testing::PianoFollowing(synth, excerpt.notes, excerpt.samples.size());
    for (const auto& [name, r] : rooms) {
      Room room = r;
      room.microphone_db = microphone_db.value_or(-30.0 - 20.0 * std::log10(virello::testing::RmsOf(piano)) + 9.0);
      const std::vector<float> echo = ThroughRoom(piano, room, kRate);
      std::vector<float> voice = excerpt.samples;
      const double gain = virello::testing::RmsOf(echo) * std::pow(10.0, -4.0 / 20.0) / virello::testing::RmsOf(voice);
      for (float& v : voice) v = static_cast<float>(v * gain);
      EchoReference reference;
      EchoCanceller canceller(static_cast<int>(kRate), reference);
      Clock::time_point start = Clock::now();
      Play(canceller, reference, nullptr, piano, echo, start);
      start += Seconds(echo.size() / kRate);
      Tally tally;
      for (int pass_number = 0; pass_number < 2; ++pass_number) {
        std::unique_ptr<PitchTracker> tracker = PitchTracker::Make();
        const Pass pass = Play(canceller, reference, tracker.get(), piano, Mix(echo, voice), start);
        std::vector<PitchReading> shifted = alone;
        for (PitchReading& x : shifted) x.end = start + (x.end - Clock::time_point{});
        for (std::size_t i = 0; i < excerpt.notes.size(); ++i) {
          const auto& note = excerpt.notes[i];
          if (note.duration < 0.3) continue;
          // The key the piano played, and how far above the singer it is.
          const int key = virello::testing::ProgramKey(note.frequency);
          const int raised = key - static_cast<int>(std::lround(69 + 12 * std::log2(note.frequency / 440.0)));
          const Clock::time_point from = start + Seconds(note.onset + 0.2), to = start + Seconds(note.onset + note.duration);
          const std::vector<double> cents = Deviations(shifted, from, to, key);
          if (const char* dump = std::getenv("ECHO_BENCH_DUMP")) DumpStep(dump, name, pass_number, i, raised, from, to, key, shifted, pass.readings);
          const std::optional<int> heard = StepVerdict(pass.readings, from, to, key), truth = StepVerdict(shifted, from, to, key);
          const std::optional<double> truth_cents = cents.empty() ? std::nullopt : std::optional<double>(cents[cents.size() / 2]);
          tally.Count(heard, truth, truth_cents);
          (raised ? octave_below : unison).Count(heard, truth, truth_cents);
        }
        start += Seconds(echo.size() / kRate);
      }
      tally.Print(("  " + excerpt.name + ", " + name).c_str());
      all.Add(tally);
    }
  }
  octave_below.Print("real singing along, the notes an octave or more below the piano");
  unison.Print("real singing along, the notes in unison with it");
  all.Print("real singing along, all");
}

}  // namespace

int main(int argc, char** argv) {
  int scales = 6;
  unsigned seed = 1;
  std::optional<double> microphone_db;
  std::optional<std::filesystem::path> recordings;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--scales") == 0) scales = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--microphone-db") == 0) microphone_db = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--recordings") == 0) recordings = argv[i + 1];
  }
  if (!recordings) recordings = virello::testing::SingingDataFolder();
  const bool real_only = argc > 1 && std::strcmp(argv[argc - 1], "--real-only") == 0;
  std::shared_ptr<SynthEngine> synth = SynthEngine::Instance();
  if (!synth || !synth->AwaitReady()) {
    std::printf("no SoundFont: nothing to measure\n");
    return 1;
  }
  const std::vector<float> piano = PianoScale(*synth, kStep);
  const struct {
    const char* name;
    Room room;
  } rooms[] = {
      {"desk (40 ms, -9 dB, 250 ms tail)", Room{40ms, -9, 200, 250ms, -18, false, 11}},
      {"far and loud (80 ms, -4 dB, 300 ms tail)", Room{80ms, -4, 150, 300ms, -15, false, 12}},
      {"laptop (15 ms, -12 dB, 400 Hz speaker)", Room{15ms, -12, 400, 150ms, -20, false, 13}},
      {"reverberant (40 ms, -6 dB, 400 ms tail at -12 dB)", Room{40ms, -6, 200, 400ms, -12, false, 14}},
  };
  std::vector<std::pair<const char*, Room>> room_list;
  for (const auto& r : rooms) room_list.emplace_back(r.name, r.room);
  std::vector<virello::testing::Excerpt> excerpts;
  if (recordings) {
    std::vector<std::string> problems;
    excerpts = virello::testing::ReadExcerpts(*recordings, &problems);
    for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  }
  if (real_only) {
    RealSinging(*synth, excerpts, room_list, microphone_db);
    return 0;
  }
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> detune(-60.0, 60.0);
  Tally all;
  int all_believed = 0, all_believed_false_in_tune = 0, all_deaf = 0, all_piano_graded = 0, all_piano_graded_learning = 0;
  double cpu = 0, audio = 0;
  std::vector<double> onset_added, onset_window_added, waits_through, waits_without;
  std::printf("%-50s %6s %6s %6s %6s %6s %6s %6s  %s\n", "room", "steps", "agree", "dash", "wrong", "falseI", "allRd",
              "deaf", "echo reduced: 1st scale / learnt");
  for (const auto& r : rooms) {
    // The synthesiser's level has changed before now: a fixed gain that once
    // left the echo 30 dB under full scale clipped the microphone later, and
    // no linear canceller undoes that.
    Room room = r.room;
    room.microphone_db = microphone_db.value_or(-30.0 - 20.0 * std::log10(virello::testing::RmsOf(piano)) + 9.0);
    const std::vector<float> echo = ThroughRoom(piano, room, kRate);
    const double voice_rms = virello::testing::RmsOf(echo) * std::pow(10.0, -4.0 / 20.0);
    EchoReference reference;
    EchoCanceller canceller(static_cast<int>(kRate), reference);
    // The same room learnt from the echo alone, scale by scale: what the
    // canceller would leave were it never to learn from the voice and yet to
    // hear the echo alone all the time (no real one does).
    EchoReference deaf_reference;
    EchoCanceller deaf(static_cast<int>(kRate), deaf_reference);
    Clock::time_point start = Clock::now();
    std::unique_ptr<PitchTracker> first_tracker = PitchTracker::Make();
    const Pass first = Play(canceller, reference, first_tracker.get(), piano, echo, start);
    // The piano alone while the room is being learnt: no step may get a verdict either.
    for (std::size_t i = 0; i < kScale.size(); ++i) {
      if (StepVerdict(first.readings, start + Seconds(i * kStep + 0.2), start + Seconds((i + 1) * kStep), kScale[i])) {
        ++all_piano_graded_learning;
        if (std::getenv("ECHO_BENCH_TRACE")) {
          const std::vector<double> every =
              Deviations(first.readings, start + Seconds(i * kStep + 0.2), start + Seconds((i + 1) * kStep), kScale[i]);
          std::printf("  the piano alone graded while learning: %s step %zu, %zu voiced, median %.1f cents\n", r.name, i,
                      every.size(), every[every.size() / 2]);
        }
      }
    }
    Play(deaf, deaf_reference, nullptr, piano, echo, start);
    const double first_db = ReductionDb(echo, first.cancelled);
    cpu += first.cpu_seconds;
    audio += echo.size() / kRate;
    start += Seconds(echo.size() / kRate);
    Tally room_tally;
    int believed = 0, believed_false_in_tune = 0, deaf_agree = 0;
    for (int s = 0; s < scales; ++s) {
      const int octave = s % 2 == 0 ? -12 : 0;
      std::vector<double> notes = kScale;
      for (double& n : notes) n += octave + detune(random) / 100.0;
      const std::vector<float> voice = virello::testing::SungVoice(notes, 0.0, kStep, voice_rms, echo.size(), kRate);
      std::unique_ptr<PitchTracker> tracker = PitchTracker::Make();
      const Pass pass = Play(canceller, reference, tracker.get(), piano, Mix(echo, voice), start);
      cpu += pass.cpu_seconds;
      audio += echo.size() / kRate;
      if (std::getenv("ECHO_BENCH_TRACE")) {
        std::printf("  rms: echo %.5f voice %.5f cancelled %.5f\n", virello::testing::RmsOf(echo), virello::testing::RmsOf(voice),
                    virello::testing::RmsOf(pass.cancelled));
      }
      std::vector<Clock::time_point> alone_ready;
      const std::vector<PitchReading> alone = Track(voice, start, &alone_ready);
      const std::vector<PitchReading> deaf_readings =
          Track(Mix(Play(deaf, deaf_reference, nullptr, piano, echo, start).cancelled, voice), start);
      for (std::size_t i = 0; i < kScale.size(); ++i) {
        const Clock::time_point from = start + Seconds(i * kStep + 0.2), to = start + Seconds((i + 1) * kStep);
        const std::optional<int> heard = StepVerdict(pass.readings, from, to, kScale[i]);
        if (std::getenv("ECHO_BENCH_TRACE")) {
          int voiced = 0, doubted = 0, all = 0;
          for (const PitchReading& x : pass.readings) {
            if (x.end - PitchTracker::kWindowDuration < from || x.end > to) continue;
            ++all;
            if (x.Voiced()) ++voiced;
            if (x.Voiced() && x.echo == Echo::Residual) ++doubted;
          }
          const auto v = [](std::optional<int> x) { return x ? *x : 9; };
          std::printf("    step %zu: readings %d voiced %d doubted %d heard %d truth %d believed %d scale %d octave %d\n", i, all,
                      voiced, doubted, v(heard), v(StepVerdict(alone, from, to, kScale[i])), v(StepVerdict(pass.readings, from, to, kScale[i], true)), s, octave);
        }
        if (const char* dump = std::getenv("ECHO_BENCH_DUMP")) DumpStep(dump, r.name, s, i, octave, from, to, kScale[i], alone, pass.readings);
        const std::optional<int> truth = StepVerdict(alone, from, to, kScale[i]);
        const std::vector<double> cents = Deviations(alone, from, to, kScale[i]);
        room_tally.Count(heard, truth, cents.empty() ? std::nullopt : std::optional<double>(cents[cents.size() / 2]));
        const std::optional<int> every = StepVerdict(pass.readings, from, to, kScale[i], true);
        if (every == truth) ++believed;
        if (every == 0 && truth != 0) ++believed_false_in_tune;
        if (StepVerdict(deaf_readings, from, to, kScale[i]) == truth) ++deaf_agree;
        // The onset: the first reading within 50 cents of the sung note,
        // through the canceller and without it: how much later it is ready,
        // and how much later its window ends (the sound itself named later,
        // whatever the fragments).
        const auto first_naming = [&](const std::vector<PitchReading>& readings) -> std::optional<std::size_t> {
          const Clock::time_point onset = start + Seconds(i * kStep);
          for (std::size_t k = 0; k < readings.size(); ++k) {
            const PitchReading& reading = readings[k];
            if (reading.end < onset || reading.end > to || !reading.Voiced()) continue;
            if (std::abs(std::remainder(CentsFromA(reading.frequency) - 100.0 * (notes[i] - 69), 1200.0)) > 50) continue;
            return k;
          }
          return std::nullopt;
        };
        const auto through = first_naming(pass.readings);
        const auto without = first_naming(alone);
        if (through && without) {
          onset_added.push_back(std::chrono::duration<double, std::milli>(pass.ready[*through] - alone_ready[*without]).count());
          onset_window_added.push_back(
              std::chrono::duration<double, std::milli>(pass.readings[*through].end - alone[*without].end).count());
        }
      }
      // How long after the end of its window each reading is ready, through
      // the canceller and without it.
      for (std::size_t k = 0; k < pass.readings.size(); ++k) {
        waits_through.push_back(std::chrono::duration<double, std::milli>(pass.ready[k] - pass.readings[k].end).count());
      }
      for (std::size_t k = 0; k < alone.size(); ++k) {
        waits_without.push_back(std::chrono::duration<double, std::milli>(alone_ready[k] - alone[k].end).count());
      }
      start += Seconds(echo.size() / kRate);
      if (std::getenv("ECHO_BENCH_TRACE")) {
        std::printf("  scale %d: state %d, leak %.1f dB\n", s, static_cast<int>(canceller.State()), canceller.LeakDb());
      }
    }
    // The piano alone once the room is learnt: no step may get a verdict.
    std::unique_ptr<PitchTracker> piano_tracker = PitchTracker::Make();
    const Pass learnt = Play(canceller, reference, piano_tracker.get(), piano, echo, start);
    // What is left of its echo reads near the piano's note, not on it: how near.
    if (std::getenv("ECHO_BENCH_TRACE")) {
      for (std::size_t i = 0; i < kScale.size(); ++i) {
        const std::vector<double> every =
            Deviations(learnt.readings, start + Seconds(i * kStep + 0.2), start + Seconds((i + 1) * kStep), kScale[i]);
        if (every.size() >= 8) std::printf("  the piano alone once learnt: step %zu, %zu voiced, median %.1f cents\n", i, every.size(), every[every.size() / 2]);
      }
    }
    for (std::size_t i = 0; i < kScale.size(); ++i) {
      if (StepVerdict(learnt.readings, start + Seconds(i * kStep + 0.2), start + Seconds((i + 1) * kStep), kScale[i])) {
        ++all_piano_graded;
        if (std::getenv("ECHO_BENCH_TRACE")) {
          int voiced = 0, doubted = 0;
          for (const PitchReading& x : learnt.readings) {
            if (x.end - PitchTracker::kWindowDuration < start + Seconds(i * kStep + 0.2) || x.end > start + Seconds((i + 1) * kStep)) continue;
            if (x.Voiced()) ++voiced;
            if (x.Voiced() && x.echo == Echo::Residual) ++doubted;
          }
          std::printf("  the piano alone graded: %s step %zu, %d voiced, %d doubted, leak %.1f dB\n", r.name, i, voiced, doubted, canceller.LeakDb());
        }
      }
    }
    cpu += learnt.cpu_seconds;
    audio += echo.size() / kRate;
    std::printf("%-50s %6d %6d %6d %6d %6d %6d %6d  %.1f dB / %.1f dB\n", r.name, room_tally.steps, room_tally.agree,
                room_tally.dash, room_tally.wrong, room_tally.false_in_tune, believed, deaf_agree, first_db, ReductionDb(echo, learnt.cancelled));
    all_believed += believed;
    all_believed_false_in_tune += believed_false_in_tune;
    all_deaf += deaf_agree;
    all.Add(room_tally);
  }
  std::printf("\nall rooms: %d steps; agree with the voice alone %d (%.1f %%), \"—\" %d (%.1f %%), another verdict %d "
              "(%.1f %%), false \"intonato\" %d (%.1f %%)\n",
              all.steps, all.agree, 100.0 * all.agree / all.steps, all.dash, 100.0 * all.dash / all.steps, all.wrong,
              100.0 * all.wrong / all.steps, all.false_in_tune, 100.0 * all.false_in_tune / all.steps);
  std::printf("of the steps with a verdict: agree %.1f %%\n", 100.0 * all.agree / std::max(1, all.agree + all.wrong));
  std::printf("the %d steps whose voice alone reads %.0f cents or more from a border (25, 50): agree %.1f %%, \"—\" %.1f %%, "
              "false \"intonato\" %.1f %%\n",
              all.clear, kClearOfBorder, 100.0 * all.clear_agree / std::max(1, all.clear),
              100.0 * all.clear_dash / std::max(1, all.clear), 100.0 * all.clear_false_in_tune / std::max(1, all.clear));
  std::printf("every reading through the canceller believed: agree %.1f %%, false \"intonato\" %.1f %%\n",
              100.0 * all_believed / all.steps, 100.0 * all_believed_false_in_tune / all.steps);
  std::printf("through a canceller that learnt the room from the echo alone in every scale, the voice added: agree %.1f %%\n",
              100.0 * all_deaf / all.steps);
  std::printf("the piano alone, in the first scale: %d of %zu steps graded as a singer\n", all_piano_graded_learning,
              kScale.size() * std::size(rooms));
  std::printf("the piano alone, once the room is learnt: %d of %zu steps graded as a singer\n", all_piano_graded,
              kScale.size() * std::size(rooms));
  // What the canceller gave before it stopped raising the reference and
  // bridging short doubts, on this bench, --scales 12 --seed 3.
  std::printf("before (--scales 12 --seed 3): agree 43.2 %%, \"—\" 51.8 %%, another verdict 4.9 %%, false \"intonato\" "
              "1.3 %%; every reading believed 93.8 %%\n");
  // And before a singer singing along could pass for a processed microphone.
  std::printf("before a singer along no longer passed for a processed microphone: agree 63.8 %%, \"—\" 32.0 %%, "
              "another verdict 4.2 %%, false \"intonato\" 0.5 %%; and before the room was measured note by note: "
              "67.7 %%, 27.3 %%, 4.9 %%, 0.8 %%\n");
  std::printf("CPU in the canceller: %.2f ms per second of sound (%.2f %% of one core)\n", 1000.0 * cpu / audio,
              100.0 * cpu / audio);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf("a reading is ready %.1f ms after its window ends through the canceller, %.1f ms without (medians, "
              "20 ms fragments)\n",
              median(waits_through), median(waits_without));
  if (!onset_added.empty()) {
    std::sort(onset_added.begin(), onset_added.end());
    std::printf("onset: first reading ready later through the canceller by %.1f ms (median of %zu), %.1f ms (90th)\n",
                onset_added[onset_added.size() / 2], onset_added.size(), onset_added[onset_added.size() * 9 / 10]);
    std::sort(onset_window_added.begin(), onset_window_added.end());
    std::printf("onset: the first window naming the note ends later through the canceller by %.1f ms (median), %.1f ms (90th)\n",
                onset_window_added[onset_window_added.size() / 2], onset_window_added[onset_window_added.size() * 9 / 10]);
  }
  if (!excerpts.empty()) RealSinging(*synth, excerpts, room_list, microphone_db);
  return 0;
}
