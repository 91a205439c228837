// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and idle cost of the real program beside two other Qt programs of
// its kind, as a user's desktop sees them: each binary on a private X server
// (no window manager) with a private PulseAudio daemon whose only sink is a
// null sink and a private D-Bus session bus, and with --jack a private JACK server beside them (jackd2 on its
// dummy driver, with one client that takes MIDI, as a musician's synthesiser
// would): every program then finds it running. Prints one table; asserts
// nothing.
//
//   startup_bench [--runs N] [--warmup W] [--idle-seconds S] [--binary PATH] [--also PATH]... [--no-peers] [--jack]
//
// --also adds another build of the program (build2, build3, ...), started in
// turn with the others, to compare a change with the build before it.
// The programs, started in turn within each run (after W unmeasured starts
// each, default 1): virello; Qsynth, the Qt front end of FluidSynth, on the
// same SoundFont (`qsynth -n -a pulseaudio FluidR3_GM.sf2`); VMPK, a Qt virtual
// piano keyboard; and qt-floor (bench/qt_floor.cpp), a Qt Widgets window with
// one label and nothing else, the least any Qt program's window costs here.
// A peer that is not installed is left out. Each start is measured from just
// before the fork:
//   window   the MapNotify of the program's main window (found by its title),
//            taken from the X server's own event stream (the bench listens to
//            the root window's SubstructureNotify), so it costs no polling;
//   first sound (virello) the key C is pressed (xdotool, already running and
//            waiting for the command) the moment the window maps, and the time
//            is that of the first non-silent sample of the sink's monitor: a
//            record stream of 5 ms fragments, each sample dated from the arrival
//            of its fragment;
//   stream   the moment the daemon creates the program's playback stream (a
//            sink-input "new" event of the daemon's subscription);
//   RSS      VmRSS 2 s after the start and at the end of the idle time
//            (settled), and the peak VmHWM at the end;
//   idle CPU user + system time of the process over S seconds (default 10)
//            from 3 s after the start, with the window shown and the
//            synthesiser open, and for virello the same per thread, with each
//            thread's voluntary context switches per second.
// It also prints the output latency the daemon reports for virello's stream.

#include <pulse/pulseaudio.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "map_watcher.h"
#include "services.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using virello::testing::ChildProcess;
using virello::testing::MapWatcher;
using virello::testing::WaitingXdotool;
using virello::testing::PrivateJack;
using virello::testing::PrivatePulse;
using virello::testing::PrivateSessionBus;
using virello::testing::PrivateXvfb;
using virello::testing::ScopedEnv;
using virello::testing::TempDir;
using virello::testing::ToolOnPath;

constexpr const char* kTitle = "V I R E L L O";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// --- The sound server's view: when the program's stream appears ---------------

class StreamWatcher {
 public:
  explicit StreamWatcher(const std::string& server) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "startup_bench");
    pa_context_set_state_callback(context_, &StreamWatcher::OnState, this);
    pa_context_set_subscribe_callback(context_, &StreamWatcher::OnEvent, this);
    pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_start(loop_);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [this] { return state_ == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state_); });
    ok_ = state_ == PA_CONTEXT_READY;
    if (!ok_) return;
    lock.unlock();
    pa_threaded_mainloop_lock(loop_);
    pa_operation_unref(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    pa_threaded_mainloop_unlock(loop_);
  }
  ~StreamWatcher() {
    if (record_) {
      pa_threaded_mainloop_lock(loop_);
      pa_stream_disconnect(record_);
      pa_stream_unref(record_);
      pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  bool Ok() const { return ok_; }

  void Clear() {
    std::lock_guard lock(mutex_);
    created_.clear();
    first_sound_.reset();
  }

  // Records `source` (a sink's monitor) from now on, in fragments of 5 ms.
  bool Listen(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRecordRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(5000, &spec));
    pa_threaded_mainloop_lock(loop_);
    record_ = pa_stream_new(context_, "first sound", &spec, nullptr);
    pa_stream_set_read_callback(record_, &StreamWatcher::OnRead, this);
    const bool ok = pa_stream_connect_record(record_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  // When the first non-silent sample after the last Clear() was recorded,
  // waiting up to `timeout`.
  std::optional<Clock::time_point> AwaitFirstSound(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return first_sound_.has_value(); })) return std::nullopt;
    return first_sound_;
  }

  // When the first stream appeared after the last Clear(), waiting up to `timeout`.
  std::optional<Clock::time_point> AwaitStream(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return !created_.empty(); })) return std::nullopt;
    return created_.front().second;
  }

  // The buffer and sink latency of stream `index` of the first one seen, in ms.
  struct Latency {
    double buffer_ms = -1, sink_ms = -1;
  };
  Latency StreamLatency() {
    uint32_t index;
    {
      std::lock_guard lock(mutex_);
      if (created_.empty()) return {};
      index = created_.front().first;
    }
    pa_threaded_mainloop_lock(loop_);
    latency_ = {};
    pa_operation* op = pa_context_get_sink_input_info(context_, index, &StreamWatcher::OnInfo, this);
    while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    if (op) pa_operation_unref(op);
    const Latency latency = latency_;
    pa_threaded_mainloop_unlock(loop_);
    return latency;
  }

 private:
  static void OnState(pa_context* context, void* data) {
    auto* self = static_cast<StreamWatcher*>(data);
    std::lock_guard lock(self->mutex_);
    self->state_ = pa_context_get_state(context);
    self->changed_.notify_all();
  }
  static void OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
    const Clock::time_point at = Clock::now();
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) return;
    auto* self = static_cast<StreamWatcher*>(data);
    std::lock_guard lock(self->mutex_);
    self->created_.emplace_back(index, at);
    self->changed_.notify_all();
  }
  // A sample is dated from the arrival of its fragment: it was recorded as many
  // frames before that as follow it in the fragment.
  static void OnRead(pa_stream* stream, size_t, void* data) {
    const Clock::time_point at = Clock::now();
    auto* self = static_cast<StreamWatcher*>(data);
    const void* bytes = nullptr;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
      if (bytes) {
        const auto* samples = static_cast<const float*>(bytes);
        const size_t count = length / sizeof(float);
        std::lock_guard lock(self->mutex_);
        for (size_t i = 0; i < count && !self->first_sound_; ++i) {
          if (std::fabs(samples[i]) > kSilence) {
            const double frames_after = static_cast<double>(count - i) / 2;
            self->first_sound_ = at - std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(frames_after / kRecordRate));
            self->changed_.notify_all();
          }
        }
      }
      pa_stream_drop(stream);
    }
  }
  static void OnInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* self = static_cast<StreamWatcher*>(data);
    if (!eol && info) self->latency_ = {info->buffer_usec / 1000.0, info->sink_usec / 1000.0};
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  pa_context_state_t state_ = PA_CONTEXT_UNCONNECTED;
  bool ok_ = false;
  std::vector<std::pair<uint32_t, Clock::time_point>> created_;
  Latency latency_;
  static constexpr uint32_t kRecordRate = 48000;
  // Below the last bit of 16-bit sound; the null sink's silence is exact zeros.
  static constexpr float kSilence = 1e-5f;
  pa_stream* record_ = nullptr;
  std::optional<Clock::time_point> first_sound_;
};

// --- The process's own accounts ------------------------------------------------

// A figure of /proc/PID/status in MiB ("VmRSS", "VmHWM"); -1 when not there.
double StatusMiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1) / 1024.0;
  }
  return -1;
}

struct ThreadTimes {
  std::string name;
  double cpu_s = 0;        // user + system
  long switches = 0;       // voluntary context switches
};

// User + system seconds of a /proc stat file (fields 14 and 15; the name in
// parentheses may hold blanks).
double StatCpuSeconds(const fs::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) {
      stime = std::atof(field.c_str());
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::map<std::string, ThreadTimes> Threads(pid_t pid) {
  std::map<std::string, ThreadTimes> threads;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    ThreadTimes t;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, t.name);
    t.cpu_s = StatCpuSeconds(task.path() / "stat");
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.switches = std::atol(line.c_str() + 24);
    }
    threads[task.path().filename().string()] = t;
  }
  return threads;
}

// --- Figures -----------------------------------------------------------------------

struct Summary {
  double min = 0, median = 0, max = 0;
};

Summary Summarise(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

void PrintRow(const char* figure, const char* unit, const std::vector<double>& values) {
  const Summary s = Summarise(values);
  std::printf("%-28s %10.1f %10.1f %10.1f  %-4s (%zu runs)\n", figure, s.min, s.median, s.max, unit, values.size());
}

// Qt 5 programs that allow one instance (Qsynth) keep a System V shared memory
// segment and semaphore keyed on files of the temporary folder; a program ended
// by a signal leaves them behind, and the next start takes them for a running
// instance and quits at once. So each start gets a temporary folder of its own,
// and what it left there is removed.
void RemoveQtIpcLeftovers(const fs::path& dir) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().filename().string().rfind("qipc_", 0) != 0) continue;
    const key_t key = ftok(entry.path().c_str(), 'Q');
    if (key == -1) continue;
    if (const int shm = shmget(key, 0, 0); shm != -1) shmctl(shm, IPC_RMID, nullptr);
    if (const int sem = semget(key, 0, 0); sem != -1) semctl(sem, 0, IPC_RMID);
  }
}

// One program the bench starts: how to start it and how to know its main window.
struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::function<bool(const std::string&)> is_main_window;
  bool ours = false;
};

// Every figure of one program, a value per measured start.
struct Figures {
  std::map<std::string, std::vector<double>> rows;
  std::map<std::string, std::vector<double>> thread_pct, thread_wakeups;
};

const char* const kRows[][2] = {
    {"start to window mapped", "ms"}, {"start to first sound of C", "ms"}, {"window mapped to that sound", "ms"},
    {"start to sound stream", "ms"},
    {"peak RSS (VmHWM)", "MiB"},      {"RSS after 2 s", "MiB"},             {"settled RSS", "MiB"},
    {"idle CPU (one core)", "%"},
};

std::string Cell(const std::vector<double>& values, const char* format) {
  if (values.empty()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, Summarise(values).median);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int warmup = 1;
  int idle_seconds = 10;
  bool peers = true;
  bool jack_server = false;
  std::string binary = VIRELLO_BINARY;
  std::vector<std::string> others;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--warmup" && i + 1 < argc) {
      warmup = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--idle-seconds" && i + 1 < argc) {
      idle_seconds = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--binary" && i + 1 < argc) {
      binary = argv[++i];
    } else if (arg == "--also" && i + 1 < argc) {
      others.push_back(argv[++i]);
    } else if (arg == "--no-peers") {
      peers = false;
    } else if (arg == "--jack") {
      jack_server = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--warmup W] [--idle-seconds S] [--binary PATH] [--also PATH]... [--no-peers] [--jack]\n",
                   argv[0]);
      return 2;
    }
  }

  std::vector<Subject> subjects{{"virello", {binary}, [](const std::string& t) { return t == kTitle; }, true}};
  // Other builds of the program, started in turn with the rest: a change is
  // judged beside the build before it in one run, on a machine whose speed
  // drifts between runs.
  for (std::size_t i = 0; i < others.size(); ++i) {
    subjects.push_back({"build" + std::to_string(i + 2), {others[i]}, [](const std::string& t) { return t == kTitle; },
                        true});
  }
  if (peers) {
    const std::string soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    const Subject candidates[] = {
        // Without MIDI input: a machine without an ALSA sequencer would stop
        // its start with an error box.
        {"qsynth", {"qsynth", "-n", "-a", "pulseaudio", soundfont},
         [](const std::string& t) { return t == "Qsynth" || t.rfind("Qsynth1", 0) == 0; }},
        {"vmpk", {"vmpk"}, [](const std::string& t) { return t.find("Virtual MIDI Piano Keyboard") != std::string::npos; }},
        // Not a peer: what any Qt Widgets window with text costs here.
        {"qt-floor", {QT_FLOOR_BINARY}, [](const std::string& t) { return t == "Qt floor"; }},
    };
    for (const Subject& peer : candidates) {
      if (ToolOnPath(peer.argv[0])) {
        subjects.push_back(peer);
      } else {
        std::fprintf(stderr, "startup_bench: %s is not installed (Debian package %s): left out\n",
                     peer.argv[0].c_str(), peer.argv[0].c_str());
      }
    }
  }

  PrivateXvfb xvfb;
  PrivatePulse pulse;
  // A desktop session's bus: without one, every Qt program here would try to
  // start one for its accessibility bridge as its first widget is made.
  PrivateSessionBus bus;
  std::unique_ptr<PrivateJack> jack;
  if (jack_server) {
    jack = std::make_unique<PrivateJack>();
    if (!jack->Running()) {
      std::fprintf(stderr, "startup_bench: %s\n", jack->Problem().c_str());
      return 1;
    }
  }
  for (const virello::testing::Service* service : {static_cast<const virello::testing::Service*>(&xvfb),
                                                   static_cast<const virello::testing::Service*>(&pulse),
                                                   static_cast<const virello::testing::Service*>(&bus)}) {
    if (!service->Running()) {
      std::fprintf(stderr, "startup_bench: %s\n", service->Problem().c_str());
      return 1;
    }
  }
  // This process's own sound client (the stream watcher) talks to the private daemon only.
  ScopedEnv client_env(pulse.ClientEnvironment());
  MapWatcher windows(xvfb.Display());
  StreamWatcher streams(pulse.Server());
  if (!windows.Ok() || !streams.Ok() || !streams.Listen(std::string(PrivatePulse::kSink) + ".monitor")) {
    std::fprintf(stderr, "startup_bench: cannot watch the X server or the sound server\n");
    return 1;
  }
  // The key presser, started once and waiting for its commands.
  std::optional<WaitingXdotool> presser;
  if (ToolOnPath("xdotool")) presser.emplace(xvfb.Environment());
  if (!presser || !presser->Started()) std::fprintf(stderr, "startup_bench: no xdotool: no first-sound figure\n");
  auto type = [&](const std::string& command) {
    if (presser) presser->Type(command);
  };

  // A home of its own: the toolkit finds no settings of the user's.
  TempDir home("virello-bench-home");
  for (const char* sub : {"config", "cache", "runtime"}) fs::create_directory(home.Path() / sub);
  fs::permissions(home.Path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  ChildProcess::Options options;
  options.env = pulse.ClientEnvironment();
  options.env.insert(options.env.end(),
                     {xvfb.Environment(), bus.Environment(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY",
                      "HOME=" + home.Path().string(),
                      "XDG_CONFIG_HOME=" + (home.Path() / "config").string(),
                      "XDG_CACHE_HOME=" + (home.Path() / "cache").string(),
                      "XDG_RUNTIME_DIR=" + (home.Path() / "runtime").string(),
                      // The bench's own JACK server, or none: never one of the user's.
                      jack ? jack->Environment() : "JACK_DEFAULT_SERVER=virello-bench-none"});

  std::map<std::string, Figures> figures;
  std::vector<double> buffer_ms, sink_ms;
  for (int run = -warmup; run < runs; ++run) {
    for (const Subject& subject : subjects) {
      Figures& f = figures[subject.name];
      const bool counted = run >= 0;
      windows.Drain();
      streams.Clear();
      TempDir tmp("virello-bench-tmp");
      ChildProcess::Options start_options = options;
      start_options.env.push_back("TMPDIR=" + tmp.Path().string());
      const Clock::time_point start = Clock::now();
      ChildProcess child = ChildProcess::Start(subject.argv, start_options);
      if (!child.Started()) {
        std::fprintf(stderr, "startup_bench: %s: %s\n", subject.name.c_str(), child.Error().c_str());
        break;
      }
      const auto mapped = windows.AwaitTitledMap(subject.is_main_window, 20s);
      if (!mapped) {
        std::fprintf(stderr, "%s run %d: no main window within 20 s\n", subject.name.c_str(), run + 1);
        child.Stop(SIGKILL);
        RemoveQtIpcLeftovers(tmp.Path());
        continue;
      }
      std::optional<Clock::time_point> sound;
      if (subject.ours) {
        windows.Focus(mapped->window);
        type("keydown c");
        sound = streams.AwaitFirstSound(2s);
        std::this_thread::sleep_for(300ms);
        type("keyup c");
        if (!sound) std::fprintf(stderr, "%s run %d: the key was not heard within 2 s\n", subject.name.c_str(), run + 1);
      }
      const std::optional<Clock::time_point> stream = streams.AwaitStream(2s);
      if (counted) {
        f.rows["start to window mapped"].push_back(Ms(mapped->at - start));
        if (sound) f.rows["start to first sound of C"].push_back(Ms(*sound - start));
        if (sound) f.rows["window mapped to that sound"].push_back(Ms(*sound - mapped->at));
        if (stream) f.rows["start to sound stream"].push_back(Ms(*stream - start));
      }

      std::this_thread::sleep_until(start + 2s);
      if (counted) f.rows["RSS after 2 s"].push_back(StatusMiB(child.Pid(), "VmRSS"));
      if (counted && subject.name == "virello" && stream) {
        const StreamWatcher::Latency latency = streams.StreamLatency();
        if (latency.buffer_ms >= 0) {
          buffer_ms.push_back(latency.buffer_ms);
          sink_ms.push_back(latency.sink_ms);
        }
      }

      if (counted && idle_seconds > 0) {
        // Idle from 3 s on: the start-up's own work is over by then.
        std::this_thread::sleep_until(start + 3s);
        const auto before = Threads(child.Pid());
        const Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const auto after = Threads(child.Pid());
        const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
        double total = 0;
        std::map<std::string, double> by_name_cpu, by_name_switches;
        for (const auto& [tid, t] : after) {
          const auto was = before.find(tid);
          const double cpu = t.cpu_s - (was == before.end() ? 0 : was->second.cpu_s);
          const double switches = static_cast<double>(t.switches - (was == before.end() ? 0 : was->second.switches));
          total += cpu;
          by_name_cpu[t.name] += cpu;
          by_name_switches[t.name] += switches;
        }
        f.rows["idle CPU (one core)"].push_back(100 * total / elapsed);
        for (const auto& [name, cpu] : by_name_cpu) {
          f.thread_pct[name].push_back(100 * cpu / elapsed);
          f.thread_wakeups[name].push_back(by_name_switches[name] / elapsed);
        }
      }
      if (counted) {
        f.rows["settled RSS"].push_back(StatusMiB(child.Pid(), "VmRSS"));
        f.rows["peak RSS (VmHWM)"].push_back(StatusMiB(child.Pid(), "VmHWM"));
      }
      child.Stop(SIGTERM);
      RemoveQtIpcLeftovers(tmp.Path());
    }
  }
  presser.reset();

  std::printf("start-up on Xvfb %s with a PulseAudio null sink%s; medians of %d runs after %d warm-up, idle over %d s\n",
              xvfb.Display().c_str(), jack ? " beside a JACK server (dummy driver)" : ", no JACK server", runs, warmup,
              idle_seconds);
  std::printf("%-28s %10s", "figure", "virello");
  for (std::size_t i = 1; i < subjects.size(); ++i) std::printf(" %10s %8s", subjects[i].name.c_str(), "ratio");
  std::printf("\n");
  for (const auto& [row, unit] : kRows) {
    const std::vector<double>& ours = figures["virello"].rows[row];
    std::printf("%-28s %10s", (std::string(row) + " (" + unit + ")").c_str(), Cell(ours, "%.1f").c_str());
    for (std::size_t i = 1; i < subjects.size(); ++i) {
      const std::vector<double>& theirs = figures[subjects[i].name].rows[row];
      // How many times virello's figure the peer's is: above 1, virello is quicker or smaller.
      std::string ratio = "-";
      if (!ours.empty() && !theirs.empty() && Summarise(ours).median > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", Summarise(theirs).median / Summarise(ours).median);
        ratio = text;
      }
      std::printf(" %10s %8s", Cell(theirs, "%.1f").c_str(), ratio.c_str());
    }
    std::printf("\n");
  }
  std::printf("(ratio: the peer's median over virello's)\n\nvirello in detail\n%-28s %10s %10s %10s\n", "figure",
              "min", "median", "max");
  for (const auto& [row, unit] : kRows) PrintRow(row, unit, figures["virello"].rows[row]);
  PrintRow("stream buffer latency", "ms", buffer_ms);
  PrintRow("sink latency", "ms", sink_ms);
  if (idle_seconds > 0) {
    std::printf("\nvirello's idle cost by thread (median of the runs)\n%-20s %10s %14s\n", "thread", "CPU %",
                "wakeups/s");
    for (const auto& [name, pct] : figures["virello"].thread_pct) {
      std::printf("%-20s %10.2f %14.0f\n", name.c_str(), Summarise(pct).median,
                  Summarise(figures["virello"].thread_wakeups[name]).median);
    }
  }
  return 0;
}
