// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch tracker on singing, against its true pitch, beside the tracker it
// replaced: the voices made by the tests (tests/support/singing.*) and the
// recordings with frame-level annotations found in the folders given (or in
// $VIRELLO_SINGING_DATA, or ../shared/data/singing beside the source tree).
// Prints, per excerpt and pooled, for each tracker; asserts nothing.
//
//   singing_pitch_bench [FOLDER...] [--no-made]
//
// - within 50: the share of voiced frames read within 50 cents of the truth;
// - octave: the share of voiced frames read one or more octaves off;
// - recall / false: voiced frames read voiced, unvoiced frames read voiced;
// - blank: the longest run of voiced truth read unvoiced at a change of note
//   sung through;
// - notes: how many notes of 0.25 s or more get the verdict (intonato,
//   calante, crescente, nota sbagliata, "—") that the annotated pitch gets,
//   each note judged as a sing drill judges it, from every reading inside it;
// - CPU: the tracker's thread time per second of sound.

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "IntonationJudge.h"
#include "PitchTrackerBefore.h"
#include "singing.h"

namespace {

using namespace virello;
namespace vt = virello::testing;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double Seconds(std::chrono::steady_clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

double DeviationFrom(int note, double frequency) {
  const double cents = 1200.0 * std::log2(frequency / 440.0) - 100.0 * (note - 69);
  return cents - 1200.0 * std::round(cents / 1200.0);
}

struct NoteScores {
  int notes = 0;
  int agree = 0;
  int judged = 0;  // got a verdict other than "—"
};

NoteScores JudgeNotes(const vt::Excerpt& excerpt, const std::vector<PitchReading>& readings) {
  NoteScores scores;
  const double window = std::chrono::duration<double>(PitchTracker::kWindowDuration).count();
  for (const auto& note : excerpt.notes) {
    if (note.duration < 0.25 || note.frequency <= 0) continue;
    const int target = static_cast<int>(std::lround(69 + 12 * std::log2(note.frequency / 440.0)));
    const double from = note.onset, to = note.onset + note.duration;
    std::vector<double> truth, heard;
    for (const auto& frame : excerpt.truth)
      if (frame.time >= from && frame.time <= to && frame.frequency > 0) truth.push_back(DeviationFrom(target, frame.frequency));
    for (const PitchReading& r : readings) {
      const double end = Seconds(r.end);
      if (r.Voiced() && end - window >= from && end <= to) heard.push_back(DeviationFrom(target, r.frequency));
    }
    const Verdict expected = GradeDeviations(truth).verdict;
    const Verdict got = GradeDeviations(heard).verdict;
    ++scores.notes;
    if (got == expected) ++scores.agree;
    if (got != Verdict::Nothing) ++scores.judged;
  }
  return scores;
}

struct Totals {
  vt::Scores frames;
  NoteScores notes;
  double cpu = 0, sound = 0;
};

void Print(const char* name, const char* tracker, const vt::Scores& s, const NoteScores& n, double cpu, double sound) {
  std::printf("%-22s %-7s %6d %7.3f %6.2f%% %7.3f %6.3f %7.0f   %3d/%-3d (%3d judged) %6.2f%%\n", name, tracker, s.voiced,
              s.Within(), 100 * s.Octave(), s.Recall(), s.FalseAlarms(), s.longest_change_blank_ms, n.agree, n.notes,
              n.judged, sound > 0 ? 100 * cpu / sound : 0.0);
}

template <typename Tracker>
void Measure(const vt::Excerpt& excerpt, Tracker& tracker, const char* label, Totals& totals) {
  tracker.Reset();
  const double start = ThreadSeconds();
  const std::vector<PitchReading> readings = vt::TrackAll(tracker, excerpt.samples);
  const double cpu = ThreadSeconds() - start;
  const double sound = excerpt.samples.size() / static_cast<double>(PitchTracker::kSampleRate);
  const vt::Scores frames = vt::Score(excerpt, readings);
  const NoteScores notes = JudgeNotes(excerpt, readings);
  Print(excerpt.name.c_str(), label, frames, notes, cpu, sound);
  totals.frames += frames;
  totals.notes.notes += notes.notes;
  totals.notes.agree += notes.agree;
  totals.notes.judged += notes.judged;
  totals.cpu += cpu;
  totals.sound += sound;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> folders;
  bool made = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-made") == 0) made = false;
    else folders.emplace_back(argv[i]);
  }
  if (folders.empty())
    if (const auto found = vt::SingingDataFolder()) folders.push_back(*found);

  std::string why;
  auto now = PitchTracker::Make(&why);
  auto before = bench::PitchTrackerBefore::Make(&why);
  if (!now || !before) {
    std::fprintf(stderr, "no pitch tracker: %s\n", why.c_str());
    return 1;
  }
  std::vector<vt::Excerpt> excerpts;
  if (made) excerpts = vt::MadeVoices();
  const std::size_t made_count = excerpts.size();
  for (const auto& folder : folders) {
    std::vector<std::string> problems;
    std::vector<vt::Excerpt> found = vt::ReadExcerpts(folder, &problems);
    for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    std::printf("%s: %zu recordings\n", folder.string().c_str(), found.size());
    for (auto& e : found) excerpts.push_back(std::move(e));
  }
  if (folders.empty()) std::printf("no folder of recorded singing (VIRELLO_SINGING_DATA): the made voices only\n");

  std::printf("%-22s %-7s %6s %7s %7s %7s %6s %7s   %s %s\n", "excerpt", "tracker", "voiced", "in50c", "octave",
              "recall", "false", "blankms", "notes agreeing", "CPU");
  Totals made_now, made_before, real_now, real_before;
  for (std::size_t i = 0; i < excerpts.size(); ++i) {
    const bool is_made = i < made_count;
    Measure(excerpts[i], *before, "before", is_made ? made_before : real_before);
    Measure(excerpts[i], *now, "now", is_made ? made_now : real_now);
  }
  const auto pooled = [](const char* name, const Totals& b, const Totals& n) {
    if (b.sound == 0) return;
    Print(name, "before", b.frames, b.notes, b.cpu, b.sound);
    Print(name, "now", n.frames, n.notes, n.cpu, n.sound);
  };
  std::printf("--- pooled\n");
  pooled("made voices", made_before, made_now);
  pooled("recordings", real_before, real_now);
  return 0;
}
