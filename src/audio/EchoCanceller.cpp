// SPDX-License-Identifier: GPL-3.0-or-later
#include "EchoCanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <numeric>
#include <cmath>
#include <cstdlib>

namespace virello {
namespace {

using namespace std::chrono_literals;

constexpr int kQuality = 5;  // speexdsp's default for desktop sound
// How long a frame of the microphone may wait for its reference, in frames.
constexpr std::size_t kHoldFrames = 6;
// How far past a frame the reference's resampler reads.
constexpr auto kResamplerReach = 3ms;
constexpr float kScale = 32767.0f;
// A reference this quiet (mean power per sample, full scale 1) is no sound of
// the program's: below -70 dBFS.
constexpr double kQuiet = 1e-7;
// The frames over which a sound of the program still reaches the microphone:
// the filter's tail and the lead.
constexpr std::size_t kReach = (EchoCanceller::kTail + EchoCanceller::kLead) / 10ms;
// How many frames of the program's sound it needs before it can know the
// room, and before it may decide that the echo will not go away.
constexpr std::int64_t kLearnt = 800;
constexpr std::int64_t kGivesUp = 1200;
// The echo is "barely reduced" below 1 dB, and reduced again below 6 dB. A
// singer singing along through one scale after another leaves about as much
// in the output as the microphone heard (up to 0.8 of it was measured: the
// voice is in both), so 3 dB, as it was, took the canceller off cancelling
// in the middle of the singing; a processed microphone leaves as much or
// more (the estimate of an echo that is no linear image of the reference
// only adds to what the microphone heard).
constexpr double kProcessedAbove = 0.8;
constexpr double kCancellingBelow = 0.25;
// The frames of the reference whose echo the microphone hears now (70 ms).
constexpr std::size_t kRecent = 7;
// The frames over which the room's gain is measured (140 ms). On a recording
// of a man singing along, a frame against 70 ms of the reference left three
// notes in four "—"; this, 15 %.
constexpr std::size_t kGainFrames = 14;
constexpr double kPathShare = 0.3;
// The room is measured note by note: a small speaker gives less of the low
// notes, and measured by the loudest, DO, RE and SOL of the bench's rooms took
// most of the "—" (87 of 105 steps) as notes not learnt yet. Never under half
// the loudest note's: below that a microphone the desktop processes (its gain
// jumping every 20 ms) let the piano alone through as a singer.
constexpr double kLeastNoteGain = 0.5;
// It knows the room once it has taken an echo 10 dB down at some moment: an
// estimate of the echo that is still far too small would vouch for anything.
constexpr double kLearntBelow = 0.1;
// What the canceller finds of the program's sound in the microphone, at the
// least, where there is an echo to speak of: -15 dB.
constexpr double kSomeEcho = 0.03;
// And a canceller whose estimate is most of what the microphone hears knows
// the room: it is a voice on top of the echo that leaves so much, not a
// microphone processed (those measured left 0.4-0.5, a singer along
// 0.45-0.85).
constexpr double kMostEcho = 0.6;
// A voice 8.5 dB above what is left of the echo is the voice's pitch. With
// the reference as it is (speexdsp learning little of a voice in unison),
// 10 dB left more steps without a verdict and no fewer wrong ones; 7 dB gave
// false "intonato" on 1.3 % of the steps in one of three runs of the bench.
constexpr double kVoiceOverResidual = 6.0;
// A doubt this short, between moments it vouches for while the program
// sounds, is no doubt: the voice was heard before and after it, and a step
// judged on what is left between such doubts agreed less with the voice
// alone than one judged on all of it (the doubt comes and goes from frame to
// frame, and what is kept between is a biased share of the vibrato).
constexpr auto kBridged = 100ms;
// Once vouched for, 4.8 dB is enough to go on: judged frame by frame at 8.5
// dB, the doubts that came and went inside a note held back more of the
// vibrato from one side than the other (6 seeds of the bench: 81 % agreement,
// 11.7 % "—"; now 86 % and 6.8 %; false "intonato" 0.74 -> 0.95 %, all of
// it on steps within 3 cents of a border).
constexpr double kVoiceStillOverResidual = 2.0;
// But a voice that stops while the program's note goes on leaves a residual
// that may stand that far above the estimate of it: in unison, the part of
// the voice speexdsp took for echo goes on as the piano's. Vouched for on
// that alone, the piano after a singer who stopped half way through a note
// was kept as nine in ten of the step's readings. A fall of 8 dB under the
// voice's level (its upper envelope, falling 0.5 dB a frame) is a voice that
// stopped; it is back at 5 dB under it. At 6 dB the dips of a voice in unison
// (where its vibrato crosses the piano's pitch) were taken for stops: 84-85 %.
constexpr double kStopped = 0.15;
constexpr double kResumed = 0.3;
constexpr double kVoiceDown = 0.1;
// The lower envelopes: down at once, up slowly (some three seconds), so that
// a moment without a voice shows what is left of the echo, and a room that
// changes is followed.
constexpr double kEnvelopeDown = 0.3;
constexpr double kEnvelopeUp = 0.003;

// What is left of the echo rises slower still (half a minute): a singer who
// sings through a whole exercise leaves no moment to measure it, and the
// room does not change that fast.
constexpr double kLeakUp = 0.0003;
// And it goes down slowly too: the notes the canceller has learnt best are not
// the measure of those it has heard least.
constexpr double kLeakDown = 0.3;
// Nor is it ever taken below -20 dB: after a dozen scales sung along, what was
// left of the best learnt notes (-40 dB) made the residual of a note learnt
// less well pass for a voice, and the piano alone got verdicts on its SI.
constexpr double kLeastLeak = 0.01;

// The upper envelope: up at once, down slowly.
void FollowHigh(double& envelope, double value) {
  envelope += (value > envelope ? kEnvelopeDown : kLeakUp) * (value - envelope);
}

void FollowLow(double& envelope, double value, double up = kEnvelopeUp, double down = kEnvelopeDown) {
  envelope += (value < envelope ? down : up) * (value - envelope);
}

std::int16_t ToPcm(float sample) {
  return static_cast<std::int16_t>(std::lround(std::clamp(sample * kScale, -32768.0f, 32767.0f)));
}

}  // namespace

EchoCanceller::EchoCanceller(int capture_rate, EchoReference& reference)
    : reference_(reference), capture_rate_(capture_rate) {
  echo_ = speex_echo_state_init(kFrame, kRate * static_cast<int>(kTail.count()) / 1000);
  int rate = kRate;
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  int error = 0;
  down_ = speex_resampler_init(1, static_cast<spx_uint32_t>(capture_rate), kRate, kQuality, &error);
  up_ = speex_resampler_init(1, kRate, static_cast<spx_uint32_t>(capture_rate), kQuality, &error);
  reference_down_ = speex_resampler_init(1, EchoReference::kRate, kRate, kQuality, &error);
  // The microphone's resampler keeps its delay (its output starts with it in
  // zeros, Delay() counts it): skipped, its lookahead held back the last
  // frame of every fragment until the next one came, a whole fragment late
  // (20 ms on a sung onset), where this costs 2.5 ms.
  pending_.reserve(4 * kFrame);
  kept_reference_.assign(static_cast<std::size_t>(kRate * kKept.count()), 0.0f);
  kept_mic_.assign(kept_reference_.size(), 0.0f);
  reference_16k_.reserve(4 * kFrame);
}

EchoCanceller::~EchoCanceller() {
  speex_resampler_destroy(reference_down_);
  speex_resampler_destroy(up_);
  speex_resampler_destroy(down_);
  speex_echo_state_destroy(echo_);
}

int EchoCanceller::Delay() const {
  return speex_resampler_get_output_latency(up_) + DownDelay() * capture_rate_ / kRate;
}

EchoCanceller::Clock::time_point EchoCanceller::NewestOutHeardAt() const {
  if (handed_out_ == 0) return {};
  // Output sample m is input sample m - Delay(), on the input's timeline.
  const double input = static_cast<double>(handed_out_ - 1 - Delay() - anchor_in_);
  return anchor_at_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(input / capture_rate_));
}

int EchoCanceller::DownDelay() const { return speex_resampler_get_output_latency(down_); }

void EchoCanceller::Process(std::span<const float> in, Clock::time_point heard_at, std::vector<float>& out) {
  // The microphone's timeline: input sample n was heard at
  // heard_at + (n - taken_) / capture_rate; the 16 kHz sample j stands for
  // input sample (j - DownDelay()) * capture_rate / 16 kHz; the two
  // resamplers' delays make Delay().
  anchor_in_ = taken_;
  anchor_at_ = heard_at;
  taken_ += static_cast<std::int64_t>(in.size());
  std::size_t done = 0;
  while (done < in.size()) {
    spx_uint32_t in_length = static_cast<spx_uint32_t>(in.size() - done);
    const std::size_t have = pending_.size();
    spx_uint32_t out_length = static_cast<spx_uint32_t>(in_length * kRate / capture_rate_ + 2);
    pending_.resize(have + out_length);
    speex_resampler_process_float(down_, 0, in.data() + done, &in_length, pending_.data() + have, &out_length);
    pending_.resize(have + out_length);
    done += in_length;
    if (in_length == 0 && out_length == 0) break;
    std::size_t used = 0;
    while (pending_.size() - used >= static_cast<std::size_t>(kFrame)) {
      // The microphone may be ahead of the reference (a server that reports
      // a short output latency): the frame waits for the program's sound it
      // needs, a few fragments at most.
      const Clock::time_point at = TimeOf16k(frames_16k_);
      const bool behind = pending_.size() - used < kHoldFrames * kFrame && reference_.NewestHeard() > at - 200ms &&
                          reference_.FrameAt(at + kLead + 10ms + kResamplerReach) < 0;
      if (behind) break;
      CancelFrame(pending_.data() + used, out);
      used += kFrame;
      frames_16k_ += kFrame;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

EchoCanceller::Clock::time_point EchoCanceller::TimeOf16k(std::int64_t sample) const {
  const double input =
      static_cast<double>(sample - DownDelay()) * capture_rate_ / kRate - static_cast<double>(anchor_in_);
  return anchor_at_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(input / capture_rate_));
}

void EchoCanceller::CancelFrame(const float* mic, std::vector<float>& out) {
  const Clock::time_point heard_at = TimeOf16k(frames_16k_);
  // The reference heard kLead later than the microphone's frame: the echo of
  // the program's sound comes after it, within the tail.
  constexpr std::int64_t kStep = EchoReference::kRate / 100;
  const std::int64_t target = reference_.FrameAt(heard_at + kLead);
  // The resampler reads this far ahead of what it gives out.
  const std::int64_t ahead = speex_resampler_get_input_latency(reference_down_);
  std::int64_t step = kStep;
  if (target < 0) {
    cursor_ = -1;
  } else if (cursor_ < 0 || std::llabs(cursor_ - ahead - target) > kStep) {
    // A new run of the program's sound (or the clocks jumped): the resampler
    // starts afresh on it, its first output on the target.
    speex_resampler_reset_mem(reference_down_);
    speex_resampler_skip_zeros(reference_down_);
    reference_16k_.clear();
    cursor_ = target;
    step += ahead;
  } else {
    // The two clocks drift apart, and the stamps follow the server's latency
    // slowly: a few frames more or less now and then.
    step += std::clamp<std::int64_t>((target - (cursor_ - ahead)) / 4, -kStep / 40, kStep / 40);
  }
  reference_frames_.assign(static_cast<std::size_t>(step), 0.0f);
  if (cursor_ >= 0) {
    reference_.Read(cursor_, reference_frames_);
    cursor_ += step;
  }
  {
    const std::size_t have = reference_16k_.size();
    spx_uint32_t in_length = static_cast<spx_uint32_t>(step);
    spx_uint32_t out_length = kFrame + 4;
    reference_16k_.resize(have + out_length);
    speex_resampler_process_float(reference_down_, 0, reference_frames_.data(), &in_length,
                                  reference_16k_.data() + have, &out_length);
    reference_16k_.resize(have + out_length);
  }
  // Short only when the clocks drift: silence after.
  if (reference_16k_.size() < static_cast<std::size_t>(kFrame)) reference_16k_.resize(kFrame, 0.0f);

  // The reference goes to speexdsp as the loudspeakers get it (the
  // synthesiser's limiter keeps it under full scale). Raised, speexdsp
  // adapts faster, and the faster it adapts the more of a voice singing
  // along it learns as echo, pulling it towards the piano.
  std::int16_t near[kFrame], far[kFrame], cancelled[kFrame];
  double mic_power = 0, reference_power = 0, out_power = 0, estimate_power = 0;
  for (int i = 0; i < kFrame; ++i) {
    near[i] = ToPcm(mic[i]);
    far[i] = ToPcm(reference_16k_[static_cast<std::size_t>(i)]);
    kept_mic_[kept_at_] = mic[i];
    kept_reference_[kept_at_] = reference_16k_[static_cast<std::size_t>(i)];
    kept_at_ = (kept_at_ + 1) % kept_mic_.size();
  }
  // Whatever the resampler gave beyond a frame waits for the next one; more
  // than that means the clocks jumped: dropped.
  reference_16k_.erase(reference_16k_.begin(), reference_16k_.begin() + kFrame);
  if (reference_16k_.size() > static_cast<std::size_t>(kFrame)) reference_16k_.clear();
  speex_echo_cancellation(echo_, near, far, cancelled);
  reference_note_ = NoteOfReference();
  for (int i = 0; i < kFrame; ++i) {
    const double m = near[i] / kScale, r = far[i] / kScale, o = cancelled[i] / kScale;
    mic_power += m * m;
    reference_power += r * r;
    out_power += o * o;
    estimate_power += (m - o) * (m - o);
    cleaned_[static_cast<std::size_t>(i)] = static_cast<float>(o);
  }
  Judge(mic_power / kFrame, out_power / kFrame, estimate_power / kFrame, reference_power / kFrame, heard_at);

  const std::size_t have = out.size();
  spx_uint32_t in_length = kFrame;
  spx_uint32_t out_length = static_cast<spx_uint32_t>(kFrame * capture_rate_ / kRate + 4);
  out.resize(have + out_length);
  speex_resampler_process_float(up_, 0, cleaned_.data(), &in_length, out.data() + have, &out_length);
  out.resize(have + out_length);
  handed_out_ += out_length;
}

void EchoCanceller::Judge(double mic, double out, double estimate, double reference, Clock::time_point heard_at) {
  reference_power_.push_back(reference);
  if (reference_power_.size() > kReach) reference_power_.pop_front();
  const bool sounding = *std::max_element(reference_power_.begin(), reference_power_.end()) > kQuiet;
  FollowLow(noise_floor_, std::max(mic, 1e-12), kLeakUp);
  bool vouched = !sounding;
  if (sounding) {
    ++heard_frames_;
    if (estimate > 4 * noise_floor_) FollowLow(leak_, std::min(out / estimate, 4.0), kLeakUp, kLeakDown);
    if (mic > 10 * noise_floor_ && reference > kQuiet) {
      const double reduction = out / mic;
      FollowLow(reduction_, reduction);
      reduction_smoothed_ += 0.05 * (reduction - reduction_smoothed_);
      echo_share_ += 0.05 * (std::min(estimate / mic, 1.0) - echo_share_);
    }
    // An echo that does not go away, where there is one: a microphone that
    // does not hear the loudspeakers at all (headphones, or a desktop that
    // took the echo away itself) leaves nothing to cancel, and nothing to doubt.
    if (heard_frames_ >= kGivesUp && reduction_smoothed_ > kProcessedAbove && echo_share_ > kSomeEcho &&
        echo_share_ < kMostEcho) {
      status_ = Status::Processed;
    } else if (heard_frames_ >= kLearnt && reduction_ < kLearntBelow &&
               (status_ == Status::Learning || reduction_smoothed_ < kCancellingBelow)) {
      status_ = Status::Cancelling;
    }
    // What is left of the echo: what the leak makes of the estimate, or, for
    // a note the canceller has not learnt yet (its estimate still far below
    // the echo the room makes of the reference), what the estimate lacks.
    const double recent = std::accumulate(reference_power_.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(reference_power_.size(), kRecent)),
                                          reference_power_.end(), 0.0) / static_cast<double>(std::min<std::size_t>(reference_power_.size(), kRecent));
    double* note_gain = reference_note_ >= 0 ? &note_gain_[static_cast<std::size_t>(reference_note_)] : nullptr;
    // The room's gain, from the estimate and the reference over the same
    // kGainFrames: a frame's estimate against the last 70 ms of the
    // reference took the ratio of a note's decay (the estimate carries the
    // room's tail while the reference falls) for the room's, and a real
    // singer's short notes then seemed to lack most of their echo.
    estimate_power_.push_back(estimate);
    if (estimate_power_.size() > kGainFrames) estimate_power_.pop_front();
    const std::size_t over = std::min(estimate_power_.size(), reference_power_.size());
    const double estimate_over =
        std::accumulate(estimate_power_.end() - static_cast<std::ptrdiff_t>(over), estimate_power_.end(), 0.0) / static_cast<double>(over);
    const double reference_over =
        std::accumulate(reference_power_.end() - static_cast<std::ptrdiff_t>(over), reference_power_.end(), 0.0) / static_cast<double>(over);
    if (reference_over > 100 * kQuiet && estimate > 4 * noise_floor_) {
      FollowHigh(path_gain_, estimate_over / reference_over);
      if (note_gain) FollowHigh(*note_gain, estimate_over / reference_over);
    }
    // The room's gain for the note the reference holds, once the canceller
    // has heard that note; never under half of its gain for the loudest.
    const double gain = note_gain && *note_gain > 0 ? std::max(*note_gain, kLeastNoteGain * path_gain_) : path_gain_;
    const double residual = std::max(std::max(leak_, kLeastLeak) * estimate, kPathShare * gain * recent - estimate);
    // A voice it vouches for stays vouched for while it is a little less
    // clear than it had to be to begin with.
    const double needed = doubt_frames_ == 0 ? kVoiceStillOverResidual : kVoiceOverResidual;
    vouched = status_ == Status::Cancelling && out - residual >= needed * residual;
    if (reference_note_ >= 0 && reference_note_ != voice_note_) {
      voice_note_ = reference_note_;
      voice_power_ = 0;
      stopped_ = false;
    }
    // A voice that stops under a note of the program that goes on: what is
    // left then is the piano, whatever the estimate of its residual says,
    // until the voice comes back near the level it had.
    if (vouched) {
      if (voice_power_ > 0 && out < kStopped * voice_power_) {
        stopped_ = true;
      } else if (!stopped_ || out >= kResumed * voice_power_) {
        stopped_ = false;
        voice_power_ = std::max(out, voice_power_ * (1 - kVoiceDown));
      }
      if (stopped_) vouched = false;
    }
  }
  if (!vouched) Mark(residual_, heard_at);
  // A doubt over within kBridged, between frames it vouched for while the
  // program sounded, is taken back (counted in frames: the capture's clock
  // moves by steps, and times of frames in a row need not touch). One at a
  // note's start after a rest, where the echo is loudest and least learnt, or
  // one still going, stays.
  if (!sounding) {
    doubt_frames_ = -1;
  } else if (!vouched) {
    if (doubt_frames_ == 0) doubt_from_ = heard_at;
    if (doubt_frames_ >= 0) ++doubt_frames_;
  } else {
    if (doubt_frames_ > 0 && doubt_frames_ * 10ms < kBridged) Unmark(residual_, doubt_from_);
    doubt_frames_ = 0;
  }
  if (sounding) Mark(sounded_, heard_at);
}

// Takes what `spans` hold from `from` on out of them.
void EchoCanceller::Unmark(std::deque<Span>& spans, Clock::time_point from) {
  while (!spans.empty() && spans.back().from >= from) spans.pop_back();
  if (!spans.empty() && spans.back().to > from) spans.back().to = from;
}

// Adds the frame heard at `at` to `spans`, and forgets what is older than
// anybody asks about.
void EchoCanceller::Mark(std::deque<Span>& spans, Clock::time_point at) {
  const Clock::time_point to = at + 10ms;
  if (!spans.empty() && spans.back().to >= at) {
    spans.back().to = to;
  } else {
    spans.push_back({at, to});
  }
  while (!spans.empty() && spans.front().to < at - 20s) spans.pop_front();
}

namespace {
bool Overlaps(const std::deque<EchoCanceller::Span>& spans, EchoCanceller::Clock::time_point from,
              EchoCanceller::Clock::time_point to) {
  return std::any_of(spans.begin(), spans.end(), [&](const auto& span) { return span.from < to && span.to > from; });
}
}  // namespace

bool EchoCanceller::Residual(Clock::time_point from, Clock::time_point to) const { return Overlaps(residual_, from, to); }

bool EchoCanceller::Sounded(Clock::time_point from, Clock::time_point to) const { return Overlaps(sounded_, from, to); }

std::optional<double> EchoCanceller::RemainingDelayMs() const {
  const std::size_t n = kept_mic_.size();
  const std::size_t lags = static_cast<std::size_t>(kRate * (kTail + kLead).count() / 1000);
  double reference_energy = 0;
  for (float r : kept_reference_) reference_energy += double(r) * r;
  if (reference_energy / static_cast<double>(n) < kQuiet) return std::nullopt;
  // Oldest first (sample i of the ring is kept_at_ + i), and whitened by a
  // second difference: a piano's notes are periodic, and correlated as they
  // are their peaks repeat every period.
  std::vector<float> reference(n, 0.0f), mic(n, 0.0f);
  for (std::size_t i = 2; i < n; ++i) {
    const auto at = [&](const std::vector<float>& ring, std::size_t k) { return ring[(kept_at_ + k) % n]; };
    reference[i] = at(kept_reference_, i) - 2 * at(kept_reference_, i - 1) + at(kept_reference_, i - 2);
    mic[i] = at(kept_mic_, i) - 2 * at(kept_mic_, i - 1) + at(kept_mic_, i - 2);
  }
  double best = 0;
  std::size_t best_lag = 0;
  for (std::size_t lag = 0; lag < lags; ++lag) {
    double sum = 0;
    for (std::size_t i = lag; i < n; ++i) sum += double(mic[i]) * reference[i - lag];
    if (std::abs(sum) > best) {
      best = std::abs(sum);
      best_lag = lag;
    }
  }
  return 1000.0 * static_cast<double>(best_lag) / kRate - static_cast<double>(kLead.count());
}

// The note the reference holds over its last 40 ms, as a MIDI note (-1 where
// it holds no clear pitch): the strongest normalised autocorrelation over
// periods of 80 to 800 Hz, at 8 kHz (pairs of samples averaged) and refined
// between lags, which tells the notes of a scale apart for a fraction of the
// cost.
int EchoCanceller::NoteOfReference() const {
  const std::size_t n = kept_reference_.size();
  std::array<double, kNoteWindow> x{};
  for (std::size_t i = 0; i < kNoteWindow; ++i) {
    const std::size_t back = 2 * (kNoteWindow - i);
    x[i] = 0.5 * (double(kept_reference_[(kept_at_ + n - back) % n]) + kept_reference_[(kept_at_ + n - back + 1) % n]);
  }
  return NoteOf(x);
}

int EchoCanceller::NoteOf(const std::array<double, kNoteWindow>& x) {
  constexpr int kDecimated = kRate / 2;
  constexpr std::size_t kWindow = kNoteWindow, kShortest = kDecimated / 800, kLongest = kDecimated / 80;
  constexpr double kNearBest = 0.9;
  std::array<double, kWindow + 1> squares{};  // running sums of x²
  for (std::size_t i = 0; i < kWindow; ++i) squares[i + 1] = squares[i] + x[i] * x[i];
  if (squares[kWindow] / kWindow < 100 * kQuiet) return -1;
  std::array<double, kLongest + 2> r{};
  for (std::size_t lag = kShortest - 1; lag <= kLongest + 1; ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i + lag < kWindow; ++i) sum += x[i] * x[i + lag];
    const double energies = squares[kWindow - lag] + (squares[kWindow] - squares[lag]);
    r[lag] = 2 * sum / (energies + 1e-30);
  }
  std::size_t best = kShortest;
  for (std::size_t lag = kShortest; lag <= kLongest; ++lag) {
    if (r[lag] > r[best]) best = lag;
  }
  if (r[best] < 0.6) return -1;
  // A period twice or three times the note's fits about as well, and a
  // piano's inharmonic partials make it fit better now and then: its SOL4
  // was taken for DO3. The shortest lag that fits nearly as well is the note.
  // Heights are compared at the peaks between the lags (a high note's
  // period falls between two lags, which both fit less than its octave).
  const auto peak = [&](std::size_t lag) {
    const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
    const double shift = std::clamp(0.5 * (a - c) / (a - 2 * b + c + 1e-30), -0.5, 0.5);
    return std::pair{static_cast<double>(lag) + shift, b - 0.25 * (a - c) * shift};
  };
  const double best_height = peak(best).second;
  for (std::size_t lag = kShortest; lag < best; ++lag) {
    if (r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1] && peak(lag).second >= kNearBest * best_height) {
      best = lag;
      break;
    }
  }
  const double period = peak(best).first;
  const int note = static_cast<int>(std::lround(69 + 12 * std::log2(kDecimated / period / 440.0)));
  return std::clamp(note, 0, 127);
}

double EchoCanceller::EchoReductionDb() const { return -10.0 * std::log10(std::max(reduction_smoothed_, 1e-6)); }

}  // namespace virello
