// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch of one singing voice, read live: probabilistic YIN (Mauch & Dixon,
// "pYIN", ICASSP 2014, after de Cheveigné & Kawahara's YIN, 2002) whose
// candidate periods a hidden Markov model over pitch and voicing follows,
// decoded a few windows behind the newest.
#include "PitchTracker.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "SharedLibrary.h"

namespace virello {
namespace {

// The voices the program names: MI2 (82 Hz) with two semitones below it for a
// bass who sings flat or scoops up into it, and DO6 with room above. A lower
// floor would only let a third or a half of a low voice's pitch in.
constexpr double kLowest = 72.0;
constexpr double kHighest = 1400.0;
// YIN's integration window: half the analysis window, so that the longest
// period (kLowest) still fits beside it.
constexpr int kIntegration = PitchTracker::kWindow / 2;
constexpr int kShortestPeriod = static_cast<int>(PitchTracker::kSampleRate / kHighest);
constexpr int kLongestPeriod = static_cast<int>(PitchTracker::kSampleRate / kLowest) + 1;
static_assert(kLongestPeriod + 1 < kIntegration, "the longest period must fit the integration window");
// The FFT that gives the difference function: the window, zero-padded.
constexpr int kFftSize = 2048;
static_assert(kFftSize >= PitchTracker::kWindow);
// Quieter windows are silence (dBFS of the window's RMS).
constexpr double kSilenceDb = -60.0;
// A window whose older half has less than this share of its newer half's
// energy holds the beginning of a sound (-15 dB); at a tenth, breaths that
// begin inside a window were read as voice more often.
constexpr double kOnsetShare = 0.03;

// The thresholds of pYIN: 0.01 to 1.00, weighted by a beta distribution of
// mean 0.15 (the paper's middle one: a = 2, b = 34/3). A trough below a low
// threshold is a clear period; noise and breath only dip below high ones.
constexpr int kThresholds = 100;
constexpr double kBetaA = 2.0;
constexpr double kBetaB = 34.0 / 3.0;
// The share of a threshold's weight given to the lowest trough when none lies
// below it (the paper's p_a): a voice too rough for the threshold is still
// more likely there than anywhere.
constexpr double kBelowNone = 0.01;

// The clearest trough of d' at or below which a window is surely a voice, and
// at or above which it surely is not.
constexpr double kClearVoice = 0.2;
constexpr double kNoVoice = 0.5;
// How much deeper a trough at a multiple of another's period must be for the
// other to be taken for a harmonic: half as deep, and by this much at least.
// A steady sound's troughs are all near 0, where d' runs a little lower at
// every multiple of the period (its running mean grows): that is no sign.
constexpr double kDeeper = 0.5;
constexpr double kDeeperBy = 0.02;
// How much shallower a voice's trough at twice its period may be than at it.
constexpr double kJitterAtTwice = 0.1;
// The share of a window's voicing given to its troughs by their depth alone.
constexpr double kDepthShare = 0.5;

// The model's pitch states: 25 cents apart from kLowest to kHighest; one more
// state is "no voice".
constexpr double kBinsPerOctave = 48.0;
const int kBins = static_cast<int>(std::ceil(std::log2(kHighest / kLowest) * kBinsPerOctave)) + 1;
// How far the pitch may move from one window to the next (5 ms) at little
// cost: 100 cents, faster than a scoop or a wide vibrato; each bin of the move
// costs a little, so that a steady voice stays put.
constexpr int kLocalMove = 4;
constexpr double kMoveCost = 0.3;
// Scores (natural log) of the other ways the voice goes on: a leap to another
// note, a leap of an octave (rarer in singing than YIN's octave errors, so it
// must prove itself over a few more windows), the voice stopping, starting.
constexpr double kLeap = -4.6;
constexpr double kOctaveLeap = -18.0;
constexpr double kStops = -4.6;
constexpr double kStarts = -4.6;
// Leaps by a harmonic interval (an octave, a twelfth, two octaves, two
// octaves and a third, in bins) are YIN's errors far more often than the
// singer's: they cost kOctaveLeap, within a semitone either way (YIN's
// readings of a weak period wander, and a leap just beside the harmonic
// followed by a slide would cost no more than any leap).
constexpr std::array<int, 4> kHarmonicIntervals = {48, 76, 96, 111};
constexpr int kHarmonicWidth = 4;
// How many of the best states a leap may come from.
constexpr int kLeapSources = 64;
// How long (windows: 200 ms) a voice that went quiet is expected back on its
// note; a breath between phrases is longer. Coming back further than a fifth
// from it within that time is rather a harmonic of the same voice read
// through a weak moment (the GM choir's attack) than a new note.
constexpr int kResumeWindows = 40;
constexpr int kFarFromResumed = 28;
// How likely a pitch state is when no candidate period lies near it: a
// window or two of the voice that YIN misreads is bridged at the voice's
// pitch, a longer stretch is not.
constexpr double kNoCandidate = 0.01;
// The troughs of d' looked at per window: enough for every ripple of a noisy
// window over the whole range of periods, so that a low voice's period is
// never cut off behind them.
constexpr std::size_t kMaxTroughs = (kLongestPeriod - kShortestPeriod) / 2 + 1;
// The candidates kept per window (the troughs with most weight).
constexpr int kMaxCandidates = 6;

constexpr std::array<const char*, 12> kPitchNames = {"DO", "DO#", "RE", "RE#", "MI", "FA",
                                                     "FA#", "SOL", "SOL#", "LA", "LA#", "SI"};

// aubio 0.4.9's functions, looked up in the library at first use: its FFT
// gives YIN's difference function.
#define VIRELLO_AUBIO_FUNCTIONS(X)                                                                   \
  X(new_aubio_fft) X(del_aubio_fft) X(aubio_fft_do) X(aubio_fft_rdo) X(new_fvec) X(del_fvec) X(new_cvec) \
  X(del_cvec)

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

// The weights of the thresholds 0.01 ... 1.00, summing to 1.
std::array<double, kThresholds> ThresholdWeights() {
  std::array<double, kThresholds> weights{};
  double sum = 0;
  for (int i = 0; i < kThresholds; ++i) {
    const double s = (i + 1) / static_cast<double>(kThresholds);
    weights[static_cast<std::size_t>(i)] = std::pow(s, kBetaA - 1) * std::pow(std::max(0.0, 1 - s), kBetaB - 1);
    sum += weights[static_cast<std::size_t>(i)];
  }
  for (double& w : weights) w /= sum;
  return weights;
}

bool MarkedlyDeeper(double trough, double than) { return trough < kDeeper * than && than - trough > kDeeperBy; }

bool HarmonicApart(int a, int b) {
  const int apart = std::abs(a - b);
  return std::any_of(kHarmonicIntervals.begin(), kHarmonicIntervals.end(),
                     [&](int interval) { return std::abs(apart - interval) <= kHarmonicWidth; });
}

// The pitch state (fractional) of a frequency.
double BinOf(double frequency) { return std::log2(frequency / kLowest) * kBinsPerOctave; }

// A period YIN proposes for one window: its frequency and how likely it is.
struct Candidate {
  double frequency = 0;
  double probability = 0;
};

}  // namespace

NearestNote NearestNoteOf(double frequency) {
  const double note = 69.0 + 12.0 * std::log2(frequency / 440.0);
  const double nearest = std::round(note);
  return {static_cast<int>(nearest), (note - nearest) * 100.0};
}

const char* PitchClassName(int midi) { return kPitchNames[static_cast<std::size_t>(((midi % 12) + 12) % 12)]; }

struct PitchTracker::Analysis {
  const AubioFunctions& f;
  aubio_fft_t* fft = nullptr;
  fvec_t* frame = nullptr;   // the window, zero-padded
  fvec_t* head = nullptr;    // its first kIntegration samples, zero-padded
  fvec_t* lagged = nullptr;  // the cross-correlation of the two
  cvec_t* frame_spectrum = nullptr;
  cvec_t* head_spectrum = nullptr;
  const std::array<double, kThresholds> weights = ThresholdWeights();

  // The newest kWindow samples, oldest first once `filled` reaches kHop.
  std::vector<float> window = std::vector<float>(PitchTracker::kWindow, 0.f);
  // The same, newest first.
  std::vector<float> reversed = std::vector<float>(PitchTracker::kWindow, 0.f);
  std::vector<double> difference = std::vector<double>(kLongestPeriod + 2, 0.0);
  std::vector<Candidate> heard;

  explicit Analysis(const AubioFunctions& functions) : f(functions) {}
  ~Analysis() {
    if (fft) f.del_aubio_fft(fft);
    for (fvec_t* v : {frame, head, lagged})
      if (v) f.del_fvec(v);
    for (cvec_t* c : {frame_spectrum, head_spectrum})
      if (c) f.del_cvec(c);
  }

  // The candidate periods of the window now in `window`.
  void Candidates(std::vector<Candidate>& out);
};

void PitchTracker::Analysis::Candidates(std::vector<Candidate>& out) {
  out.clear();
  // Where a sound begins inside the window (its older half some 15 dB below
  // the newer), YIN reads it newest first: its integration then holds the
  // newest half, compared with the sound before it, and a note out of silence
  // is named 10 to 15 ms sooner than by waiting for it to fill the older half
  // too. Elsewhere it reads oldest first: read newest first everywhere, the
  // choir's DO3 went an octave off inside the note, and verdicts near the
  // band's edge moved with the later part of each note.
  double older = 0, newer = 0;
  for (int i = 0; i < PitchTracker::kWindow / 2; ++i) older += static_cast<double>(window[i]) * window[i];
  for (int i = PitchTracker::kWindow / 2; i < PitchTracker::kWindow; ++i) newer += static_cast<double>(window[i]) * window[i];
  const bool beginning = older < kOnsetShare * newer;
  if (beginning) std::reverse_copy(window.begin(), window.end(), reversed.begin());
  const float* x = beginning ? reversed.data() : window.data();
  double energy = 0;
  for (int i = 0; i < PitchTracker::kWindow; ++i) energy += static_cast<double>(x[i]) * x[i];
  if (10 * std::log10(energy / PitchTracker::kWindow + 1e-30) < kSilenceDb) return;

  // YIN's difference d(tau) = sum over j < W of (x[j] - x[j+tau])^2, with the
  // cross term from one correlation by FFT (Wiener-Khinchin) and the two
  // energies from running sums.
  std::copy(x, x + PitchTracker::kWindow, frame->data);
  std::fill(frame->data + PitchTracker::kWindow, frame->data + kFftSize, 0.f);
  std::copy(x, x + kIntegration, head->data);
  std::fill(head->data + kIntegration, head->data + kFftSize, 0.f);
  f.aubio_fft_do(fft, frame, frame_spectrum);
  f.aubio_fft_do(fft, head, head_spectrum);
  for (int k = 0; k < kFftSize / 2 + 1; ++k) {
    frame_spectrum->norm[k] *= head_spectrum->norm[k];
    frame_spectrum->phas[k] -= head_spectrum->phas[k];
  }
  f.aubio_fft_rdo(fft, frame_spectrum, lagged);
  double head_energy = 0;
  for (int j = 0; j < kIntegration; ++j) head_energy += static_cast<double>(x[j]) * x[j];
  double shifted_energy = head_energy;
  // The cumulative mean normalised difference d'(tau) = d(tau) tau / sum d(1..tau).
  std::vector<double>& d = difference;
  d[0] = 1.0;
  double running = 0;
  for (int tau = 1; tau <= kLongestPeriod + 1; ++tau) {
    shifted_energy += static_cast<double>(x[tau + kIntegration - 1]) * x[tau + kIntegration - 1] -
                      static_cast<double>(x[tau - 1]) * x[tau - 1];
    const double raw = std::max(0.0, head_energy + shifted_energy - 2.0 * lagged->data[tau]);
    running += raw;
    d[static_cast<std::size_t>(tau)] = running > 0 ? raw * tau / running : 1.0;
  }

  // The troughs of d', each refined by a parabola through its three points.
  struct Trough {
    double period;
    double value;
    double probability;
  };
  // Whether a period `ratio` times another's is its double or triple.
  const auto Multiple = [](double ratio) {
    const double whole = std::round(ratio);
    return whole >= 2 && whole <= 3 && std::abs(ratio - whole) < 0.03 * ratio;
  };
  std::array<Trough, kMaxTroughs> troughs;
  std::size_t count = 0;
  for (int tau = kShortestPeriod; tau <= kLongestPeriod && count < troughs.size(); ++tau) {
    const double a = d[static_cast<std::size_t>(tau - 1)], b = d[static_cast<std::size_t>(tau)],
                 c = d[static_cast<std::size_t>(tau + 1)];
    if (!(b < a && b <= c)) continue;
    const double curvature = a - 2 * b + c;
    const double shift = curvature > 0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    troughs[count++] = {tau + shift, b - 0.25 * (a - c) * shift, 0.0};
  }
  if (count == 0) return;
  // Each threshold gives its weight to the first trough below it (YIN's
  // choice at that threshold); when none is, a little of it to the lowest.
  std::size_t lowest = 0;
  for (std::size_t i = 1; i < count; ++i)
    if (troughs[i].value < troughs[lowest].value) lowest = i;
  for (int t = 0; t < kThresholds; ++t) {
    const double threshold = (t + 1) / static_cast<double>(kThresholds);
    const double weight = weights[static_cast<std::size_t>(t)];
    std::size_t chosen = count;
    for (std::size_t i = 0; i < count; ++i)
      if (troughs[i].value < threshold) {
        chosen = i;
        break;
      }
    if (chosen < count) troughs[chosen].probability += weight;
    else troughs[lowest].probability += kBelowNone * weight;
  }
  // A trough whose double or triple period lies markedly deeper is a strong
  // harmonic's, not the voice's period (the GM choir's second harmonic, a
  // voice's first formant on a harmonic): its weight goes to that deeper one.
  // A real period's multiples are never deeper than it by so much, as jitter
  // only makes them shallower.
  for (std::size_t i = 0; i < count; ++i) {
    if (troughs[i].probability == 0) continue;
    for (std::size_t j = i + 1; j < count; ++j) {
      const double ratio = troughs[j].period / troughs[i].period;
      if (Multiple(ratio) && MarkedlyDeeper(troughs[j].value, troughs[i].value)) {
        troughs[j].probability += troughs[i].probability;
        troughs[i].probability = 0;
        break;
      }
    }
  }
  // How likely the window is a voice at all, from its clearest period: the
  // thresholds' weights make it too strict for a choir or a breathy voice,
  // whose troughs lie between 0.2 and 0.5, where noise and breath rarely reach.
  // A breath through the mouth's resonance dips at the resonance's period
  // too, but its likeness fades with the lag, where a voice repeats: the
  // window is only as clear as d' at twice its clearest period (less what
  // jitter takes there).
  double clearest = troughs[lowest].value;
  const auto twice = static_cast<std::size_t>(std::lround(2 * troughs[lowest].period));
  if (twice + 1 < d.size()) {
    const double there = std::min({d[twice - 1], d[twice], d[twice + 1]});
    clearest = std::max(clearest, there - kJitterAtTwice);
  }
  const double voicing = std::clamp((kNoVoice - clearest) / (kNoVoice - kClearVoice), 0.0, 1.0);
  // YIN's choice moves between the fundamental and its octave where a strong
  // second harmonic (a choir's) makes both troughs deep: every clear trough
  // keeps some weight by its depth, so that the voice's own period is never
  // left without any in such a window.
  // Not the multiples of a period that are no deeper than it, though: those
  // troughs are in every periodic sound (jitter makes them a little
  // shallower), and weight there would hold the voice an octave low after it
  // leaps up an octave.
  std::array<double, kMaxTroughs> depth{};
  double chosen_total = 0, depth_total = 0;
  for (std::size_t j = 0; j < count; ++j) {
    chosen_total += troughs[j].probability;
    bool echo = false;
    for (std::size_t i = 0; i < j && !echo; ++i)
      echo = Multiple(troughs[j].period / troughs[i].period) && troughs[j].value >= troughs[i].value - kDeeperBy;
    depth[j] = echo ? 0.0 : std::max(0.0, kNoVoice - troughs[j].value);
    depth_total += depth[j];
  }
  if (voicing <= 0 || chosen_total <= 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    const double share = (1 - kDepthShare) * troughs[i].probability / chosen_total +
                         (depth_total > 0 ? kDepthShare * depth[i] / depth_total : 0.0);
    if (share > 0) out.push_back({PitchTracker::kSampleRate / troughs[i].period, voicing * share});
  }
  std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.probability > b.probability; });
  if (out.size() > static_cast<std::size_t>(kMaxCandidates)) out.resize(kMaxCandidates);
}

// The hidden Markov model: kBins pitch states and one of no voice, scored by
// Viterbi's recursion window by window; the path is read kLag windows back
// from the best state of the newest window.
struct PitchTracker::Model {
  const int states = kBins + 1;
  const int unvoiced = kBins;
  std::vector<double> score, next, emission;
  // The best predecessor of every state, for the last kLag + 1 windows.
  std::vector<std::vector<short>> from;
  // The candidates of those windows.
  std::vector<std::vector<Candidate>> candidates;
  std::vector<int> order;
  long long windows = 0;
  double held = 0;  // the frequency last reported, 0 after no voice
  // The pitch state that the best path without voice left, and how many
  // windows ago.
  int quiet_from = -1;
  int quiet_windows = 0;

  Model()
      : score(static_cast<std::size_t>(states)),
        next(static_cast<std::size_t>(states)),
        emission(static_cast<std::size_t>(states)),
        from(kLag + 1, std::vector<short>(static_cast<std::size_t>(states))),
        candidates(kLag + 1),
        order(static_cast<std::size_t>(kBins)) {
    Reset();
  }

  void Reset() {
    std::fill(score.begin(), score.end(), -std::numeric_limits<double>::infinity());
    score[static_cast<std::size_t>(unvoiced)] = 0;
    windows = 0;
    held = 0;
    quiet_from = -1;
    quiet_windows = 0;
    for (auto& c : candidates) c.clear();
  }

  // Takes one window's candidates; the frequency of the window kLag back (0:
  // no voice).
  double Step(const std::vector<Candidate>& heard);
};

double PitchTracker::Model::Step(const std::vector<Candidate>& heard) {
  const std::size_t slot = static_cast<std::size_t>(windows % (kLag + 1));
  candidates[slot] = heard;
  std::vector<short>& back = from[slot];
  ++windows;

  // Emissions: a pitch state is as likely as the candidates near it (full
  // weight within half a bin, none two bins off); no voice is as likely as the
  // weight that no threshold found a period for.
  double voicing = 0;
  for (const Candidate& c : heard) voicing += c.probability;
  std::fill(emission.begin(), emission.end() - 1, kNoCandidate);
  for (const Candidate& c : heard) {
    const double at = BinOf(c.frequency);
    const int low = std::max(0, static_cast<int>(std::floor(at - 2))), high = std::min(kBins - 1, static_cast<int>(std::ceil(at + 2)));
    for (int b = low; b <= high; ++b) {
      const double apart = std::abs(at - b);
      const double share = apart <= 0.5 ? 1.0 : std::max(0.0, (2.0 - apart) / 1.5);
      emission[static_cast<std::size_t>(b)] = std::max(emission[static_cast<std::size_t>(b)], kNoCandidate + c.probability * share);
    }
  }
  emission[static_cast<std::size_t>(unvoiced)] = std::max(1e-3, 1.0 - voicing);
  for (double& e : emission) e = std::log(e);

  // The pitch states before, best first, for leaps: a leap comes from the
  // best state that is neither near nor a harmonic interval away.
  std::iota(order.begin(), order.end(), 0);
  const auto by_score = [&](int x, int y) { return score[static_cast<std::size_t>(x)] > score[static_cast<std::size_t>(y)]; };
  std::partial_sort(order.begin(), order.begin() + kLeapSources, order.end(), by_score);
  const double was_unvoiced = score[static_cast<std::size_t>(unvoiced)];
  // A voice that went quiet a moment ago and comes back comes back to its
  // note: a start elsewhere then costs as a leap would, far away as an octave.
  const int resumed = quiet_windows <= kResumeWindows ? quiet_from : -1;
  for (int s = 0; s < kBins; ++s) {
    double top = was_unvoiced + kStarts;
    if (resumed >= 0 && std::abs(resumed - s) > kLocalMove)
      top += HarmonicApart(resumed, s) || std::abs(resumed - s) > kFarFromResumed ? kOctaveLeap : kLeap;
    short origin = static_cast<short>(unvoiced);
    const auto consider = [&](int p, double cost) {
      const double v = score[static_cast<std::size_t>(p)] + cost;
      if (v > top) {
        top = v;
        origin = static_cast<short>(p);
      }
    };
    for (int p = std::max(0, s - kLocalMove); p <= std::min(kBins - 1, s + kLocalMove); ++p)
      consider(p, -kMoveCost * std::abs(p - s));
    for (const int interval : kHarmonicIntervals)
      for (const int centre : {s - interval, s + interval})
        for (int p = std::max(0, centre - kHarmonicWidth); p <= std::min(kBins - 1, centre + kHarmonicWidth); ++p)
          consider(p, kOctaveLeap);
    for (int i = 0; i < kLeapSources; ++i) {
      const int p = order[static_cast<std::size_t>(i)];
      if (std::abs(p - s) <= kLocalMove || HarmonicApart(p, s)) continue;
      consider(p, kLeap);
      break;
    }
    next[static_cast<std::size_t>(s)] = top + emission[static_cast<std::size_t>(s)];
    back[static_cast<std::size_t>(s)] = origin;
  }
  {
    double top = was_unvoiced;
    short origin = static_cast<short>(unvoiced);
    const int voice = order[0];
    if (score[static_cast<std::size_t>(voice)] + kStops > top) {
      top = score[static_cast<std::size_t>(voice)] + kStops;
      origin = static_cast<short>(voice);
    }
    next[static_cast<std::size_t>(unvoiced)] = top + emission[static_cast<std::size_t>(unvoiced)];
    back[static_cast<std::size_t>(unvoiced)] = origin;
    // The note the best quiet path left, and since when.
    if (origin != unvoiced) {
      quiet_from = origin;
      quiet_windows = 0;
    } else {
      ++quiet_windows;
    }
  }
  // Kept near 0, so that the scores never run out of range.
  const double peak = *std::max_element(next.begin(), next.end());
  int state = 0;
  for (int s = 0; s < states; ++s) {
    score[static_cast<std::size_t>(s)] = next[static_cast<std::size_t>(s)] - peak;
    if (score[static_cast<std::size_t>(s)] == 0) state = s;
  }

  if (windows <= kLag) return 0;
  // Back from the newest window's best state to the one reported.
  for (int k = 0; k < kLag; ++k) {
    const std::size_t at = static_cast<std::size_t>((windows - 1 - k) % (kLag + 1));
    state = from[at][static_cast<std::size_t>(state)];
  }
  if (state == unvoiced) return held = 0;
  const std::vector<Candidate>& then = candidates[static_cast<std::size_t>((windows - 1 - kLag) % (kLag + 1))];
  double nearest = 1.5;
  double frequency = 0;
  for (const Candidate& c : then) {
    const double apart = std::abs(BinOf(c.frequency) - state);
    if (apart < nearest) {
      nearest = apart;
      frequency = c.frequency;
    }
  }
  // A window on the voice's path that YIN misread keeps the pitch before it.
  if (frequency == 0) frequency = held;
  return held = frequency;
}

std::unique_ptr<PitchTracker> PitchTracker::Make(std::string* why) {
  const AubioFunctions* f = LoadAubio();
  if (!f) {
    if (why) *why = aubio_error;
    return nullptr;
  }
  auto analysis = std::make_unique<Analysis>(*f);
  analysis->fft = f->new_aubio_fft(kFftSize);
  analysis->frame = f->new_fvec(kFftSize);
  analysis->head = f->new_fvec(kFftSize);
  analysis->lagged = f->new_fvec(kFftSize);
  analysis->frame_spectrum = f->new_cvec(kFftSize);
  analysis->head_spectrum = f->new_cvec(kFftSize);
  if (!analysis->fft || !analysis->frame || !analysis->head || !analysis->lagged || !analysis->frame_spectrum ||
      !analysis->head_spectrum) {
    if (why) *why = "aubio would not make its FFT";
    return nullptr;
  }
  return std::unique_ptr<PitchTracker>(new PitchTracker(std::move(analysis)));
}

PitchTracker::PitchTracker(std::unique_ptr<Analysis> analysis)
    : analysis_(std::move(analysis)), model_(std::make_unique<Model>()) {}
PitchTracker::~PitchTracker() = default;

void PitchTracker::Reset() {
  std::fill(analysis_->window.begin(), analysis_->window.end(), 0.f);
  filled_ = 0;
  model_->Reset();
}

void PitchTracker::Push(std::span<const float> samples, std::chrono::steady_clock::time_point last_sample,
                        std::vector<PitchReading>& readings) {
  std::vector<float>& window = analysis_->window;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    window[static_cast<std::size_t>(kWindow - kHop) + filled_++] = samples[i];
    if (filled_ < static_cast<std::size_t>(kHop)) continue;
    filled_ = 0;
    analysis_->Candidates(analysis_->heard);
    std::copy(window.begin() + kHop, window.end(), window.begin());
    const auto samples_after = static_cast<long long>(samples.size() - 1 - i) + kLag * kHop;
    PitchReading reading;
    reading.end = last_sample - std::chrono::microseconds(samples_after * 1'000'000LL / kSampleRate);
    reading.frequency = model_->Step(analysis_->heard);
    readings.push_back(reading);
  }
}

}  // namespace virello
