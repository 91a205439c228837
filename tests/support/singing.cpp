// SPDX-License-Identifier: GPL-3.0-or-later
#include "singing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

namespace virello::testing {
namespace {

// Makes and loads singing with known pitch, then scores a pitch tracker's readings against it.
// Sing synthesises a Voice by filtering glottal pulses, or noise between notes, through
// resonators, and MadeVoices calls it with a fixed set of voices. ReadExcerpts builds the same
// Excerpt form from recordings and their annotations, resampled to the tracker's rate. Score then
// pairs truth frames with readings through ReadingAt, so the readings' clock has to count from the
// start of the excerpt's samples. A truth frequency of 0 means unvoiced throughout.
constexpr double kRate = PitchTracker::kSampleRate;
// Spacing in seconds of the truth frames that Sing writes; ReadingAt also falls back on it when a
// single reading gives no step.
constexpr double kFrame = 0.005;

// A two-pole resonance at `frequency` with `bandwidth` (Hz), unit gain at its peak.
struct Resonator {
  // y1 and y2 are the last two outputs, so one instance must filter one signal, sample by sample
  // in order; a copy takes that history with it.
  double a1 = 0, a2 = 0, gain = 1, y1 = 0, y2 = 0;
  Resonator(double frequency, double bandwidth) {
    const double r = std::exp(-std::numbers::pi * bandwidth / kRate);
    a1 = 2 * r * std::cos(2 * std::numbers::pi * frequency / kRate);
    a2 = -r * r;
    // The product of the distances from the point at `frequency` on the unit circle to the two
    // poles, which cancels the filter's gain there. Formants can then be chained without the level
    // depending on their frequencies.
    gain = (1 - r) * std::sqrt(1 - 2 * r * std::cos(4 * std::numbers::pi * frequency / kRate) + r * r);
  }
  double operator()(double x) {
    const double y = gain * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The note sounding at `t`, if any.
const SungNote* NoteAt(const Voice& voice, double t) {
  // The intervals are half-open, so at the shared edge of two touching notes the later one sounds;
  // where notes overlap, the first in the list wins. The pointer refers into voice.notes.
  for (const SungNote& n : voice.notes)
    if (t >= n.start && t < n.start + n.duration) return &n;
  return nullptr;
}

// Frequency in Hz of note `n` at time `t`, with vibrato and scoop added in cents before the
// conversion. Vibrato starts from zero at the onset, so it adds no jump there.
double PitchOf(const SungNote& n, double t) {
  const double into = t - n.start;
  double cents = n.vibrato_cents * std::sin(2 * std::numbers::pi * n.vibrato_hz * into);
  if (n.scoop_seconds > 0 && into < n.scoop_seconds) {
    // The scoop fades with the square of the time left: -120 cents over 0.08 s gives -120 at the
    // onset, -30 after 0.04 s and 0 at the end.
    const double left = 1 - into / n.scoop_seconds;
    cents += n.scoop_cents * left * left;
  }
  return 440.0 * std::exp2((n.midi - 69 + cents / 100.0) / 12.0);
}

// The Rosenberg glottal pulse's flow at `phase` (0..1 of a period).
double GlottalFlow(double phase) {
  // Shares of the period: the flow rises over the first 0.4, falls until 0.56 and is zero for the
  // rest. Both curves meet at 1 where they join, so the flow has no step.
  constexpr double kOpening = 0.4, kClosing = 0.16;
  if (phase < kOpening) return 0.5 * (1 - std::cos(std::numbers::pi * phase / kOpening));
  if (phase < kOpening + kClosing) return std::cos(std::numbers::pi * (phase - kOpening) / (2 * kClosing));
  return 0;
}

// Copied through memcpy because a chunk's fields may sit at any alignment; the bytes are taken in
// the host's order.
std::uint32_t Le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t Le16(const char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Mono samples of a WAV file at its own rate; empty with `why` when unreadable.
std::vector<float> ReadWav(const std::filesystem::path& path, double& rate, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    why = "not a WAV file";
    return {};
  }
  int format = 0, channels = 0, bits = 0;
  std::vector<float> mono;
  // Walks the chunks after the 12-byte header and skips unknown ones. The format chunk has to come
  // before the data, since a data chunk met while `channels` is still 0 is passed over.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = Le32(&bytes[at + 4]);
    const char* body = &bytes[at + 8];
    // A file cut short, or a header that claims too much, is read as far as its bytes go.
    const std::size_t available = std::min(size, bytes.size() - at - 8);
    if (id == "fmt " && available >= 16) {
      format = Le16(body);
      channels = Le16(body + 2);
      rate = Le32(body + 4);
      bits = Le16(body + 14);
      // With this tag the usable format code sits further on, at offset 24, which needs at least
      // 26 bytes of body.
      if (format == 0xFFFE && available >= 26) format = Le16(body + 24);
    } else if (id == "data" && channels > 0) {
      const int width = bits / 8;
      // Checked before the division below: past this point `width` is 2 or 4, so the frame size
      // cannot be zero.
      if (!((format == 1 && bits == 16) || (format == 3 && bits == 32))) {
        why = "only 16-bit PCM and 32-bit float WAV files are read";
        return {};
      }
      // An incomplete last frame is dropped: 10 bytes of 16-bit stereo make 10 / 4 = 2 frames.
      const std::size_t frames = available / static_cast<std::size_t>(width * channels);
      mono.resize(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
          const char* p = body + (i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * static_cast<std::size_t>(width);
          if (format == 1) {
            std::int16_t s;
            std::memcpy(&s, p, 2);
            sum += s / 32768.0;
          } else {
            float s;
            std::memcpy(&s, p, 4);
            sum += s;
          }
        }
        // Averaging rather than summing keeps the mix within the range of its channels.
        mono[i] = static_cast<float>(sum / channels);
      }
      return mono;
    }
    // Chunks are padded to an even length that their size leaves out: a size of 5 moves on by 8 +
    // 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  why = "no sound data in the WAV file";
  return {};
}

// `samples` at `from` Hz brought to the tracker's rate (cubic interpolation:
// the pitch is kept exactly; what it loses lies above the voice's formants).
std::vector<float> Resample(const std::vector<float>& samples, double from) {
  // `samples` must not be empty and `from` must be positive; ReadExcerpts checks both before
  // calling.
  if (from == kRate) return samples;
  const std::size_t n = static_cast<std::size_t>(samples.size() * kRate / from);
  std::vector<float> out(n);
  const auto at = [&](long long i) {
    // Neighbours past either end repeat the edge sample, so the four-point formula needs no
    // special case there.
    return samples[static_cast<std::size_t>(std::clamp<long long>(i, 0, static_cast<long long>(samples.size()) - 1))];
  };
  for (std::size_t k = 0; k < n; ++k) {
    const double position = k * from / kRate;
    const auto i = static_cast<long long>(position);
    const double f = position - static_cast<double>(i);
    const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    // The curve passes through the samples themselves: f = 0 gives p1, and f = 1 would give p2.
    out[k] = static_cast<float>(p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0))));
  }
  return out;
}

// Rows of numbers separated by commas (or blanks).
std::vector<std::vector<double>> ReadRows(const std::filesystem::path& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    std::vector<double> row;
    // Reading stops at the first field that is not a number, so a heading line yields an empty row
    // and is dropped, and trailing text after numbers is ignored. A file that cannot be opened
    // gives no rows.
    for (double v; fields >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Excerpt Sing(const std::string& name, const Voice& voice) {
  Excerpt excerpt;
  excerpt.name = name;
  double end = 0;
  for (const SungNote& n : voice.notes) {
    end = std::max(end, n.start + n.duration);
    // The note's nominal pitch, without scoop or vibrato; those appear only in the frame-by-frame
    // truth.
    excerpt.notes.push_back({n.start, n.duration, 440.0 * std::exp2((n.midi - 69) / 12.0)});
  }
  // Leaves room for the last note to die away and for some silence after it; a voice without notes
  // still gets 0.3 s.
  end += 0.3;
  const std::size_t total = static_cast<std::size_t>(end * kRate);
  // One seeded generator feeds jitter, shimmer and noise, so a voice repeats from run to run.
  // Adding, removing or reordering a draw changes the samples that follow it.
  std::mt19937 random(voice.seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<Resonator> formants;
  const double bandwidths[] = {80, 90, 120, 150, 200};
  // Formants beyond the fifth share the last bandwidth.
  for (std::size_t i = 0; i < voice.formants.size(); ++i) formants.emplace_back(voice.formants[i], bandwidths[std::min<std::size_t>(i, 4)]);
  // Copied before any sound passes through, so breath and voice keep separate filter histories.
  std::vector<Resonator> breath_formants = formants;

  std::vector<double> voiced(total, 0.0), breath(total, 0.0), pitch(total, 0.0);
  double phase = 0, period_scale = 1, amplitude = 1, level = 0, previous_flow = 0, f0 = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const double t = i / kRate;
    const SungNote* note = NoteAt(voice, t);
    // The voice's level rises in 20 ms at a note after silence and falls in 30 ms after its last.
    level = note ? std::min(1.0, level + 1 / (0.02 * kRate)) : std::max(0.0, level - 1 / (0.03 * kRate));
    if (note || level > 0) {
      // The voice dies away on the pitch of its last note.
      if (note) f0 = PitchOf(*note, t);
      // The truth follows the level: a first note counts as voiced about 2 ms after it starts, and
      // the last one for about 27 ms after it ends.
      pitch[i] = level > 0.1 ? f0 : 0.0;
      {
        // Phase is accumulated rather than computed from `t`, so a change of pitch bends the wave
        // without breaking it.
        phase += f0 / kRate / period_scale;
        if (phase >= 1) {
          // Keeps the fraction past 1 so that rounding to whole samples does not pull the pitch.
          // Jitter and shimmer are drawn here, once a period, and hold until the next wrap.
          phase -= std::floor(phase);
          period_scale = 1 + voice.jitter * gauss(random);
          amplitude = std::max(0.2, 1 + voice.shimmer * gauss(random));
        }
      }
      const double flow = GlottalFlow(phase) * amplitude * level;
      // The lips radiate the flow's derivative.
      double x = (flow - previous_flow) * kRate / 1000.0 + 0.002 * gauss(random) * level;
      previous_flow = flow;
      for (Resonator& r : formants) x = r(x);
      voiced[i] = x;
    } else {
      // The flow has died away, so the next note's first difference must start from zero.
      previous_flow = 0;
      double x = gauss(random);
      for (Resonator& r : breath_formants) x = r(x);
      breath[i] = x;
    }
  }
  // High-pass (two first-order sections) for a thin low voice.
  if (voice.high_pass > 0) {
    const double a = std::exp(-2 * std::numbers::pi * voice.high_pass / kRate);
    for (int pass = 0; pass < 2; ++pass) {
      double x1 = 0, y1 = 0;
      for (double& v : voiced) {
        const double y = a * (y1 + v - x1);
        // The input has to be saved before `v` is overwritten with the output, because the filter
        // works in place.
        x1 = v;
        v = y1 = y;
      }
    }
  }
  double voice_power = 0, breath_power = 0;
  std::size_t voice_count = 0, breath_count = 0;
  for (std::size_t i = 0; i < total; ++i) {
    // Only nonzero samples count, so the length of the pauses does not alter the measured level of
    // the voice, nor the singing that of the breath.
    if (voiced[i] != 0) voice_power += voiced[i] * voiced[i], ++voice_count;
    if (breath[i] != 0) breath_power += breath[i] * breath[i], ++breath_count;
  }
  const double voice_rms = std::sqrt(voice_power / std::max<std::size_t>(1, voice_count));
  const double breath_rms = std::sqrt(breath_power / std::max<std::size_t>(1, breath_count));
  const double to_voice = 0.1 / std::max(1e-12, voice_rms);  // the voice at -20 dBFS
  // Breath is set relative to the voice: -24 dB gives 0.1 * 0.063, an RMS of about 0.0063.
  const double to_breath = breath_rms > 0 ? 0.1 * std::pow(10.0, voice.breath_db / 20.0) / breath_rms : 0;
  excerpt.samples.resize(total);
  for (std::size_t i = 0; i < total; ++i) excerpt.samples[i] = static_cast<float>(voiced[i] * to_voice + breath[i] * to_breath);

  for (double t = 0; t < end; t += kFrame) excerpt.truth.push_back({t, pitch[std::min(total - 1, static_cast<std::size_t>(t * kRate))]});
  return excerpt;
}

std::vector<Excerpt> MadeVoices() {
  // Notes one after another from `start`, each `length` long and `gap` apart.
  const auto line = [](std::vector<double> midis, double start, double length, double gap, SungNote shape) {
    std::vector<SungNote> notes;
    for (double midi : midis) {
      SungNote n = shape;
      n.start = start;
      n.duration = length;
      n.midi = midi;
      notes.push_back(n);
      start += length + gap;
    }
    return notes;
  };
  SungNote plain;
  SungNote scooped;
  scooped.scoop_cents = -120;
  scooped.scoop_seconds = 0.08;
  scooped.vibrato_cents = 25;
  SungNote wide;
  wide.vibrato_cents = 90;
  wide.vibrato_hz = 6;
  SungNote flat = plain;

  std::vector<Excerpt> voices;
  Voice bass;
  bass.notes = line({40, 43, 45, 40, 47, 45}, 0.2, 0.7, 0.0, scooped);
  bass.formants = {450, 800, 2500, 3300};
  // Note 40 is about 82 Hz, well below this cutoff, so its fundamental is weak and the pitch rests
  // mostly on the harmonics.
  bass.high_pass = 160;
  bass.seed = 2;
  voices.push_back(Sing("bass-thin-MI2", bass));

  Voice baritone;
  baritone.notes = line({48, 50, 52, 53, 55, 53, 52, 50, 48}, 0.2, 0.4, 0.0, scooped);
  baritone.seed = 3;
  voices.push_back(Sing("baritone-legato-scoops", baritone));

  Voice tenor;
  tenor.notes = line({57, 60, 59, 62, 64, 62, 60, 57, 55, 57}, 0.2, 0.25, 0.0, flat);
  // Puts notes off the tempered scale: the first and every third after it 30 cents sharp, the
  // others 15 cents flat.
  for (std::size_t i = 0; i < tenor.notes.size(); ++i) tenor.notes[i].midi += (i % 3 == 0) ? 0.3 : -0.15;
  tenor.seed = 4;
  voices.push_back(Sing("tenor-short-notes", tenor));

  Voice soprano;
  soprano.notes = line({72, 76, 79, 77, 74}, 0.3, 0.9, 0.35, wide);
  soprano.formants = {800, 1150, 2900, 3900};
  soprano.breath_db = -24;
  soprano.seed = 5;
  voices.push_back(Sing("soprano-wide-vibrato-breaths", soprano));

  Voice alto;
  alto.notes = line({57, 62, 65, 60, 64}, 0.3, 0.6, 0.4, scooped);
  alto.formants = {600, 1000, 2700, 3500};
  alto.breath_db = -18;
  alto.jitter = 0.02;
  alto.shimmer = 0.2;
  alto.seed = 6;
  voices.push_back(Sing("alto-rough-loud-breaths", alto));

  // A voice as steady as a machine's (no jitter, no shimmer, no breath):
  // every multiple of its period is as deep a trough as the period itself.
  Voice steady;
  steady.notes = line({60, 62, 64, 65, 67, 69, 71, 72}, 0.2, 0.6, 0.0, plain);
  steady.jitter = 0;
  steady.shimmer = 0;
  steady.breath_db = -200;
  steady.seed = 8;
  voices.push_back(Sing("steady-scale", steady));

  Voice leaps;
  // 48 to 60 and 55 to 67 are exact octaves sung without a pause, where a real leap resembles an
  // octave error.
  leaps.notes = line({48, 60, 48, 55, 67, 55}, 0.2, 0.5, 0.0, plain);
  leaps.seed = 7;
  voices.push_back(Sing("baritone-octave-leaps", leaps));
  return voices;
}

std::vector<Excerpt> ReadExcerpts(const std::filesystem::path& folder, std::vector<std::string>* problems) {
  namespace fs = std::filesystem;
  std::vector<Excerpt> excerpts;
  std::vector<fs::path> sounds;
  // Accepts sounds directly in the folder or under "Audio"; the error code makes a missing one
  // count as empty instead of throwing.
  for (const fs::path& where : {folder, folder / "Audio"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(where, error))
      if (entry.path().extension() == ".wav") sounds.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the excerpts in a stable order.
  std::sort(sounds.begin(), sounds.end());
  for (const fs::path& sound : sounds) {
    const std::string stem = sound.stem().string();
    const fs::path beside = sound.parent_path();
    // Two layouts are tried in order, a file beside the sound and then a separate annotation tree,
    // and the first that exists is used.
    const fs::path f0_paths[] = {beside / (stem + ".f0.csv"), beside / ".." / "Annotations" / "F0" / (stem + "_f0.csv")};
    const fs::path note_paths[] = {beside / (stem + ".notes.csv"),
                                   beside / ".." / "Annotations" / "Notes" / (stem + "_notesA1.csv")};
    const auto found = [](const auto& paths) -> std::optional<fs::path> {
      for (const fs::path& p : paths)
        if (fs::exists(p)) return p;
      return std::nullopt;
    };
    const std::optional<fs::path> f0 = found(f0_paths);
    if (!f0) {
      if (problems) problems->push_back(sound.string() + ": no annotation of its pitch beside it");
      continue;
    }
    double rate = 0;
    std::string why;
    std::vector<float> samples = ReadWav(sound, rate, why);
    if (samples.empty() || rate <= 0) {
      // `why` stays empty when a data chunk was found but held no whole frame.
      if (problems) problems->push_back(sound.string() + ": " + (why.empty() ? "no sound" : why));
      continue;
    }
    Excerpt excerpt;
    excerpt.name = stem;
    excerpt.samples = Resample(samples, rate);
    // Columns are time and frequency; negative frequencies become 0, that is unvoiced, and further
    // columns are ignored.
    for (const auto& row : ReadRows(*f0))
      if (row.size() >= 2) excerpt.truth.push_back({row[0], std::max(0.0, row[1])});
    // Notes are optional: without them Score simply has no changes of note to measure. The file's
    // columns run onset, frequency, duration, hence the swapped indices.
    if (const std::optional<fs::path> notes = found(note_paths))
      for (const auto& row : ReadRows(*notes))
        if (row.size() >= 3) excerpt.notes.push_back({row[0], row[2], row[1]});
    excerpts.push_back(std::move(excerpt));
  }
  return excerpts;
}

std::optional<std::filesystem::path> SingingDataFolder() {
  namespace fs = std::filesystem;
  // A variable that is set but names no folder gives nothing rather than falling back to the
  // default place; an empty one counts as unset.
  if (const char* set = std::getenv("VIRELLO_SINGING_DATA"); set && *set) {
    if (fs::is_directory(set)) return fs::path(set);
    return std::nullopt;
  }
  const fs::path beside = fs::path(VIRELLO_SOURCE_DIR) / ".." / "shared" / "data" / "singing";
  if (fs::is_directory(beside)) return beside;
  return std::nullopt;
}

// The reading nearest to `seconds`, or null when that time lies outside them. The index is
// computed, not searched, so readings must be evenly spaced.
const PitchReading* ReadingAt(std::span<const PitchReading> readings, double seconds) {
  if (readings.empty()) return nullptr;
  const auto middle = [](const PitchReading& r) {
    // A reading is stamped with the end of its window but describes the whole of it, so it is
    // placed at the window's middle.
    return std::chrono::duration<double>(r.end.time_since_epoch() - PitchTracker::kWindowDuration / 2).count();
  };
  const double first = middle(readings.front());
  const double step = readings.size() > 1 ? middle(readings[1]) - first : kFrame;
  // With the first middle at 0.020 s and a step of 0.005 s, 0.034 s gives 2.8 and so index 3.
  const long long index = std::llround((seconds - first) / step);
  if (index < 0 || index >= static_cast<long long>(readings.size())) return nullptr;
  return &readings[static_cast<std::size_t>(index)];
}

Scores& Scores::operator+=(const Scores& other) {
  voiced += other.voiced;
  within += other.within;
  octave += other.octave;
  shown += other.shown;
  unvoiced += other.unvoiced;
  false_alarms += other.false_alarms;
  // The one field that is a worst case, not a count, so joining takes the larger.
  longest_change_blank_ms = std::max(longest_change_blank_ms, other.longest_change_blank_ms);
  return *this;
}

Scores Score(const Excerpt& excerpt, std::span<const PitchReading> readings, double margin) {
  Scores scores;
  const auto& truth = excerpt.truth;
  // Whether the truth changes voicing within `margin` of frame i.
  const auto near_change = [&](std::size_t i) {
    const bool voiced = truth[i].frequency > 0;
    for (std::size_t j = i; j-- > 0 && truth[i].time - truth[j].time <= margin;)
      if ((truth[j].frequency > 0) != voiced) return true;
    for (std::size_t j = i + 1; j < truth.size() && truth[j].time - truth[i].time <= margin; ++j)
      if ((truth[j].frequency > 0) != voiced) return true;
    return false;
  };
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const PitchReading* r = ReadingAt(readings, truth[i].time);
    // These frames enter no count at all, neither as hits nor as misses.
    if (!r || near_change(i)) continue;
    if (truth[i].frequency > 0) {
      ++scores.voiced;
      // A sung frame read as unvoiced stays in `voiced` but not in `shown`, which keeps missed
      // frames apart from wrong pitches.
      if (!r->Voiced()) continue;
      ++scores.shown;
      const double cents = 1200 * std::log2(r->frequency / truth[i].frequency);
      // A truth of 220 Hz read as 440 is 1200 cents off, one octave with nothing left over, so it
      // counts in `octave`. An error of 100 cents rounds to no octave and counts in neither.
      const double octaves = std::round(cents / 1200);
      if (std::abs(cents) <= 50) ++scores.within;
      else if (octaves != 0 && std::abs(cents - 1200 * octaves) <= 50) ++scores.octave;
    } else {
      ++scores.unvoiced;
      if (r->Voiced()) ++scores.false_alarms;
    }
  }
  // At each change of note that the voice sings through (the next note begins
  // within 60 ms of the last one's end), the longest run of voiced truth read
  // unvoiced, from 100 ms before the change to 100 ms after.
  for (std::size_t n = 1; n < excerpt.notes.size(); ++n) {
    const auto& before = excerpt.notes[n - 1];
    const auto& after = excerpt.notes[n];
    // Overlapping notes give a negative gap and are measured too.
    if (after.onset - (before.onset + before.duration) > 0.06) continue;
    const double from = before.onset + before.duration - 0.1, to = after.onset + 0.1;
    double run_start = -1, longest = 0, last_time = 0;
    for (const auto& frame : truth) {
      if (frame.time < from || frame.time > to) continue;
      const PitchReading* r = ReadingAt(readings, frame.time);
      // A frame without a reading is not blank, so it ends a run, as unvoiced truth does.
      const bool blank = frame.frequency > 0 && r && !r->Voiced();
      if (blank && run_start < 0) run_start = frame.time;
      if (!blank && run_start >= 0) {
        // The run lasts until the first frame that is not blank, so a single blank frame at 5 ms
        // spacing counts as 5 ms.
        longest = std::max(longest, frame.time - run_start);
        run_start = -1;
      }
      last_time = frame.time;
    }
    // A run still open when the window closes is counted up to the last frame inside it.
    if (run_start >= 0) longest = std::max(longest, last_time - run_start);
    // Whole tenths of a millisecond: the runs are counted in frames.
    scores.longest_change_blank_ms = std::max(scores.longest_change_blank_ms, std::round(longest * 1e4) / 10);
  }
  return scores;
}

}  // namespace virello::testing
