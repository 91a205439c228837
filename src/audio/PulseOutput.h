// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser's output on the desktop's sound server, through
// libpulse: a stream of its own that outlives the server's restarts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace virello {

// A stereo output on the desktop's sound server (PulseAudio, or PipeWire's
// PulseAudio server), rendered by a thread of its own at real-time priority.
//
// The server may go while the program runs: it crashed, or the user restarted
// it (restarting PipeWire is the usual cure for a Bluetooth headset). Then the
// output closes its stream, its source ends every sounding note, and the output
// tries to reach the server again every half second, never starting one
// itself; once the server is back the stream opens as at the start and the
// sound goes on. Whoever plays through the output never notices. The stream
// names no sink, so the server plays it on its default one and moves it when
// the default changes (headphones plugged in). Each block it writes is also
// handed to EchoReference::Program(), stamped with when it will be heard.
class PulseOutput {
 public:
  // What the output plays. Called on the output's thread only.
  class Source {
   public:
    virtual ~Source() = default;
    // Fills `frames` frames of each side. May wait while nothing sounds (the
    // stream then runs dry and the server plays silence for it); true when it
    // did so, and what it filled is silence.
    virtual bool RenderOrRest(float* left, float* right, int frames) = 0;
    // Ends a wait of RenderOrRest at once: the output stops, or its server went.
    // Any thread, libpulse's among them: it must not wait for the output.
    virtual void Interrupt() = 0;
    // The server went: every sounding note ends.
    virtual void Lost() = 0;
  };

  // How often a lost server is asked for again.
  static constexpr auto kRetryEvery = std::chrono::milliseconds(500);

  // Opens the output and starts it playing `source`: a stream of `periods`
  // periods of `period_frames` frames at `sample_rate`. nullptr, said in the
  // "virello.sound" log, when no server answers.
  static std::unique_ptr<PulseOutput> Open(Source& source, int sample_rate, int period_frames, int periods,
                                           int realtime_priority);
  // Stops the output; waits for no server.
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

 private:
  PulseOutput(Source& source, int sample_rate, int period_frames, int periods);
  void Run(int realtime_priority, std::promise<bool>& opened);
  bool Connect();
  void Play();
  void Disconnect();
  void Publish(const float* left, const float* right);
  bool Write(const float* interleaved, std::size_t frames);
  void Break();
  static void ContextState(pa_context* context, void* data);
  static void StreamState(pa_stream* stream, void* data);
  static void Writable(pa_stream* stream, std::size_t bytes, void* data);

  Source& source_;
  const int sample_rate_;
  const int period_frames_;
  const int periods_;
  std::thread thread_;
  // Set under the loop's lock, read by the output's thread.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> broken_{false};
  // The half-second waits between two tries.
  std::mutex retry_mutex_;
  std::condition_variable retry_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

}  // namespace virello
