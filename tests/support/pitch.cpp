// SPDX-License-Identifier: GPL-3.0-or-later
#include "pitch.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

namespace virello::testing {
namespace {

// A partial weaker than this, relative to the loudest one, is taken for noise.
constexpr double kAudible = 0.05;
// The highest harmonic number that may be the loudest partial.
constexpr int kHighestHarmonic = 8;

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};

// FFTW's planner is not thread-safe.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// The magnitude spectrum of the Hann-windowed samples, zero-padded to at least
// four times their length so that peaks are well sampled.
std::vector<double> MagnitudeSpectrum(std::span<const float> samples, std::size_t fft_size) {
  const std::size_t n = samples.size();
  double mean = 0;
  for (float s : samples) mean += s;
  mean /= static_cast<double>(n);

  std::unique_ptr<double, FftwFree> in(fftw_alloc_real(fft_size));
  std::unique_ptr<fftw_complex, FftwFree> out(fftw_alloc_complex(fft_size / 2 + 1));
  for (std::size_t i = 0; i < fft_size; ++i) {
    if (i < n) {
      const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
      in.get()[i] = (samples[i] - mean) * window;
    } else {
      in.get()[i] = 0;
    }
  }
  fftw_plan plan;
  {
    std::lock_guard lock(PlannerMutex());
    plan = fftw_plan_dft_r2c_1d(static_cast<int>(fft_size), in.get(), out.get(), FFTW_ESTIMATE);
  }
  fftw_execute(plan);
  {
    std::lock_guard lock(PlannerMutex());
    fftw_destroy_plan(plan);
  }
  std::vector<double> magnitude(fft_size / 2 + 1);
  for (std::size_t k = 0; k < magnitude.size(); ++k) magnitude[k] = std::hypot(out.get()[k][0], out.get()[k][1]);
  return magnitude;
}

// The peak's position in bins, between bins, from a parabola through the
// logarithms of the three magnitudes around it (exact for a Gaussian peak,
// within a hundredth of a bin for a Hann window).
double InterpolatedPeak(const std::vector<double>& magnitude, std::size_t k) {
  if (k == 0 || k + 1 >= magnitude.size()) return static_cast<double>(k);
  const double a = std::log(magnitude[k - 1] + 1e-300);
  const double b = std::log(magnitude[k] + 1e-300);
  const double c = std::log(magnitude[k + 1] + 1e-300);
  const double denominator = a - 2 * b + c;
  if (denominator >= 0) return static_cast<double>(k);
  return static_cast<double>(k) + 0.5 * (a - c) / denominator;
}

// The loudest bin within [first, last], or magnitude.size() when the range is empty.
std::size_t LoudestBin(const std::vector<double>& magnitude, std::size_t first, std::size_t last) {
  last = std::min(last, magnitude.size() - 2);
  if (first < 1) first = 1;
  if (first > last) return magnitude.size();
  return static_cast<std::size_t>(std::max_element(magnitude.begin() + static_cast<std::ptrdiff_t>(first),
                                                   magnitude.begin() + static_cast<std::ptrdiff_t>(last) + 1) -
                                  magnitude.begin());
}

}  // namespace

double NoteFrequency(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

double CentsFrom(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

double Rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::span<const float> Stretch(std::span<const float> samples, double sample_rate, double from, double to) {
  const auto index = [&](double seconds) {
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(0.0, seconds * sample_rate)), 0, samples.size());
  };
  const std::size_t first = index(from);
  const std::size_t last = std::max(first, index(to));
  return samples.subspan(first, last - first);
}

double FundamentalFrequency(std::span<const float> samples, double sample_rate, double lowest, double highest) {
  if (samples.size() < 256 || Rms(samples) < 1e-6) return 0;
  std::size_t fft_size = 1;
  while (fft_size < 4 * samples.size()) fft_size <<= 1;
  const std::vector<double> magnitude = MagnitudeSpectrum(samples, fft_size);
  const double bin_hz = sample_rate / static_cast<double>(fft_size);

  const auto bin_of = [&](double hz) { return static_cast<std::size_t>(std::max(0.0, hz / bin_hz)); };
  const std::size_t loudest = LoudestBin(magnitude, bin_of(lowest), bin_of(highest * kHighestHarmonic) + 1);
  if (loudest >= magnitude.size()) return 0;
  const double loudest_hz = InterpolatedPeak(magnitude, loudest) * bin_hz;
  const double floor = kAudible * magnitude[loudest];

  // Whether a partial of its own stands near `hz`: a peak within half a
  // semitone (never less than two bins) that rises above the noise. Half a
  // semitone, because the loudest partial of an ensemble (strings, choir)
  // wanders with its vibrato and the voices' detuning.
  const auto partial_at = [&](double hz) -> std::optional<double> {
    const double reach = std::max(2.0 * bin_hz, hz * 0.03);
    const std::size_t k = LoudestBin(magnitude, bin_of(hz - reach), bin_of(hz + reach) + 1);
    if (k >= magnitude.size() || magnitude[k] < floor) return std::nullopt;
    if (magnitude[k] < magnitude[k - 1] || magnitude[k] < magnitude[k + 1]) return std::nullopt;  // another peak's flank
    return InterpolatedPeak(magnitude, k) * bin_hz;
  };

  // From the deepest subharmonic up: the first that sounds, with at least half
  // of its harmonics below the loudest partial, is the fundamental. (The
  // harmonics keep a thump or a hiss that happens to lie below the note from
  // passing for its fundamental.)
  for (int divisor = kHighestHarmonic; divisor >= 1; --divisor) {
    const double candidate = loudest_hz / divisor;
    if (candidate < lowest || candidate > highest) continue;
    const std::optional<double> fundamental = partial_at(candidate);
    if (!fundamental) continue;
    int harmonics = 0;
    for (int k = 2; k < divisor; ++k) harmonics += partial_at(candidate * k).has_value();
    if (2 * harmonics < divisor - 2) continue;
    return *fundamental;
  }
  return 0;
}

}  // namespace virello::testing
