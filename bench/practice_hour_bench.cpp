// SPDX-License-Identifier: GPL-3.0-or-later
// An hour of practice: the program's main window, built as main() builds it
// (the system's devices, the built-in synthesiser on the desktop's sound
// server), on a private X server and a private sound server, run for a long
// time the way a diligent user runs it:
//   - note drills at the fastest speed (a note every 1.5 s), recognise and
//     sing drills in turn, running nearly all the time;
//   - every 4 minutes the drill stops for a scale (DO major, eight notes);
//   - every 3 minutes the Intonometro is opened for 20 s, listening to the
//     server's default source, and closed;
//   (both first within the first minute);
//   - a key of the computer keyboard every 7 s, during drills too.
// Each minute it prints the resident memory (VmRSS) and the CPU time taken;
// at the end the deviation of the drill ticks from their grid (each note-on
// of a tick against the first tick of its run plus whole periods, taken where
// the message leaves the MIDI port) for the first and the last ten minutes,
// and whether any note still sounds on the sink once everything has stopped.
// Prints its figures; asserts nothing.
//
//   practice_hour_bench [--minutes N] [--pipewire] [--load]     (default 60 minutes, PulseAudio)
//
// --load keeps every core the bench may run on busy (one spinning process a
// core, from the first drill to the end), as a browser, a video call or an
// update keep a user's laptop busy; run it under `taskset -c A,B` to model
// a machine of that many cores (the servers and the load stay on them too).
//
// The window runs in this process rather than as a child: the tick times are
// taken where each message enters the device, which no outside listener sees
// as exactly (the synthesiser renders in 5 ms periods, a JACK client in its
// cycles). Everything below the window is the program's own.

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QSlider>
#include <QPushButton>
#include <QTimer>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BuiltinSynth.h"
#include "Intonometro.h"
#include "cpu_load.h"
#include "SystemMidi.h"
#include "Unit1.h"
#include "e2e_support.h"
#include "services.h"
#include "silent_dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using virello::ShortMessage;

// Every message sent to the devices of `inner`, stamped where it enters the
// device. The log is made and touched in full before the run, so that its
// filling costs no memory the run would show.
class StampingDevices final : public virello::MidiDeviceProvider {
 public:
  struct Stamp {
    Clock::time_point at;
    ShortMessage message;
    float send_ms;  // how long the device took to take it
  };

  StampingDevices(virello::MidiDeviceProvider& inner, std::size_t capacity) : inner_(inner), log_(capacity) {
    std::memset(static_cast<void*>(log_.data()), 0, log_.size() * sizeof(Stamp));
  }

  std::vector<std::string> DeviceNames() override { return inner_.DeviceNames(); }
  std::vector<virello::MidiDevice> Devices() override { return inner_.Devices(); }
  std::optional<std::size_t> Find(std::size_t index, const std::string& key) override {
    return inner_.Find(index, key);
  }
  std::unique_ptr<virello::MidiOutput> MakeDevice(std::size_t index) override {
    std::unique_ptr<virello::MidiOutput> device = inner_.MakeDevice(index);
    if (!device) return nullptr;
    return std::make_unique<Device>(*this, std::move(device));
  }

  std::size_t Count() const { return std::min(count_.load(), log_.size()); }
  const Stamp& At(std::size_t i) const { return log_[i]; }

 private:
  class Device final : public virello::MidiOutput {
   public:
    Device(StampingDevices& owner, std::unique_ptr<virello::MidiOutput> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    bool Open() override { return inner_->Open(); }
    void Close() override { inner_->Close(); }
    void Send(ShortMessage message) override {
      const std::size_t i = owner_.count_.fetch_add(1);
      const Clock::time_point at = Clock::now();
      inner_->Send(message);
      const float took = std::chrono::duration<float, std::milli>(Clock::now() - at).count();
      if (i < owner_.log_.size()) owner_.log_[i] = {at, message, took};
    }

   private:
    StampingDevices& owner_;
    std::unique_ptr<virello::MidiOutput> inner_;
  };

  virello::MidiDeviceProvider& inner_;
  std::vector<Stamp> log_;
  std::atomic<std::size_t> count_{0};
};

long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `duration`.
void Run(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

struct DrillRun {
  Clock::time_point from;  // the start button pressed
  Clock::time_point to;    // the stop button pressed
};

// A tick's deviation from its grid, and when in the hour it came.
struct Deviation {
  double minute;
  double ms;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(std::min<double>(values.size() - 1, std::floor(p * (values.size() - 1) + 0.5)));
  return values[i];
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60;
  bool pipewire = false;
  bool load = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--pipewire") == 0) {
      pipewire = true;
    } else if (std::strcmp(argv[i], "--load") == 0) {
      load = true;
    } else {
      std::fprintf(stderr, "usage: %s [--minutes N] [--pipewire] [--load]\n", argv[0]);
      return 2;
    }
  }
  using virello::testing::PrivatePulse;
  virello::testing::PrivateXvfb xvfb;
  PrivatePulse pulse(pipewire ? virello::testing::SoundServer::kPipeWire : virello::testing::SoundServer::kPulseAudio);
  if (!xvfb.Running() || !pulse.Running()) {
    std::fprintf(stderr, "practice_hour_bench: no private X server or sound server: %s%s\n", xvfb.Problem().c_str(),
                 pulse.Problem().c_str());
    return 1;
  }
  // The Intonometro listens to what the sink plays.
  pulse.Pactl({"set-default-source", std::string(PrivatePulse::kSink) + ".monitor"});
  std::vector<std::string> env = pulse.ClientEnvironment();
  env.insert(env.end(), {xvfb.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY"});
  virello::testing::ScopedEnv scoped(env);

  virello::QuietSoundLibraries();
  QApplication app(argc, argv);
  std::jthread sound = virello::SynthEngine::StartAside();
  virello::SystemMidiDevices system;
  system.ListAhead();
  // A tick every 1.5 s for the hour, with the keys and scales: far fewer than this.
  StampingDevices devices(system, 1 << 16);
  virello::bench::SilentDialogs dialogs("practice_hour_bench");
  virello::TForm1 form(devices, dialogs);
  form.show();
  Run(2s);

  form.TrackBar1->setValue(form.TrackBar1->minimum());
  constexpr auto kPeriod = 1500ms;
  const char* drills[] = {"DODOnotenaturali1", "DODOnotecromatiche2", "DODOnotecromatiche1", "DODOnotenaturali2"};
  const int keys[] = {Qt::Key_C, Qt::Key_D, Qt::Key_E, Qt::Key_F, Qt::Key_G};
  std::vector<DrillRun> runs;
  int drill = 0;
  auto start_drill = [&] {
    form.Item(QString::fromLatin1(drills[drill++ % 4]))->trigger();
    runs.push_back({Clock::now(), {}});
    form.SpeedButton4->click();
  };
  auto stop_drill = [&] {
    runs.back().to = Clock::now();
    form.SpeedButton5->click();
  };

  const Clock::time_point begin = Clock::now();
  const double cpu_begin = CpuSeconds();
  double cpu_last = cpu_begin;
  long rss_first_minute = 0;
  const int cores = virello::bench::AllowedCores();
  const std::vector<pid_t> spinners = load ? virello::bench::StartLoad(cores) : std::vector<pid_t>{};
  std::printf("practice_hour_bench: %d minutes on %s, %d cores%s; the window in this process, tick grid %lld ms\n",
              minutes, pipewire ? "PipeWire" : "PulseAudio", cores, load ? ", each kept busy" : "",
              static_cast<long long>(kPeriod.count()));
  std::printf("%6s %10s %12s %10s\n", "minute", "RSS KiB", "growth KiB", "CPU %");
  std::fflush(stdout);
  start_drill();
  int key = 0;
  auto next_key = begin + 7s;
  // Each first within the first minute, so that what they load once (the
  // Intonometro's libraries, the scale's) is in the first minute's RSS and
  // growth after it is what the hour adds.
  auto next_intonometro = begin + 10s;
  auto next_scale = begin + 35s;
  Clock::time_point intonometro_closes{};
  virello::Intonometro* window = nullptr;
  for (int minute = 1; minute <= minutes; ++minute) {
    const auto minute_end = begin + std::chrono::minutes(minute);
    while (Clock::now() < minute_end) {
      const auto now = Clock::now();
      if (now >= next_key) {
        QKeyEvent press(QEvent::KeyPress, keys[key % 5], Qt::NoModifier);
        QApplication::sendEvent(&form, &press);
        Run(200ms);
        QKeyEvent release(QEvent::KeyRelease, keys[key++ % 5], Qt::NoModifier);
        QApplication::sendEvent(&form, &release);
        next_key += 7s;
      } else if (now >= next_scale) {
        stop_drill();
        // The scale plays to its end in the handler, as it does for a user.
        form.Item(QStringLiteral("DO1"))->trigger();
        start_drill();
        next_scale += 4min;
      } else if (now >= next_intonometro && !window) {
        form.Item(QStringLiteral("Intonometro1"))->trigger();
        window = form.IntonometroWindow();
        intonometro_closes = now + 20s;
        next_intonometro += 3min;
      } else if (window && now >= intonometro_closes) {
        window->close();
        window = nullptr;
      } else {
        Run(50ms);
      }
    }
    const long rss = RssKiB();
    if (minute == 1) rss_first_minute = rss;
    const double cpu = CpuSeconds();
    std::printf("%6d %10ld %12ld %10.1f\n", minute, rss, rss - rss_first_minute, (cpu - cpu_last) / 60.0 * 100.0);
    std::fflush(stdout);
    cpu_last = cpu;
  }
  stop_drill();
  if (window) window->close();
  virello::bench::StopLoad(spinners);
  const double cpu_total = CpuSeconds() - cpu_begin;
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();

  // The ticks: in each drill run, every note-on of velocity 127 after the
  // reference LA that opens the run (the LA's note-on and note-off first,
  // then one tick's note-on every period).
  std::vector<Deviation> deviations;
  std::vector<double> send_ms;  // every message sent while a drill ran
  for (const DrillRun& run : runs) {
    std::vector<Clock::time_point> ticks;
    bool reference_done = false;
    for (std::size_t i = 0; i < devices.Count(); ++i) {
      const auto& s = devices.At(i);
      if (s.at < run.from || s.at > run.to) continue;
      const int status = static_cast<int>(s.message & 0xFF), velocity = static_cast<int>((s.message >> 16) & 0x7F);
      if (status != 0x90) continue;
      if (!reference_done) {
        reference_done = velocity == 0;  // the reference LA's note-off
        continue;
      }
      if (velocity == 127) ticks.push_back(s.at);
    }
    for (std::size_t i = 0; i < devices.Count(); ++i) {
      if (devices.At(i).at >= run.from && devices.At(i).at <= run.to) send_ms.push_back(devices.At(i).send_ms);
    }
    for (std::size_t k = 1; k < ticks.size(); ++k) {
      const auto grid = ticks.front() + kPeriod * static_cast<long>(k);
      deviations.push_back({std::chrono::duration<double>(ticks[k] - begin).count() / 60.0,
                            std::chrono::duration<double, std::milli>(ticks[k] - grid).count()});
    }
  }
  const double span = std::min(10.0, minutes / 2.0);
  auto report = [&](const char* what, double from, double to) {
    std::vector<double> late;
    for (const Deviation& d : deviations) {
      if (d.minute >= from && d.minute < to) late.push_back(std::abs(d.ms));
    }
    std::printf("tick deviation, %s (minutes %.1f-%.1f, %zu ticks): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", what,
                from, to, late.size(), Percentile(late, 0.5), Percentile(late, 0.99),
                late.empty() ? NAN : *std::max_element(late.begin(), late.end()));
  };
  report("first", 0, span);
  report("last", minutes - span, minutes + 1);
  // A tick's note-on leaves after the note-off before it: a device that keeps
  // its sender waiting makes the tick late by as much.
  std::printf("time in the device's send, drills (%zu messages): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              send_ms.size(), Percentile(send_ms, 0.5), Percentile(send_ms, 0.99),
              send_ms.empty() ? NAN : *std::max_element(send_ms.begin(), send_ms.end()));
  std::printf("CPU: %.1f s in %.0f s, %.2f %% of one core on average\n", cpu_total, wall, cpu_total / wall * 100);
  std::printf("RSS: %ld KiB after the first minute, %ld KiB at the end (%+ld KiB)\n", rss_first_minute, RssKiB(),
              RssKiB() - rss_first_minute);

  // Everything stopped: after 3 s (the longest release with its reverberation),
  // nothing may sound.
  Run(3s);
  virello::testing::PulseRecorder recorder(pulse);
  Run(2s);
  const std::vector<float> tail = recorder.Stop();
  const auto sounding = virello::testing::FindSound(tail, 1e-4f);
  std::printf("a note still sounding at the end: %s (%.1f s recorded)\n", sounding ? "YES" : "no",
              static_cast<double>(tail.size()) / PrivatePulse::kRate);
  return 0;
}
