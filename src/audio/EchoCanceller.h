// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "EchoReference.h"

struct SpeexEchoState_;
struct SpeexResamplerState_;

namespace virello {

// Takes the program's own sound (EchoReference) out of what the microphone
// hears, so that a voice singing along on loudspeakers is heard alone, and
// says for every moment whether it can vouch for that. speexdsp's linear echo
// canceller and nothing else: its preprocessor (noise and residual echo
// suppression) is made for speech and removes a voice that sings in unison
// with the piano. It runs at 16 kHz (speexdsp's resampler on both sides) with
// a 200 ms tail and keeps what it has learnt of the room for as long as it
// lives: whoever owns it keeps it across exercises. One thread at a time.
class EchoCanceller {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kRate = 16000;
  static constexpr int kFrame = 160;  // 10 ms
  static constexpr std::chrono::milliseconds kTail{200};
  // The reference is taken this much after the moment the microphone heard:
  // timing that errs by up to this still leaves the echo within the filter.
  static constexpr std::chrono::milliseconds kLead{10};

  // What the canceller can say of the program's sound at a moment.
  enum class Status {
    Learning,    // it has not heard enough of the program's sound to know the room
    Cancelling,  // it removes the echo
    Processed,   // the echo does not go away: the microphone is processed already
  };

  // `capture_rate`: the microphone's; the reference's is EchoReference::kRate.
  explicit EchoCanceller(int capture_rate, EchoReference& reference = EchoReference::Program());
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  // Takes `in`, whose first sample was heard at `heard_at`, and appends what is
  // ready of the cancelled sound to `out` (at the capture rate; it trails the
  // input by Delay()).
  void Process(std::span<const float> in, Clock::time_point heard_at, std::vector<float>& out);
  // How many samples of the capture rate the cancelled sound trails the input.
  int Delay() const;
  // When the input sample was heard whose cancelled sound is the newest that
  // Process handed out: a frame that waited for its reference comes out with
  // a later fragment, so the newest output is not always Delay() before the
  // newest input. The epoch before any came out.
  Clock::time_point NewestOutHeardAt() const;
  // Whether the cancelled sound over [from, to] (times of the input) may still
  // hold the program's sound: it sounded and the canceller cannot vouch for
  // its removal (a doubt shorter than a tenth of a second between moments it
  // vouches for does not count). Only for moments already processed.
  bool Residual(Clock::time_point from, Clock::time_point to) const;
  // Whether the program's sound reached the microphone at some moment of
  // [from, to], as far as the reference tells. Only for moments already processed.
  bool Sounded(Clock::time_point from, Clock::time_point to) const;
  Status State() const { return status_; }

  // What it measured, for the bench and the tests: the echo reduction (dB) on
  // the last frames that held the program's sound, smoothed.
  double EchoReductionDb() const;
  // How late the echo still comes after the reference as placed on the
  // microphone's clock (the room's own delay, when the placing is right): the
  // peak of their cross-correlation over the last kKept, in ms; nullopt while
  // the program was silent. Some 60 million multiplications: for the log and
  // the tests, not for every fragment.
  static constexpr std::chrono::seconds kKept{1};
  std::optional<double> RemainingDelayMs() const;
  // The MIDI note of the program's sound in `at_8k` (40 ms at 8 kHz, its pitch
  // 80-800 Hz), or -1 where it holds no clear pitch.
  static constexpr std::size_t kNoteWindow = 320;
  static int NoteOf(const std::array<double, kNoteWindow>& at_8k);
  // How many 10 ms frames have held the program's sound so far.
  std::int64_t HeardFrames() const { return heard_frames_; }
  // What is left of an echo against the canceller's estimate of it, as measured
  // in the moments without a voice (for the bench).
  double LeakDb() const { return 10.0 * std::log10(std::max(leak_, 1e-9)); }

 private:
  void CancelFrame(const float* mic, std::vector<float>& out);
  Clock::time_point TimeOf16k(std::int64_t sample) const;
  // The microphone's resampler's delay, in 16 kHz samples.
  int DownDelay() const;
  void Judge(double mic, double out, double estimate, double reference, Clock::time_point heard_at);

  EchoReference& reference_;
  const int capture_rate_;
  SpeexEchoState_* echo_ = nullptr;
  SpeexResamplerState_* down_ = nullptr;       // the microphone to 16 kHz
  SpeexResamplerState_* up_ = nullptr;         // the cancelled sound back
  SpeexResamplerState_* reference_down_ = nullptr;

  // The microphone at 16 kHz waiting for a whole frame, and the time of its
  // first sample.
  std::vector<float> pending_;
  std::int64_t taken_ = 0;       // input samples so far
  std::int64_t frames_16k_ = 0;  // 16 kHz samples cancelled so far
  std::int64_t handed_out_ = 0;  // samples of the capture rate handed out so far
  std::int64_t anchor_in_ = 0;
  Clock::time_point anchor_at_{};
  std::array<float, kFrame> cleaned_{};
  // The reference frame read next (EchoReference's count), -1 when none.
  std::int64_t cursor_ = -1;
  std::vector<float> reference_frames_;
  std::vector<float> reference_16k_;
  // The last kKept of both, as the canceller was given them (16 kHz rings).
  std::vector<float> kept_reference_, kept_mic_;
  std::size_t kept_at_ = 0;

  // How loud the reference was over the last frames (a tail's worth).
  std::deque<double> reference_power_;
  // And the canceller's estimate of the echo over the last frames.
  std::deque<double> estimate_power_;
  // Frames that held the program's sound so far.
  std::int64_t heard_frames_ = 0;
  // The lower envelope of residual/estimated echo: what is left of an echo
  // when nobody sings, and of cancelled/raw on loud echo frames.
  double leak_ = 1.0;
  // How loud the room makes the echo of the reference, at the most (the upper
  // envelope of estimate/reference).
  double path_gain_ = 0.0;
  // The same for each note the reference held (a small speaker gives less of
  // the low ones), and the note it holds now.
  std::array<double, 128> note_gain_{};
  int reference_note_ = -1;
  int NoteOfReference() const;
  double reduction_ = 1.0;
  double reduction_smoothed_ = 1.0;
  // How much of the microphone the canceller's estimate of the echo is, smoothed.
  double echo_share_ = 0.0;
  double noise_floor_ = 1e-6;
  Status status_ = Status::Learning;

 public:
  struct Span {
    Clock::time_point from, to;
  };

 private:
  static void Mark(std::deque<Span>& spans, Clock::time_point at);
  static void Unmark(std::deque<Span>& spans, Clock::time_point from);
  // The frames it cannot vouch for, and those that held the program's sound
  // (their times), the last 20 s.
  std::deque<Span> residual_;
  // The doubted frames in a row since the last one vouched for while the
  // program sounded (-1: none was, since it last fell silent), and when the
  // first was heard.
  int doubt_frames_ = -1;
  Clock::time_point doubt_from_{};
  // The note the reference held when a voice was last vouched for, the
  // voice's level under it (the output's upper envelope), and whether the
  // voice has stopped under that note.
  int voice_note_ = -1;
  double voice_power_ = 0;
  bool stopped_ = false;
  std::deque<Span> sounded_;
};

}  // namespace virello
