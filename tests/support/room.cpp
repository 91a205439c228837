// SPDX-License-Identifier: GPL-3.0-or-later
#include "room.h"

#include "EchoCanceller.h"
#include "SynthEngine.h"
#include "offline_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace virello::testing {

// Makes test sounds sample by sample and measures them: a synthetic voice, piano parts played on a
// synthesiser, and the echo a microphone would pick up from loudspeakers. Both piano functions
// reset the engine they are given and let it fade out before they play, so its earlier state is
// lost. An echo canceller's output is lined up with its input in two steps: FirstOutShift finds
// the offset, and PlaceOnInput applies it. The random parts come from the room's seed.
std::vector<float> ThroughRoom(const std::vector<float>& speakers, const Room& room, double rate) {
  const std::size_t delay = static_cast<std::size_t>(room.delay.count() * rate / 1000.0);
  const double gain = std::pow(10.0, (room.gain_db + room.microphone_db) / 20.0);
  // The impulse response: the direct sound, then decaying noise.
  const std::size_t tail = static_cast<std::size_t>(room.tail.count() * rate / 1000.0);
  std::vector<double> response(tail + 1, 0.0);
  response[0] = 1.0;
  std::mt19937 random(room.seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  double energy = 0;
  for (std::size_t i = 1; i <= tail; ++i) {
    // The envelope falls to exp(-6.9), about 0.001 or -60 dB, at the last tap.
    response[i] = noise(random) * std::exp(-6.9 * static_cast<double>(i) / static_cast<double>(tail));
    energy += response[i] * response[i];
  }
  // Scales the tail so that its summed squares stand at tail_db against the direct sound's 1: -18
  // dB gives about 0.016. With no tail the energy is 0, but then the loop below has no tap to
  // apply the gain to.
  const double tail_gain = std::sqrt(std::pow(10.0, room.tail_db / 10.0) / energy);
  for (std::size_t i = 1; i <= tail; ++i) response[i] *= tail_gain;
  // Only every fourth tap of the tail: a sparse reverberation renders fast
  // and is as hard to cancel.
  std::vector<float> heard(speakers.size(), 0.0f);
  for (std::size_t n = 0; n < speakers.size(); ++n) {
    const double x = speakers[n];
    if (x == 0.0) continue;
    for (std::size_t k = 0; k <= tail && n + delay + k < heard.size(); k += (k == 0 ? 1 : 4)) {
      // The taps used are 0, 1, 5, 9 and so on. Doubling the amplitude of the tail's quadruples
      // their energy, which makes up on average for the three in four left out.
      heard[n + delay + k] += static_cast<float>(gain * x * response[k] * (k == 0 ? 1.0 : 2.0));
    }
  }
  // A small speaker's high-pass (second order, Butterworth).
  const double w = std::tan(std::numbers::pi * room.highpass_hz / rate);
  const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * w + w * w);
  const double b0 = norm, b1 = -2 * norm, b2 = norm;
  const double a1 = 2 * (w * w - 1) * norm, a2 = (1 - std::numbers::sqrt2 * w + w * w) * norm;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (float& s : heard) {
    const double x = s;
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    s = static_cast<float>(y);
  }
  if (room.processed) {
    std::uniform_real_distribution<double> level(0.0, 1.0);
    const std::size_t block = static_cast<std::size_t>(0.02 * rate);
    for (std::size_t at = 0; at < heard.size(); at += block) {
      // Cubing pushes the gain towards zero: a draw of 0.5 gives 0.125, so about half of the
      // blocks are at least 18 dB down.
      const double g = std::pow(level(random), 3.0);
      for (std::size_t i = at; i < std::min(heard.size(), at + block); ++i) heard[i] = static_cast<float>(heard[i] * g);
    }
  }
  return heard;
}

std::vector<float> SungVoice(const std::vector<double>& notes, double start_s, double length_s, double rms,
                             std::size_t total, double rate) {
  std::vector<float> voice(total, 0.0f);
  // Harmonics 1..4 at 1, 0.5, 0.3, 0.2: RMS of the wave before scaling.
  const double wave_rms = std::sqrt((1 + 0.25 + 0.09 + 0.04) / 2.0);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const double f0 = 440.0 * std::pow(2.0, (notes[i] - 69) / 12.0);
    const std::size_t from = static_cast<std::size_t>((start_s + i * length_s) * rate);
    const std::size_t length = static_cast<std::size_t>(length_s * rate);
    double phase = 0;
    for (std::size_t n = 0; n < length && from + n < total; ++n) {
      const double t = n / rate;
      const double f = f0 * std::pow(2.0, 30.0 / 1200.0 * std::sin(2 * std::numbers::pi * 5.5 * t));
      // The phase is summed step by step because the vibrato moves the frequency; computing it as
      // frequency times time would bend the pitch more and more as the note goes on.
      phase += 2 * std::numbers::pi * f / rate;
      // Rises over the first 40 ms and falls over the last 40 ms, inside the note's own length: 20
      // ms in, the factor is 0.5. The requested RMS is thus that of the held part.
      const double fade = std::min({1.0, t / 0.04, (length_s - t) / 0.04});
      const double wave = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(3 * phase) + 0.2 * std::sin(4 * phase);
      voice[from + n] = static_cast<float>(rms / wave_rms * fade * wave);
    }
  }
  return voice;
}

std::vector<float> PianoScale(SynthEngine& synth, double step_s) {
  using namespace std::chrono_literals;
  synth.Reset();
  Render(synth, 500ms);  // what the reset released fades out first
  const int notes[] = {60, 62, 64, 65, 67, 69, 71, 72};
  const auto step = std::chrono::microseconds(static_cast<long long>(step_s * 1e6));
  std::vector<TimedMessage> messages;
  for (int i = 0; i < 8; ++i) {
    const auto note = static_cast<ShortMessage>(notes[i]);
    // The status is in the low byte, then the key, then the velocity: key 60 at velocity 100 packs
    // to 0x643C90.
    messages.push_back({i * step, ShortMessage(0x90 | (note << 8) | (100 << 16))});
    // A note-on with velocity 0 is a note-off in MIDI. It comes 1 ms before the next note starts.
    messages.push_back({(i + 1) * step - 1ms, ShortMessage(0x90 | (note << 8))});
  }
  return RenderSequence(synth, messages, std::chrono::duration_cast<std::chrono::milliseconds>(8 * step) + 500ms);
}

int ProgramKey(double frequency) {
  constexpr int kLowestKey = 55, kHighestKey = 78;
  // The frequency must be above 0 for the logarithm to be finite. The register spans two octaves,
  // so folding by 12 cannot overshoot it: 79 becomes 67, and 54 becomes 66.
  int key = static_cast<int>(std::lround(69 + 12 * std::log2(frequency / 440.0)));
  while (key < kLowestKey) key += 12;
  while (key > kHighestKey) key -= 12;
  return key;
}

std::vector<float> PianoFollowing(SynthEngine& synth, std::span<const Excerpt::Note> notes, std::size_t length) {
  using namespace std::chrono_literals;
  std::vector<TimedMessage> messages;
  for (const Excerpt::Note& note : notes) {
    const auto key = static_cast<ShortMessage>(ProgramKey(note.frequency));
    messages.push_back({std::chrono::microseconds(static_cast<long long>(note.onset * 1e6)), ShortMessage(0x90 | (key << 8) | (100 << 16))});
    messages.push_back({std::chrono::microseconds(static_cast<long long>((note.onset + note.duration) * 1e6)) - 1ms,
                        ShortMessage(0x90 | (key << 8))});
  }
  // Each release was added right after its own note, so overlapping notes leave the list out of
  // time order. Messages at equal times keep the order they were added in.
  std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  synth.Reset();
  Render(synth, 500ms);  // what the reset released fades out first
  std::vector<float> piano = RenderSequence(
      synth, messages, std::chrono::milliseconds(static_cast<long long>(1000.0 * static_cast<double>(length) / synth.SampleRate())));
  // The time asked for is cut to whole milliseconds (1000 samples at 48 kHz ask for 20 ms, not
  // 20.8), so the end is padded or trimmed to the exact length.
  piano.resize(length, 0.0f);
  return piano;
}

std::ptrdiff_t FirstOutShift(const EchoCanceller& canceller, std::chrono::steady_clock::time_point start, double rate) {
  if (canceller.NewestOutHeardAt() == std::chrono::steady_clock::time_point{}) return -canceller.Delay();
  // The 1 steps from the newest sample already out to the next one: if that was heard 0.5 s after
  // start at 48 kHz, the shift is 24001.
  return static_cast<std::ptrdiff_t>(
      std::lround(std::chrono::duration<double>(canceller.NewestOutHeardAt() - start).count() * rate + 1));
}

void PlaceOnInput(std::vector<float>& out, std::ptrdiff_t shift, std::size_t length) {
  if (shift < 0) {
    // Drops the samples that stand before the input's first; the minimum keeps the erase within a
    // shorter sound.
    out.erase(out.begin(), out.begin() + std::min<std::ptrdiff_t>(-shift, static_cast<std::ptrdiff_t>(out.size())));
  } else {
    out.insert(out.begin(), static_cast<std::size_t>(shift), 0.0f);
  }
  out.resize(length, 0.0f);
}

double RmsOf(const std::vector<float>& sound) {
  // Over the part louder than -60 dB of the peak, so that silence between
  // the notes does not lower it.
  float peak = 0;
  for (float s : sound) peak = std::max(peak, std::abs(s));
  double sum = 0;
  std::size_t count = 0;
  const std::size_t block = 480;
  for (std::size_t at = 0; at + block <= sound.size(); at += block) {
    double e = 0;
    for (std::size_t i = at; i < at + block; ++i) e += double(sound[i]) * sound[i];
    // Compares each block's RMS with a thousandth of the peak. The comparison is strict, so pure
    // silence counts no block and the result is 0, as it is for a sound shorter than one block.
    if (std::sqrt(e / block) > peak * 1e-3) {
      sum += e;
      count += block;
    }
  }
  return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

}  // namespace virello::testing
