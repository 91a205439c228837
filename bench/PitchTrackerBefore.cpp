// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch tracker as it was before probabilistic YIN (aubio's yinfast and
// its own octave keeping), kept for the bench to compare with.
#include "PitchTrackerBefore.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>

#include "SharedLibrary.h"

namespace virello::bench {
namespace {

// aubio's own confidence (1 minus the normalised difference at the chosen
// period) below which a window is not taken for a voice: white noise stays
// under 0.2, the GM choir's lowest notes rarely fall under 0.6.
constexpr double kMinConfidence = 0.5;
// Quieter windows are silence (dB, aubio's level of the window).
constexpr float kSilenceDb = -60.f;
// YIN's threshold for the first dip taken as the period. aubio's 0.15 takes a
// strong second harmonic (a choir's) for the fundamental far more often.
constexpr float kTolerance = 0.05f;
// The voices the program names: below MI2 and above DO6 with some room.
constexpr double kLowest = 62.0;
constexpr double kHighest = 1400.0;
// The readings (200 ms) whose octave a new one is measured against, and how
// many windows in a row without a believed reading end a sound (100 ms).
constexpr std::size_t kOctaveMemory = 40;
constexpr int kSoundEnds = 20;
// How near (in octaves, any octave apart) a reading must lie to one of the two
// before it to be believed: a semitone.
constexpr double kAgreement = 1.0 / 12.0;
// Within a sound, once this many readings agree on a note, another note is
// believed only when it lasts this many readings (40 ms): the GM choir's low
// notes have moments where YIN hears their third or fifth harmonic for a few
// windows in a row.
constexpr std::size_t kEstablished = 4;
constexpr int kNewNote = 8;

double Median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Whether two pitches (log2 of Hz) are the same note in some octave.
bool SameNote(double a, double b) {
  const double apart = a - b;
  return std::abs(apart - std::round(apart)) < kAgreement;
}

// aubio 0.4.9's functions, looked up in the library at first use.
#define VIRELLO_AUBIO_FUNCTIONS(X)                                                                        \
  X(new_aubio_pitch) X(del_aubio_pitch) X(aubio_pitch_do) X(aubio_pitch_set_unit) X(aubio_pitch_set_silence) \
  X(aubio_pitch_set_tolerance) X(aubio_pitch_get_confidence) X(new_fvec) X(del_fvec)

struct AubioFunctions {
  VIRELLO_AUBIO_FUNCTIONS(VIRELLO_LIBRARY_POINTER)
};

// Filled once, before the first tracker exists, and only read after.
AubioFunctions aubio_functions;
std::string aubio_error;

// nullptr, with the reason in `aubio_error`, when aubio cannot be opened.
const AubioFunctions* LoadAubio() {
  static const bool opened = OpenLibraryFunctions(
      "libaubio.so.5", "pitch tracker", VIRELLO_FIND_FUNCTIONS(VIRELLO_AUBIO_FUNCTIONS, aubio_functions), &aubio_error);
  return opened ? &aubio_functions : nullptr;
}

}  // namespace

struct PitchTrackerBefore::Aubio {
  const AubioFunctions& f;
  aubio_pitch_t* pitch = nullptr;
  fvec_t* in = nullptr;
  fvec_t* out = nullptr;

  explicit Aubio(const AubioFunctions& functions) : f(functions) {}
  ~Aubio() {
    if (pitch) f.del_aubio_pitch(pitch);
    if (in) f.del_fvec(in);
    if (out) f.del_fvec(out);
  }
};

std::unique_ptr<PitchTrackerBefore> PitchTrackerBefore::Make(std::string* why) {
  const AubioFunctions* f = LoadAubio();
  if (!f) {
    if (why) *why = aubio_error;
    return nullptr;
  }
  auto aubio = std::make_unique<Aubio>(*f);
  // "yinfast": YIN's difference function computed by FFT, on the unwindowed
  // signal. aubio 0.4.9's "yinfft" weights the window first, which reads low
  // voices sharp (+36 cents at MI2), and its confidence is left stale below
  // 1300 Hz.
  aubio->pitch = f->new_aubio_pitch("yinfast", kWindow, kHop, kSampleRate);
  aubio->in = f->new_fvec(kHop);
  aubio->out = f->new_fvec(1);
  if (!aubio->pitch || !aubio->in || !aubio->out) {
    if (why) *why = "aubio would not make its pitch detector";
    return nullptr;
  }
  f->aubio_pitch_set_unit(aubio->pitch, "Hz");
  f->aubio_pitch_set_silence(aubio->pitch, kSilenceDb);
  f->aubio_pitch_set_tolerance(aubio->pitch, kTolerance);
  return std::unique_ptr<PitchTrackerBefore>(new PitchTrackerBefore(std::move(aubio)));
}

PitchTrackerBefore::PitchTrackerBefore(std::unique_ptr<Aubio> aubio) : aubio_(std::move(aubio)) {}
PitchTrackerBefore::~PitchTrackerBefore() = default;

void PitchTrackerBefore::Reset() {
  // aubio keeps the last window inside; silence flushes it.
  std::fill_n(aubio_->in->data, kHop, 0.f);
  for (int i = 0; i < kWindow / kHop + 1; ++i) aubio_->f.aubio_pitch_do(aubio_->pitch, aubio_->in, aubio_->out);
  filled_ = 0;
  recent_.clear();
  last_two_.clear();
  unvoiced_run_ = 0;
  challenger_run_ = 0;
}

void PitchTrackerBefore::Push(std::span<const float> samples, std::chrono::steady_clock::time_point last_sample,
                        std::vector<PitchReading>& readings) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    aubio_->in->data[filled_++] = samples[i];
    if (filled_ < static_cast<std::size_t>(kHop)) continue;
    filled_ = 0;
    const auto samples_after = static_cast<long long>(samples.size() - 1 - i);
    PitchReading reading;
    reading.end = last_sample - std::chrono::microseconds(samples_after * 1'000'000LL / kSampleRate);
    reading.frequency = Analyse();
    readings.push_back(reading);
  }
}

double PitchTrackerBefore::Analyse() {
  const AubioFunctions& f = aubio_->f;
  f.aubio_pitch_do(aubio_->pitch, aubio_->in, aubio_->out);
  const double frequency = aubio_->out->data[0];
  const bool voiced = frequency >= kLowest && frequency <= kHighest &&
                      f.aubio_pitch_get_confidence(aubio_->pitch) >= kMinConfidence;
  const double believed = voiced ? Believe(frequency) : 0.0;
  if (believed > 0) {
    unvoiced_run_ = 0;
  } else if (++unvoiced_run_ == kSoundEnds) {
    recent_.clear();
    last_two_.clear();
    challenger_run_ = 0;
  }
  return believed;
}

double PitchTrackerBefore::Believe(double frequency) {
  // A window that YIN reads as some other note now and then (the choir's slow
  // attack, a click) rarely agrees with its neighbours; a voice does at once.
  const double octaves = std::log2(frequency);
  const bool agrees = std::any_of(last_two_.begin(), last_two_.end(), [&](double before) { return SameNote(octaves, before); });
  last_two_.push_back(octaves);
  if (last_two_.size() > 2) last_two_.erase(last_two_.begin());
  if (!agrees) return 0;
  if (recent_.size() >= kEstablished) {
    if (SameNote(octaves, Median(recent_))) {
      challenger_run_ = 0;
    } else {
      challenger_run_ = challenger_run_ > 0 && SameNote(octaves, challenger_) ? challenger_run_ + 1 : 1;
      challenger_ = octaves;
      if (challenger_run_ < kNewNote) return 0;
      // The voice has moved to another note.
      recent_.clear();
      challenger_run_ = 0;
    }
  }
  return KeepOctave(frequency);
}

// A voice with a strong second harmonic (the GM choir's is louder than its
// fundamental) now and then makes YIN read a window an octave up. Such a
// reading is put back into the octave of the majority of the last ones; a
// voice that really leaps an octave has the majority after a few windows.
double PitchTrackerBefore::KeepOctave(double frequency) {
  const double octaves = std::log2(frequency);
  double kept = frequency;
  if (recent_.size() >= 3) {
    const double median = Median(recent_);
    const double leap = std::round(octaves - median);
    if (leap != 0 && std::abs(octaves - median - leap) < 0.15) kept = frequency / std::exp2(leap);
  }
  recent_.push_back(octaves);
  if (recent_.size() > kOctaveMemory) recent_.erase(recent_.begin());
  return kept;
}

}  // namespace virello::bench
