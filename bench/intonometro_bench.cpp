// SPDX-License-Identifier: GPL-3.0-or-later
// The Intonometro's figures, on a private PulseAudio daemon whose default
// source is the monitor of its null sink: recorded voices of the GM SoundFont
// (rendered offline) are played into the sink with paplay, as a singer sings
// into a microphone. The real main window and the Intonometro's window run in
// this process on the offscreen platform. Prints its figures; asserts nothing.
//
//   intonometro_bench [--onsets N]
//
// - onset to name: a second recorder of the same source (libpulse, 5 ms
//   fragments) stamps each note's onset as the source delivers it; the name is
//   on screen when the Intonometro's note label has painted it; a second
//   microphone beside the window's tells where the time goes (how late the
//   first window that names the note ends, when its reading leaves the tracker);
// - pitch: the median of the live readings of a held note against the same
//   tracker's offline reading of the rendered file, MI2 to DO6, both over the
//   same held part, and readings an octave (or more) off the note, each way;
// - CPU: the process's own time while the window listens, to singing and to
//   silence, the trace drawing the voice;
// - playback with a full-screen trace: the DO major scale played while a voice
//   sings it and the window, full screen, draws and judges it ("Cuffie" on):
//   how far each note's hold and each step from the next are from 1000 ms;
// - start-up: whether aubio is mapped into the process before the window opens.

#include <pulse/simple.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <iterator>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Intonometro.h"
#include "recording_midi.h"
#include "SynthEngine.h"
#include "Unit1.h"
#include "e2e_support.h"
#include "offline_synth.h"
#include "services.h"
#include "silent_dialogs.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace virello;
namespace vt = virello::testing;
using vt::PrivatePulse;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * (values.size() - 1) + 0.5))];
}

// Runs the event loop for a while, as the program's would.
void Run(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

bool AubioMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libaubio") != std::string::npos) return true;
  return false;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Renders `notes` of a GM voice one after the other (`on` each, `off` of
// silence between) into a raw file for paplay; the onsets' times in the file.
std::vector<double> WriteNotes(const std::string& file, int program, const std::vector<int>& notes,
                               std::chrono::milliseconds on, std::chrono::milliseconds off) {
  std::shared_ptr<SynthEngine> synth = SynthEngine::Instance();
  synth->Reset();
  // The reset releases the notes of the file before, which still fade out
  // into this one: the choir's DO5 fading under its MI5 (a major third, 4:5)
  // was read at the two notes' common period (131 Hz) and at MI4 through the
  // first 170 ms of MI5, a chord and no error of a tracker of one voice. The
  // live readings from 300 ms after the first voiced one (DO5's tail) took
  // the end of that in; the offline ones, from 0.5 s, did not.
  Render(*synth, 1000ms);
  std::vector<TimedMessage> messages = {{0us, ShortMessage(0xC0 | (program << 8))}};
  std::vector<double> onsets;
  std::chrono::microseconds at = off;
  for (int note : notes) {
    onsets.push_back(std::chrono::duration<double>(at).count());
    messages.push_back({at, ShortMessage(0x90 | (note << 8) | (100 << 16))});
    messages.push_back({at + on, ShortMessage(0x90 | (note << 8))});
    at += on + off;
  }
  const std::vector<float> sound = RenderSequence(*synth, messages, std::chrono::duration_cast<std::chrono::milliseconds>(at));
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size() * sizeof(float)));
  return onsets;
}

// Stamps the onsets of the default source as a listener with 5 ms fragments
// gets them: a sample louder than the threshold after 200 ms of quiet.
class OnsetRecorder {
 public:
  OnsetRecorder() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 240 * sizeof(float);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "intonometro_bench", PA_STREAM_RECORD, nullptr, "onsets", &spec, nullptr, &attr,
                            &error);
    if (stream_) thread_ = std::thread([this] { Record(); });
  }
  ~OnsetRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
  }
  bool Ok() const { return stream_ != nullptr; }
  std::vector<Clock::time_point> Onsets() {
    std::lock_guard lock(mutex_);
    return onsets_;
  }

 private:
  void Record() {
    std::vector<float> chunk(240);
    std::size_t quiet = 0;
    while (!stop_) {
      if (pa_simple_read(stream_, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0) return;
      const Clock::time_point now = Clock::now();
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (std::abs(chunk[i]) < 0.003f) {
          ++quiet;
          continue;
        }
        if (quiet > 48000 / 5) {
          std::lock_guard lock(mutex_);
          onsets_.push_back(now - std::chrono::microseconds((chunk.size() - i) * 1'000'000 / 48000));
        }
        quiet = 0;
      }
    }
  }
  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Clock::time_point> onsets_;
};

// Stamps each name the note label paints.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QLabel* label) : label_(label) { label->installEventFilter(this); }
  struct Painted {
    Clock::time_point at;
    QString text;
  };
  std::vector<Painted> painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::Paint) {
      if (painted.empty() || painted.back().text != label_->text()) painted.push_back({Clock::now(), label_->text()});
    }
    return false;
  }

 private:
  QLabel* label_;
};

// The live readings of the microphone, as the window would get them.
class Readings final : public MicrophoneListener {
 public:
  void Heard(std::span<const PitchReading> readings) override {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    all_.insert(all_.end(), readings.begin(), readings.end());
    arrived_.insert(arrived_.end(), readings.size(), now);
  }
  void Lost() override { lost = true; }
  void Back() override { lost = false; }
  std::vector<PitchReading> Take() {
    std::lock_guard lock(mutex_);
    arrived_.clear();
    return std::exchange(all_, {});
  }
  // Every reading so far and when it reached the listener.
  std::vector<std::pair<PitchReading, Clock::time_point>> Arrivals() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<PitchReading, Clock::time_point>> out;
    for (std::size_t i = 0; i < all_.size(); ++i) out.emplace_back(all_[i], arrived_[i]);
    return out;
  }
  std::atomic<bool> lost{false};

 private:
  std::mutex mutex_;
  std::vector<PitchReading> all_;
  std::vector<Clock::time_point> arrived_;
};

// The held part of a note's readings: from 300 ms after the first voiced
// reading to 150 ms before the last; its voiced frequencies, how many
// readings it spans, and how many of them are an octave or more off `note`.
struct Held {
  std::vector<double> hz;
  std::size_t readings = 0;
  int wrong_octave = 0;
};
Held HeldPart(const std::vector<PitchReading>& all, int note) {
  Held held;
  const auto first = std::find_if(all.begin(), all.end(), [](const PitchReading& r) { return r.Voiced(); });
  const auto last = std::find_if(all.rbegin(), all.rend(), [](const PitchReading& r) { return r.Voiced(); });
  if (first == all.end()) return held;
  for (const PitchReading& r : all) {
    if (r.end < first->end + 300ms || r.end > last->end - 150ms) continue;
    ++held.readings;
    if (!r.Voiced()) continue;
    held.hz.push_back(r.frequency);
    if (std::abs(1200.0 * std::log2(r.frequency / (440.0 * std::exp2((note - 69) / 12.0)))) > 600) ++held.wrong_octave;
  }
  return held;
}

double MedianCents(const std::vector<double>& hz, int note) {
  std::vector<double> cents;
  for (double f : hz) cents.push_back(1200.0 * std::log2(f / (440.0 * std::exp2((note - 69) / 12.0))));
  return Percentile(cents, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  int onsets = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--onsets" && i + 1 < argc) {
      onsets = std::max(5, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--onsets N]\n", argv[0]);
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  PrivatePulse pulse;
  if (!pulse.Running()) {
    std::fprintf(stderr, "intonometro_bench: %s\n", pulse.Problem().c_str());
    return 1;
  }
  vt::ScopedEnv env(pulse.ClientEnvironment());
  if (!SynthEngine::Instance()) {
    std::fprintf(stderr, "intonometro_bench: no SoundFont\n");
    return 1;
  }
  QApplication app(argc, argv);
  vt::TempDir dir("virello-intonometro-bench");
  RecordingDevices devices;
  bench::SilentDialogs dialogs("intonometro_bench");
  TForm1 form(devices, dialogs, [] {});
  form.show();
  const bool mapped_before = AubioMapped();
  form.Item(QStringLiteral("Intonometro1"))->trigger();
  Intonometro* window = form.IntonometroWindow();
  if (!window || !window->Listening()) {
    std::fprintf(stderr, "intonometro_bench: the Intonometro does not listen\n");
    return 1;
  }
  std::printf("start-up: aubio mapped before the window opened: %s; after: %s\n", mapped_before ? "YES" : "no",
              AubioMapped() ? "yes" : "NO");
  Run(1s);

  // --- Onset to name ---------------------------------------------------------
  {
    OnsetRecorder recorder;
    if (!recorder.Ok()) {
      std::fprintf(stderr, "intonometro_bench: the onset recorder would not open\n");
      return 1;
    }
    PaintWatch watch(window->Nota);
    // A second microphone beside the window's, opened as the window's is,
    // tells where the time goes: how late the window that names the note
    // ends, and when its reading leaves the tracker.
    Readings beside;
    std::unique_ptr<Microphone> beside_microphone = OpenPulseMicrophone(beside);
    const int cycle[] = {57, 60, 64, 67, 52, 62, 69, 55, 65, 71, 48, 59};
    std::vector<int> notes;
    for (int i = 0; i < onsets; ++i) notes.push_back(cycle[i % 12]);
    const std::string file = (dir.Path() / "onsets.raw").string();
    WriteNotes(file, 53, notes, 600ms, 900ms);
    Run(300ms);
    vt::ChildProcess player = vt::PlayIntoSink(pulse, file);
    Run(std::chrono::milliseconds(static_cast<int>(notes.size()) * 1500 + 1500));
    player.Wait(5s);
    const std::vector<Clock::time_point> heard = recorder.Onsets();
    std::vector<double> latencies, window_ends, delivered;
    int missed = 0;
    const std::vector<std::pair<PitchReading, Clock::time_point>> arrivals = beside.Arrivals();
    for (std::size_t i = 0; i < heard.size() && i < notes.size(); ++i) {
      const QString name = QString::fromLatin1(PitchClassName(notes[i]));
      const auto named = std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) {
        return a.first.end > heard[i] - 50ms && a.first.end < heard[i] + 1s && a.first.Voiced() &&
               NearestNoteOf(a.first.frequency).midi % 12 == notes[i] % 12;
      });
      if (named != arrivals.end()) {
        window_ends.push_back(Ms(named->first.end - heard[i]));
        delivered.push_back(Ms(named->second - heard[i]));
      }
      const auto shown = std::find_if(watch.painted.begin(), watch.painted.end(), [&](const PaintWatch::Painted& p) {
        return p.at > heard[i] - 50ms && p.at < heard[i] + 1s && p.text == name;
      });
      if (shown == watch.painted.end()) {
        ++missed;
      } else {
        latencies.push_back(Ms(shown->at - heard[i]));
      }
    }
    std::printf("onset to name on screen (Voice Oohs, %zu onsets heard of %zu played): median %.1f ms, p99 %.1f ms, max %.1f ms, "
                "not shown %d   [target: median <= 60, p99 <= 100]\n",
                heard.size(), notes.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0), missed);
    std::printf("  where it goes (medians from the onset): the first window that names the note ends %.1f ms after "
                "it; its reading leaves the tracker at %.1f ms (%d ms later by the tracker's lag, the rest the "
                "microphone's pieces); on screen at %.1f ms\n",
                Percentile(window_ends, 0.5), Percentile(delivered, 0.5),
                static_cast<int>(PitchTracker::kLag * PitchTracker::kHop * 1000 / PitchTracker::kSampleRate),
                Percentile(latencies, 0.5));
  }

  // --- CPU while listening ------------------------------------------------------
  {
    const std::string file = (dir.Path() / "singing.raw").string();
    WriteNotes(file, 52, {48, 52, 55, 60, 64, 67, 72, 67}, 1000ms, 250ms);
    vt::ChildProcess player = vt::PlayIntoSink(pulse, file);
    Run(200ms);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    Run(8s);
    const double singing = (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count() * 100;
    player.Wait(5s);
    const double cpu1 = CpuSeconds();
    const auto t1 = Clock::now();
    Run(8s);
    const double silence = (CpuSeconds() - cpu1) / std::chrono::duration<double>(Clock::now() - t1).count() * 100;
    std::printf("CPU of the process while listening, the trace drawing: %.1f %% of one core to a choir singing, "
                "%.1f %% to silence   [target: <= 5 %%]\n",
                singing, silence);
  }

  // --- A scale with a full-screen trace ----------------------------------------------
  // The same sung scale with the window closed first: what the machine's load
  // does to the steps by itself.
  auto sung_scale = [&](const char* how) {
    const std::string file = (dir.Path() / "scale.raw").string();
    WriteNotes(file, 52, {48, 50, 52, 53, 55, 57, 59, 60}, 1000ms, 0ms);
    Run(300ms);
    devices.Clear();
    vt::ChildProcess player = vt::PlayIntoSink(pulse, file);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    form.Item(QStringLiteral("DO1"))->trigger();
    const double cpu = (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count() * 100;
    player.Wait(5s);
    std::vector<Clock::time_point> ons, offs;
    for (const RecordingDevices::Event& e : devices.Events()) {
      if (e.kind != RecordingDevices::Kind::Send) continue;
      if (IsNoteOn(e.message)) ons.push_back(e.at);
      if (IsNoteOff(e.message)) offs.push_back(e.at);
    }
    double hold = 0, period = 0;
    for (std::size_t i = 0; i < ons.size() && i < offs.size(); ++i) hold = std::max(hold, std::abs(Ms(offs[i] - ons[i]) - 1000));
    for (std::size_t i = 1; i < ons.size(); ++i) period = std::max(period, std::abs(Ms(ons[i] - ons[i - 1]) - 1000));
    std::printf("DO major scale sung along, %s: %zu notes, hold off 1000 ms by at most %.2f ms, step to step by at "
                "most %.2f ms; CPU %.1f %% of one core   [target: within 2 ms on an idle machine]\n",
                how, ons.size(), hold, period, cpu);
  };
  window->close();
  sung_scale("the Intonometro closed");
  form.Item(QStringLiteral("Intonometro1"))->trigger();
  window->showFullScreen();
  window->Cuffie->setChecked(true);
  Run(300ms);
  const QSize size = window->Traccia->size();
  sung_scale(QStringLiteral("the trace full screen (%1x%2), judged").arg(size.width()).arg(size.height()).toUtf8().constData());
  window->showNormal();
  window->close();

  // --- Pitch against the offline reading ------------------------------------------
  std::printf("%-12s %5s %9s %9s %9s %8s %8s %8s\n", "voice", "note", "offline", "live", "live-off", "voiced", "oct.off", "oct.live");
  std::vector<double> differences;
  int octave_errors = 0, offline_octave_errors = 0;
  for (int program : {53, 52}) {
    for (int note = 40; note <= 84; note += 4) {
      const std::string file = (dir.Path() / ("note" + std::to_string(note) + ".raw")).string();
      WriteNotes(file, program, {note}, 1500ms, 200ms);
      std::ifstream in(file, std::ios::binary);
      const std::vector<char> sound((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<float> samples(sound.size() / sizeof(float));
      std::memcpy(samples.data(), sound.data(), samples.size() * sizeof(float));
      std::vector<PitchReading> offline;
      PitchTracker::Make()->Push(samples, Clock::time_point(std::chrono::microseconds(samples.size() * 1'000'000 / 48000)), offline);
      Readings live;
      std::unique_ptr<Microphone> microphone = OpenPulseMicrophone(live);
      Run(300ms);
      live.Take();
      vt::ChildProcess player = vt::PlayIntoSink(pulse, file);
      player.Wait(5s);
      Run(200ms);
      microphone.reset();
      // Both read over the same part of the note: from 300 ms after the first
      // voiced reading to 150 ms before the last.
      const Held offline_held = HeldPart(offline, note);
      const Held live_held = HeldPart(live.Take(), note);
      const double off = MedianCents(offline_held.hz, note);
      const double on = MedianCents(live_held.hz, note);
      differences.push_back(std::abs(on - off));
      octave_errors += live_held.wrong_octave;
      offline_octave_errors += offline_held.wrong_octave;
      std::printf("%-12s %5d %+8.1fc %+8.1fc %+8.1fc %4zu/%-4zu %8d %8d\n", program == 53 ? "Voice Oohs" : "Choir Aahs", note,
                  off, on, on - off, live_held.hz.size(), live_held.readings, offline_held.wrong_octave, live_held.wrong_octave);
    }
  }
  std::printf("pitch, live against offline: median |difference| %.2f cent, max %.2f cent   [target: median <= 3]\n",
              Percentile(differences, 0.5), Percentile(differences, 1.0));
  std::printf("readings an octave or more off the note: %d live, %d offline   [target: none]\n", octave_errors,
              offline_octave_errors);
  return 0;
}
