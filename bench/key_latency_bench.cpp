// SPDX-License-Identifier: GPL-3.0-or-later
// Key to MIDI: how long a key of the computer keyboard takes, inside the
// process, from its key event reaching the main window to its message leaving
// the MIDI port. The real main window runs on the offscreen platform over a
// device that stamps the time of every message it is handed. Prints one table;
// asserts nothing.
//
//   key_latency_bench [--pairs N]
//
// Two ways in:
//   sent     QApplication::sendEvent to the window: the toolkit's delivery
//            (application event filters, the window's key handling) and the
//            program's own work, as a key handled by a running event loop;
//   posted   the event queued to the window and the event loop run once: the
//            same plus the wait in the event queue of an idle loop.
// Each pair is a press and a release of "C" (note-on DO, then its note-off).

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "silent_dialogs.h"
#include "Unit1.h"
#include "midi_output.h"

namespace {

using Clock = std::chrono::steady_clock;

// The moment each message left the port, in order.
class StampingDevices final : public virello::MidiDeviceProvider {
 public:
  explicit StampingDevices(std::size_t capacity) : stamps_(capacity) {}

  std::vector<std::string> DeviceNames() override { return {"Bench"}; }
  std::unique_ptr<virello::MidiOutput> MakeDevice(std::size_t index) override {
    if (index != 0) return nullptr;
    return std::make_unique<Device>(*this);
  }

  std::size_t Count() const { return count_.load(); }
  Clock::time_point Stamp(std::size_t i) const { return stamps_[i]; }

 private:
  class Device final : public virello::MidiOutput {
   public:
    explicit Device(StampingDevices& owner) : owner_(owner) {}
    bool Open() override { return true; }
    void Close() override {}
    void Send(virello::ShortMessage) override {
      const Clock::time_point now = Clock::now();
      const std::size_t i = owner_.count_.fetch_add(1);
      if (i < owner_.stamps_.size()) owner_.stamps_[i] = now;
    }

   private:
    StampingDevices& owner_;
  };

  std::vector<Clock::time_point> stamps_;
  std::atomic<std::size_t> count_{0};
};

struct Percentiles {
  double p50, p99, p999, max;
};

Percentiles Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * (us.size() - 1) + 0.5))]; };
  return {at(0.50), at(0.99), at(0.999), us.back()};
}

enum class Way { Sent, Posted };

// Latencies in microseconds of `pairs` press/release pairs.
std::vector<double> Measure(virello::TForm1& form, StampingDevices& devices, Way way, int pairs) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(2 * pairs));
  for (int i = 0; i < 2 * pairs; ++i) {
    const QEvent::Type type = i % 2 == 0 ? QEvent::KeyPress : QEvent::KeyRelease;
    const std::size_t before = devices.Count();
    const Clock::time_point start = Clock::now();
    if (way == Way::Sent) {
      QKeyEvent event(type, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
      QApplication::sendEvent(&form, &event);
    } else {
      QCoreApplication::postEvent(&form, new QKeyEvent(type, Qt::Key_C, Qt::NoModifier, QStringLiteral("c")));
      QCoreApplication::processEvents();
    }
    if (devices.Count() != before + 1) {
      std::fprintf(stderr, "key_latency_bench: event %d sent %zu messages\n", i, devices.Count() - before);
      continue;
    }
    us.push_back(std::chrono::duration<double, std::micro>(devices.Stamp(before) - start).count());
    // Repaints of the note display come between keys, as they do for a typing hand.
    if (way == Way::Sent) QCoreApplication::processEvents();
  }
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 20000;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--pairs" && i + 1 < argc) {
      pairs = std::max(100, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--pairs N]\n", argv[0]);
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  // Start-up sends the program change; every later message is a key's.
  StampingDevices devices(static_cast<std::size_t>(4 * pairs + 4000));
  virello::bench::SilentDialogs dialogs("key_latency_bench");
  virello::TForm1 form(devices, dialogs, [] {});
  form.show();
  form.activateWindow();
  QCoreApplication::processEvents();

  std::printf("key event to MIDI message leaving the port, in process (offscreen platform), %d pairs\n", pairs);
  std::printf("%-8s %10s %10s %10s %10s\n", "way", "p50 us", "p99 us", "p99.9 us", "max us");
  for (Way way : {Way::Sent, Way::Posted}) {
    Measure(form, devices, way, std::min(pairs, 500));  // warm-up
    const Percentiles p = Summarise(Measure(form, devices, way, pairs));
    std::printf("%-8s %10.1f %10.1f %10.1f %10.1f\n", way == Way::Sent ? "sent" : "posted", p.p50, p.p99, p.p999,
                p.max);
  }
  return 0;
}
