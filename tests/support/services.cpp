// SPDX-License-Identifier: GPL-3.0-or-later
#include "services.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

extern char** environ;

namespace virello::testing {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif


namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The name part of "NAME=value" (all of a bare "NAME").
std::string VariableName(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = VariableName(change);
    std::erase_if(env, [&](const std::string& entry) { return VariableName(entry) == name; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A copy of a descriptor at 10 or above, so that the child's renumbering to
// 0..3 never overwrites it.
int HighDescriptor(int fd) {
  if (fd < 0 || fd >= 10) return fd;
  return fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

// The same for a descriptor of our own: the low one is closed.
int MoveHigh(int fd) {
  const int high = HighDescriptor(fd);
  if (high != fd && fd >= 0) close(fd);
  return high;
}

// The descriptors open in this process, read before a fork: the child may not
// allocate memory to find them.
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    fds.push_back(std::atoi(entry.path().filename().c_str()));
  }
  return fds;
}

std::string Tail(const fs::path& file, std::size_t bytes = 2000) {
  const std::string all = ReadAll(file);
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

// The first line `fd` gives within `timeout` (without its line end); nothing
// when it closes or stays silent first.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string text;
  const auto deadline = Clock::now() + timeout;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0ms || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

// What a sound server of the tests runs with: its own folders under `dir`, and
// nothing of the user's sound, display or session.
std::vector<std::string> ServerEnvironment(const fs::path& dir) {
  return {"HOME=" + (dir / "home").string(),
          "XDG_CONFIG_HOME=" + (dir / "config").string(),
          "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
          "PULSE_RUNTIME_PATH=" + (dir / "runtime").string(),
          "PULSE_STATE_PATH=" + (dir / "home").string(),
          "XDG_STATE_HOME",
          "XDG_DATA_HOME",
          "PULSE_SERVER",
          "PIPEWIRE_REMOTE",
          "PIPEWIRE_RUNTIME_DIR",
          "DISPLAY",
          "WAYLAND_DISPLAY",
          "DBUS_SESSION_BUS_ADDRESS"};
}

// A session bus in `dir` (its socket "bus", its log "dbus.log"), started as
// `bus`; its address once it accepts connections (dbus-daemon writes it then),
// nothing when it did not come up.
std::optional<std::string> StartSessionBus(const fs::path& dir, const std::vector<std::string>& env,
                                           ChildProcess& bus) {
  const std::string address = "unix:path=" + (dir / "bus").string();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  ChildProcess::Options options;
  options.env = env;
  options.log = (dir / "dbus.log").string();
  options.fd3 = ready[1];
  bus = ChildProcess::Start(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address, "--print-address=3"}, options);
  close(ready[1]);
  const std::optional<std::string> printed = ReadLine(ready[0], 10s);
  close(ready[0]);
  if (!bus.Started() || !printed) return std::nullopt;
  return address;
}

void IgnoreJackMessage(const char*) {}

std::atomic<int> service_counter{0};

// JACK keeps a registry of its servers with room for eight, and a server that
// is killed (as a fault test does on purpose) or outlives a crashed test
// process never leaves it; JACK takes such an entry back only for a server of
// the same name. So the test servers share a few names, each held through a
// lock file for as long as its server runs, and a name that was left behind is
// simply used again. The lock goes with the process that held it, however it ends.
constexpr int kJackNames = 4;

// Takes a free name and returns it with the descriptor that holds it; -1 when
// every name is held by another test process.
std::pair<std::string, int> TakeJackName() {
  for (int slot = 0; slot < kJackNames; ++slot) {
    const fs::path lock = fs::temp_directory_path() / ("virello-jack-" + std::to_string(slot) + ".lock");
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {"virello-test-" + std::to_string(slot), fd};
    close(fd);
  }
  return {"", -1};
}

}  // namespace

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ToolOnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / tool;
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// --- TempDir ---------------------------------------------------------------

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  fs::remove_all(path_, error);
}

// --- ScopedEnv -------------------------------------------------------------

ScopedEnv::ScopedEnv(const std::vector<std::string>& assignments) {
  for (const std::string& assignment : assignments) {
    const std::string name = VariableName(assignment);
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), assignment.c_str() + equals + 1, 1);
    }
  }
}

ScopedEnv::~ScopedEnv() {
  // Backwards, so that a name given twice gets its first value back.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

// --- ChildProcess ----------------------------------------------------------

ChildProcess::~ChildProcess() {
  if (Started() && !status_) Stop();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), status_(std::exchange(other.status_, std::nullopt)),
      error_(std::move(other.error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (Started() && !status_) Stop();
    pid_ = std::exchange(other.pid_, 0);
    status_ = std::exchange(other.status_, std::nullopt);
    error_ = std::move(other.error_);
  }
  return *this;
}

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
  ChildProcess child;
  if (argv.empty()) {
    child.error_ = "no command";
    return child;
  }
  // Everything the child needs is made before the fork: between fork and exec
  // it may only make system calls.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<std::string> env = EnvironmentWith(options.env);
  std::vector<char*> env_pointers = Pointers(env);
  const int stdout_fd = HighDescriptor(options.stdout_fd);
  const int fd3 = HighDescriptor(options.fd3);
  const int log = MoveHigh(open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  const int null_in = MoveHigh(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const std::vector<int> open_fds = OpenDescriptors();
  int report[2];  // the child writes errno here when exec fails
  if (pipe2(report, O_CLOEXEC) != 0 || log < 0 || null_in < 0) {
    child.error_ = std::string("cannot prepare the child: ") + std::strerror(errno);
    if (log >= 0) close(log);
    if (null_in >= 0) close(null_in);
    return child;
  }
  report[0] = MoveHigh(report[0]);
  report[1] = MoveHigh(report[1]);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    // Dies with the test process, so that no server outlives a crashed test.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    dup2(null_in, 0);
    dup2(stdout_fd >= 0 ? stdout_fd : log, 1);
    dup2(log, 2);
    if (fd3 >= 0) dup2(fd3, 3);
    const unsigned first_closed = fd3 >= 0 ? 4 : 3;
    // Every other descriptor of the test process (sockets of its sound
    // clients among them) stays behind; the report pipe lasts until exec.
    if (close_range(first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd : open_fds) {
        if (fd >= static_cast<int>(first_closed)) fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  const int fork_error = errno;
  close(report[1]);
  close(log);
  close(null_in);
  if (stdout_fd != options.stdout_fd) close(stdout_fd);
  if (fd3 != options.fd3) close(fd3);
  if (pid < 0) {
    close(report[0]);
    child.error_ = std::string("fork: ") + std::strerror(fork_error);
    return child;
  }
  int exec_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == sizeof exec_error) {
    waitpid(pid, nullptr, 0);
    child.error_ = argv[0] + ": " + std::strerror(exec_error);
    return child;
  }
  child.pid_ = pid;
  return child;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (!Started() || status_) return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (done < 0 && errno != EINTR) {
      status_ = -1;  // not our child any more: nothing left to wait for
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds grace) {
  if (!Started()) return -1;
  if (status_) return *status_;
  kill(pid_, signal);
  if (const std::optional<int> status = Wait(grace)) return *status;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = 128 + SIGKILL;
  return *status_;
}

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::vector<std::string>& env) {
  CommandResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  ChildProcess::Options options;
  options.env = env;
  options.stdout_fd = out[1];
  ChildProcess child = ChildProcess::Start(argv, options);
  close(out[1]);
  if (!child.Started()) {
    close(out[0]);
    return result;
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[65536];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  result.status = child.Wait(std::max(left, 0ms));
  if (!result.status) child.Stop(SIGKILL);
  return result;
}

// --- Service -----------------------------------------------------------------

void Service::SetMissing(const std::string& tool, const std::string& package, const std::string& what) {
  missing_ = true;
  problem_ = tool + " is not installed (Debian package " + package + "): " + what;
}

// --- PrivateJack -------------------------------------------------------------

PrivateJack::PrivateJack(int sample_rate, int period) {
  if (kThreadSanitizer) {
    // libjack is not built with the sanitizer: the sanitizer sees neither the
    // barriers of its lock-free ring buffers nor the process cycle that the
    // server hands from client to client, and reports every port's buffer as
    // a race; told to ignore what uninstrumented libraries do, it aborts when
    // a client's thread, cancelled inside libjack, ends. The JACK tests run in
    // the other builds.
    SetUnavailable("a JACK client cannot run under ThreadSanitizer");
    return;
  }
  if (!ToolOnPath("jackd")) {
    SetMissing("jackd", "jackd2", "cannot test with a JACK server");
    return;
  }
  // The client library reports a server that is not up yet on the terminal.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    jack_set_error_function(&IgnoreJackMessage);
    jack_set_info_function(&IgnoreJackMessage);
  });

  std::tie(name_, name_lock_) = TakeJackName();
  if (name_lock_ < 0) {
    SetFailed("every JACK server name of the tests is in use by other test processes");
    return;
  }
  dir_ = std::make_unique<TempDir>("virello-jack");
  sample_rate_ = sample_rate;
  period_ = period;
  Launch("jackd.log");
}

void PrivateJack::Launch(const std::string& log_name) {
  const fs::path log = dir_->Path() / log_name;
  log_ = log;
  ChildProcess::Options options;
  options.log = log.string();
  // -T: the server ends by itself when the last client has gone.
  jackd_ = ChildProcess::Start({"jackd", "-T", "-n", name_, "--no-realtime", "-d", "dummy", "-r",
                                std::to_string(sample_rate_), "-p", std::to_string(period_)},
                               options);
  if (!jackd_.Started()) {
    SetFailed("jackd would not start: " + jackd_.Error());
    return;
  }
  // The capture is the server's first client and keeps it alive.
  const auto deadline = Clock::now() + 10s;
  for (;;) {
    jack_status_t status;
    client_ = jack_client_open("virello-capture", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, name_.c_str());
    if (client_) break;
    if (!jackd_.Running() || Clock::now() > deadline) {
      std::string problem = "the dummy JACK server " + name_ + " did not come up:\n" + Tail(log);
      if (problem.find("Too many servers already active") != std::string::npos) {
        problem += "\nJACK's registry of servers (/dev/shm/jack-shm-registry) is full of servers that are gone;"
                   " with no JACK server running, remove it";
      }
      SetFailed(problem);
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  midi_in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  audio_in_ = jack_port_register(client_, "audio", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (!midi_in_ || !audio_in_) {
    SetFailed("the capture client could not register its ports");
    return;
  }
  jack_set_process_callback(client_, &PrivateJack::Process, this);
  jack_set_xrun_callback(client_, &PrivateJack::XRun, this);
  if (jack_activate(client_) != 0) SetFailed("the capture client could not be activated");
}

bool PrivateJack::Restart(std::chrono::milliseconds away) {
  Thaw();
  if (jackd_.Started()) jackd_.Stop(SIGKILL);
  // The capture's client went with its server: only its handle is left.
  CloseCapture();
  std::this_thread::sleep_for(away);
  {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  SetFailed("");
  Launch("jackd-" + std::to_string(++restarts_) + ".log");
  return Running();
}

PrivateJack::~PrivateJack() {
  Thaw();
  CloseCapture();
  if (jackd_.Started()) {
    jackd_.Stop(SIGTERM);
    // The semaphores of clients that outlive their server's clean-up stay behind.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
      if (entry.path().filename().string().find("_" + name_ + "_") != std::string::npos) {
        fs::remove(entry.path(), error);
      }
    }
  }
  // The name is let go once its server has stopped.
  if (name_lock_ >= 0) close(name_lock_);
}

void PrivateJack::Freeze() {
  if (!frozen_ && jackd_.Started() && kill(jackd_.Pid(), SIGSTOP) == 0) frozen_ = true;
}

void PrivateJack::Thaw() {
  if (frozen_ && kill(jackd_.Pid(), SIGCONT) == 0) frozen_ = false;
}

std::string PrivateJack::MidiPort() const { return midi_in_ ? jack_port_name(midi_in_) : ""; }
std::string PrivateJack::AudioPort() const { return audio_in_ ? jack_port_name(audio_in_) : ""; }
double PrivateJack::SampleRate() const { return client_ ? jack_get_sample_rate(client_) : 0.0; }

void PrivateJack::CloseCapture() {
  if (!client_) return;
  jack_client_close(client_);
  client_ = nullptr;
  midi_in_ = nullptr;
  audio_in_ = nullptr;
}

std::vector<PrivateJack::MidiEvent> PrivateJack::Events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<PrivateJack::Bytes> PrivateJack::Messages() {
  std::vector<Bytes> messages;
  for (MidiEvent& event : Events()) messages.push_back(std::move(event.bytes));
  return messages;
}

std::vector<PrivateJack::MidiEvent> PrivateJack::AwaitEvents(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Events().size() < count && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return Events();
}

std::vector<PrivateJack::Bytes> PrivateJack::AwaitMessages(std::size_t count, std::chrono::milliseconds timeout) {
  AwaitEvents(count, timeout);
  return Messages();
}

void PrivateJack::ClearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<float> PrivateJack::Record(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    audio_.clear();
    recording_ = true;
  }
  std::this_thread::sleep_for(duration);
  std::lock_guard lock(mutex_);
  recording_ = false;
  return std::move(audio_);
}

std::string PrivateJack::Log() const { return dir_ ? ReadAll(log_) : ""; }

bool PrivateJack::MidiInConnected() const { return midi_in_ && jack_port_connected(midi_in_) > 0; }

bool PrivateJack::ConnectAudioFrom(const std::string& output_port) {
  return client_ && jack_connect(client_, output_port.c_str(), jack_port_name(audio_in_)) == 0;
}

int PrivateJack::Process(jack_nframes_t frames, void* data) {
  auto* self = static_cast<PrivateJack*>(data);
  if (const long long late = self->read_late_; late > 0) std::this_thread::sleep_for(std::chrono::microseconds(late));
  const jack_nframes_t cycle_start = jack_last_frame_time(self->client_);
  void* midi = jack_port_get_buffer(self->midi_in_, frames);
  const auto* audio = static_cast<const float*>(jack_port_get_buffer(self->audio_in_, frames));
  std::lock_guard lock(self->mutex_);
  const jack_nframes_t count = jack_midi_get_event_count(midi);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, midi, i) == 0) {
      self->events_.push_back({cycle_start + event.time, Bytes(event.buffer, event.buffer + event.size)});
    }
  }
  if (self->recording_) self->audio_.insert(self->audio_.end(), audio, audio + frames);
  return 0;
}

int PrivateJack::XRun(void* data) {
  auto* self = static_cast<PrivateJack*>(data);
  ++self->xruns_;
  std::lock_guard lock(self->mutex_);
  self->xrun_frames_.push_back(jack_frame_time(self->client_));
  return 0;
}

std::vector<jack_nframes_t> PrivateJack::XRunFrames() {
  std::lock_guard lock(mutex_);
  return xrun_frames_;
}

jack_nframes_t PrivateJack::FrameTime() const { return client_ ? jack_frame_time(client_) : 0; }

// --- PrivatePulse ------------------------------------------------------------

std::string SoundServerName(SoundServer server) {
  return server == SoundServer::kPipeWire ? "PipeWire" : "PulseAudio";
}

PrivatePulse::PrivatePulse(SoundServer server) : kind_(server) {
  if (!ToolOnPath("pactl") || !ToolOnPath("parecord")) {
    SetMissing("pactl/parecord", "pulseaudio-utils", "cannot watch or record the sound server");
    return;
  }
  if (server == SoundServer::kPipeWire) {
    StartPipeWire();
  } else {
    StartPulseAudio();
  }
}

void PrivatePulse::StartPulseAudio() {
  if (!ToolOnPath("pulseaudio")) {
    SetMissing("pulseaudio", "pulseaudio", "cannot test with a sound server");
    return;
  }
  dir_ = std::make_unique<TempDir>("virello-pulse");
  const fs::path& dir = dir_->Path();
  for (const char* sub : {"home", "config", "runtime"}) fs::create_directory(dir / sub);
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // Clients never start a daemon of their own, whatever the user's settings say.
  std::ofstream(dir / "client.conf") << "autospawn = no\n";
  socket_ = dir / "native";
  log_ = dir / "pulseaudio.log";
  LaunchPulseAudio();
}

void PrivatePulse::LaunchPulseAudio() {
  const fs::path& dir = dir_->Path();
  ChildProcess::Options options;
  // Appended to, so that a restarted daemon's log follows the first one's.
  options.log = log_.string();
  options.env = ServerEnvironment(dir);
  // -n: no configuration script, only the two modules: the daemon never looks
  // for sound cards or the user's set-up.
  daemon_ = ChildProcess::Start(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
       "--log-target=stderr",
       // As a desktop's server runs where it may: a starved server fills the
       // sink with silence, and the tests would hear dropouts that are not the program's.
       "--high-priority=true", "--realtime=true",
       std::string("--load=module-null-sink sink_name=") + kSink + " rate=" + std::to_string(kRate) +
           " channels=2 format=float32le",
       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()},
      options);
  if (!daemon_.Started()) {
    SetFailed("pulseaudio would not start: " + daemon_.Error());
    return;
  }
  if (!AwaitAnswer(daemon_, log_)) SetFailed("the private PulseAudio daemon did not come up:\n" + Problem());
}

void PrivatePulse::StartPipeWire() {
  for (const auto& [tool, package] : {std::pair{"pipewire", "pipewire"}, std::pair{"wireplumber", "wireplumber"},
                                      std::pair{"pipewire-pulse", "pipewire-pulse"},
                                      std::pair{"dbus-daemon", "dbus-daemon"}}) {
    if (!ToolOnPath(tool)) {
      SetMissing(tool, package, "cannot test with PipeWire");
      return;
    }
  }
  dir_ = std::make_unique<TempDir>("virello-pipewire");
  const fs::path& dir = dir_->Path();
  for (const char* sub : {"home", "config", "runtime", "config/wireplumber/main.lua.d",
                          "config/wireplumber/bluetooth.lua.d"}) {
    fs::create_directories(dir / sub);
  }
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(dir / "client.conf") << "autospawn = no\n";
  // The session manager of a test touches none of the machine's devices: the
  // null sink is the only one.
  std::ofstream(dir / "config/wireplumber/main.lua.d/90-virello-test.lua")
      << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n";
  std::ofstream(dir / "config/wireplumber/bluetooth.lua.d/90-virello-test.lua") << "bluez_monitor.enabled = false\n";
  // Its PulseAudio server listens in PULSE_RUNTIME_PATH.
  socket_ = dir / "runtime/native";

  // The session bus comes first: wireplumber and pipewire-pulse look for it
  // at start.
  std::vector<std::string> env = ServerEnvironment(dir);
  const std::optional<std::string> bus_address = StartSessionBus(dir, env, bus_);
  if (!bus_address) {
    SetFailed("the private session bus did not come up: " + bus_.Error() + "\n" + Tail(dir / "dbus.log"));
    return;
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus_address);
  pipewire_env_ = env;
  LaunchPipeWire();
}

void PrivatePulse::LaunchPipeWire() {
  const fs::path& dir = dir_->Path();
  const fs::path log = dir / "pipewire.log";
  ChildProcess::Options options;
  options.env = pipewire_env_;
  options.log = log.string();
  pipewire_ = ChildProcess::Start({"pipewire"}, options);
  const auto deadline = Clock::now() + 10s;
  std::error_code error;
  while (pipewire_.Running() && !fs::exists(dir / "runtime/pipewire-0", error) && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  if (!pipewire_.Running() || !fs::exists(dir / "runtime/pipewire-0", error)) {
    SetFailed("the private PipeWire did not come up: " + pipewire_.Error() + "\n" + Tail(log));
    return;
  }
  options.log = (dir / "wireplumber.log").string();
  wireplumber_ = ChildProcess::Start({"wireplumber"}, options);
  log_ = dir / "pipewire-pulse.log";
  options.log = log_.string();
  // At "info", it logs the buffer and period it sets for each stream: its
  // pactl reports no latency of them.
  options.env.push_back("PIPEWIRE_DEBUG=3");
  daemon_ = ChildProcess::Start({"pipewire-pulse"}, options);
  if (!wireplumber_.Started() || !daemon_.Started()) {
    SetFailed("wireplumber or pipewire-pulse would not start: " + wireplumber_.Error() + daemon_.Error());
    return;
  }
  if (!AwaitAnswer(daemon_, log_)) {
    SetFailed("PipeWire's PulseAudio server did not come up:\n" + Problem());
    return;
  }
  const CommandResult sink = Pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSink,
                                    "rate=" + std::to_string(kRate), "channels=2", "format=float32le"});
  // The sink is made in PipeWire's graph after the module has answered; every
  // stream goes to it once wireplumber has it as the default.
  while (sink.Ok() && Clock::now() < deadline + 5s) {
    if (Pactl({"set-default-sink", kSink}).Ok() && Pactl({"get-default-sink"}).output == std::string(kSink) + "\n") {
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  SetFailed(std::string("PipeWire's null sink ") + kSink + " did not come up:\n" + Tail(dir / "wireplumber.log") +
            Tail(log_));
}

bool PrivatePulse::AwaitAnswer(ChildProcess& process, const fs::path& log) {
  const auto deadline = Clock::now() + 10s;
  for (;;) {
    std::error_code error;
    if (fs::exists(socket_, error) && Pactl({"info"}).Ok()) return true;
    if (!process.Running() || Clock::now() > deadline) {
      SetFailed(Tail(log));
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

PrivatePulse::~PrivatePulse() {
  // The clients' server first, the graph and its bus last.
  StopServer();
  bus_.Stop(SIGTERM);
}

void PrivatePulse::Freeze() {
  if (!frozen_ && daemon_.Running() && kill(daemon_.Pid(), SIGSTOP) == 0) frozen_ = true;
}

void PrivatePulse::Thaw() {
  if (frozen_ && kill(daemon_.Pid(), SIGCONT) == 0) frozen_ = false;
}

void PrivatePulse::StopServer() {
  Thaw();
  daemon_.Stop(SIGTERM);
  wireplumber_.Stop(SIGTERM);
  pipewire_.Stop(SIGTERM);
}

bool PrivatePulse::Restart(std::chrono::milliseconds away, const std::function<void()>& meanwhile) {
  if (!dir_ || !Running()) return false;
  StopServer();
  const Clock::time_point back = Clock::now() + away;
  if (meanwhile) meanwhile();
  std::this_thread::sleep_until(back);
  return StartAgain();
}

void PrivatePulse::Stop() {
  if (dir_) StopServer();
}

bool PrivatePulse::StartAgain() {
  if (!dir_) return false;
  if (kind_ == SoundServer::kPipeWire) {
    LaunchPipeWire();
  } else {
    LaunchPulseAudio();
  }
  return Running();
}

bool PrivatePulse::AddSink(const std::string& name) {
  const CommandResult made = Pactl({"load-module", "module-null-sink", "sink_name=" + name,
                                    "rate=" + std::to_string(kRate), "channels=2", "format=float32le"});
  if (!made.Ok()) return false;
  const Clock::time_point made_at = Clock::now();
  // PipeWire makes the sink in its graph after the module has answered.
  const auto deadline = made_at + 5s;
  while (Pactl({"list", "short", "sinks"}).output.find(name + "\t") == std::string::npos) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  // PulseAudio's null sink renders its first block, as long as its longest
  // latency (2 s), the moment it is made, and what is streamed to it before
  // that block has gone by is heard only after it: a voice sung into it at
  // once would reach its monitor up to two seconds late.
  if (kind_ == SoundServer::kPulseAudio) std::this_thread::sleep_until(made_at + 2100ms);
  return true;
}

bool PrivatePulse::SetDefaultSink(const std::string& name) {
  if (!Pactl({"set-default-sink", name}).Ok()) return false;
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    if (Pactl({"get-default-sink"}).output == name + "\n") return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string PrivatePulse::Server() const { return dir_ ? "unix:" + socket_.string() : ""; }

std::string PrivatePulse::Log() const { return ReadAll(log_); }

std::vector<std::string> PrivatePulse::ClientEnvironment() const {
  if (!dir_) return {};
  return {"PULSE_SERVER=" + Server(), "PULSE_COOKIE=" + (dir_->Path() / "cookie").string(),
          "PULSE_CLIENTCONFIG=" + (dir_->Path() / "client.conf").string()};
}

CommandResult PrivatePulse::Pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, 10s, ClientEnvironment());
}

// --- PulseRecorder -----------------------------------------------------------

PulseRecorder::PulseRecorder(const PrivatePulse& pulse, const std::string& sink) {
  if (!pulse.Running()) {
    error_ = "no sound server: " + pulse.Problem();
    return;
  }
  file_ = pulse.Dir() / ("recording-" + std::to_string(++service_counter) + ".raw");
  ChildProcess::Options options;
  options.env = pulse.ClientEnvironment();
  options.log = (pulse.Dir() / "parecord.log").string();
  // Without a short latency parecord keeps most of the sound in its buffers and
  // loses it when it is stopped.
  parecord_ = ChildProcess::Start({"parecord", "--device=" + sink + ".monitor",
                                   "--latency-msec=20", "--format=float32le",
                                   "--rate=" + std::to_string(PrivatePulse::kRate), "--channels=1", "--raw",
                                   file_.string()},
                                  options);
  if (!parecord_.Started()) {
    error_ = "parecord would not start: " + parecord_.Error();
    return;
  }
  // The monitor streams silence while nothing plays: once some of it is in the
  // file the recording runs.
  const auto deadline = Clock::now() + 5s;
  for (;;) {
    std::error_code error;
    if (fs::exists(file_, error) && fs::file_size(file_, error) >= 4 * PrivatePulse::kRate / 50) break;
    if (!parecord_.Running() || Clock::now() > deadline) {
      error_ = "parecord does not record:\n" + Tail(pulse.Dir() / "parecord.log");
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

PulseRecorder::~PulseRecorder() {
  parecord_.Stop(SIGINT);
  std::error_code error;
  if (!file_.empty()) fs::remove(file_, error);
}

std::vector<float> PulseRecorder::Stop() {
  // SIGINT: parecord writes out what it holds and ends.
  parecord_.Stop(SIGINT);
  std::ifstream in(file_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// --- PrivateXvfb -------------------------------------------------------------

PrivateXvfb::PrivateXvfb(int width, int height) {
  if (!ToolOnPath("Xvfb")) {
    SetMissing("Xvfb", "xvfb", "cannot show real windows");
    return;
  }
  dir_ = std::make_unique<TempDir>("virello-xvfb");
  const fs::path log = dir_->Path() / "xvfb.log";
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    SetFailed(std::string("pipe: ") + std::strerror(errno));
    return;
  }
  ChildProcess::Options options;
  options.log = log.string();
  options.fd3 = ready[1];
  // -displayfd: the server takes the first free display itself and writes its
  // number once it accepts clients, so parallel tests never collide.
  xvfb_ = ChildProcess::Start({"Xvfb", "-displayfd", "3", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                               "-noreset"},
                              options);
  close(ready[1]);
  if (!xvfb_.Started()) {
    close(ready[0]);
    SetFailed("Xvfb would not start: " + xvfb_.Error());
    return;
  }
  const std::optional<std::string> number = ReadLine(ready[0], 10s);
  close(ready[0]);
  if (!number) {
    SetFailed("Xvfb did not come up:\n" + Tail(log));
    return;
  }
  display_ = ":" + *number;
}

PrivateXvfb::~PrivateXvfb() { xvfb_.Stop(SIGTERM); }

// --- PrivateSessionBus -------------------------------------------------------

PrivateSessionBus::PrivateSessionBus() {
  if (!ToolOnPath("dbus-daemon")) {
    SetMissing("dbus-daemon", "dbus-daemon", "cannot give the programs a session bus");
    return;
  }
  dir_ = std::make_unique<TempDir>("virello-dbus");
  const std::optional<std::string> address = StartSessionBus(dir_->Path(), ServerEnvironment(dir_->Path()), bus_);
  if (!address) {
    SetFailed("the private session bus did not come up: " + bus_.Error() + "\n" + Tail(dir_->Path() / "dbus.log"));
    return;
  }
  address_ = *address;
}

PrivateSessionBus::~PrivateSessionBus() { bus_.Stop(SIGTERM); }


// --- PrivateSway -------------------------------------------------------------

namespace {
// The user the compositor runs as when the tests run as root.
constexpr uid_t kNobody = 65534;
}  // namespace

PrivateSway::PrivateSway() {
  for (const auto& [tool, package] : {std::pair{"sway", "sway"}, std::pair{"swaymsg", "sway"},
                                      std::pair{"wtype", "wtype"}, std::pair{"setpriv", "util-linux"}}) {
    if (!ToolOnPath(tool)) {
      SetMissing(tool, package, "cannot show native Wayland windows");
      return;
    }
  }
  dir_ = std::make_unique<TempDir>("virello-sway");
  const fs::path& dir = dir_->Path();
  const fs::path runtime = dir / "runtime";
  const fs::path config = dir / "config";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // No bar, no background, no X server; the key repeat the tests count on.
  std::ofstream(config) << "xwayland disable\n"
                        << "input type:keyboard {\n"
                        << "  repeat_delay " << kRepeatDelay.count() << "\n"
                        << "  repeat_rate " << kRepeatRate << "\n"
                        << "}\n";
  std::vector<std::string> argv{"sway", "--config", config.string()};
  if (geteuid() == 0) {
    // The compositor's user reaches its configuration through the test's
    // folder, and owns its runtime folder, as a desktop session's user does.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read,
                    fs::perm_options::replace);
    if (chown(runtime.c_str(), kNobody, kNobody) != 0) {
      SetFailed(std::string("cannot hand the compositor's runtime folder to nobody: ") + std::strerror(errno));
      return;
    }
    // --pdeathsig keep: the change of user would clear it, and the
    // compositor would outlive a crashed test.
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                               "--clear-groups", "--pdeathsig", "keep"});
  }
  const fs::path log = dir / "sway.log";
  ChildProcess::Options options;
  options.log = log.string();
  options.env = {"HOME=" + runtime.string(),
                 "XDG_RUNTIME_DIR=" + runtime.string(),
                 "XDG_CONFIG_HOME=" + runtime.string(),
                 "WLR_BACKENDS=headless",
                 "WLR_LIBINPUT_NO_DEVICES=1",
                 "WLR_RENDERER=pixman",
                 "WAYLAND_DISPLAY",
                 "DISPLAY",
                 "SWAYSOCK",
                 "DBUS_SESSION_BUS_ADDRESS"};
  sway_ = ChildProcess::Start(argv, options);
  if (!sway_.Started()) {
    SetFailed("sway would not start: " + sway_.Error());
    return;
  }
  // sway names its sockets itself: the first free "wayland-N" and
  // "sway-ipc.<uid>.<pid>.sock", both in its runtime folder.
  const auto deadline = Clock::now() + 15s;
  for (;;) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runtime, error)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_socket(error)) continue;
      if (name.rfind("wayland-", 0) == 0) socket_ = entry.path();
      if (name.rfind("sway-ipc.", 0) == 0) ipc_socket_ = entry.path();
    }
    if (!socket_.empty() && !ipc_socket_.empty() && Swaymsg({"-t", "get_version"}).Ok()) return;
    if (!sway_.Running() || Clock::now() > deadline) {
      SetFailed("the private sway did not come up:\n" + Tail(log));
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

PrivateSway::~PrivateSway() { sway_.Stop(SIGTERM); }

std::vector<std::string> PrivateSway::ClientEnvironment() const {
  return {"WAYLAND_DISPLAY=" + socket_.string(), "QT_QPA_PLATFORM=wayland", "DISPLAY"};
}

CommandResult PrivateSway::Swaymsg(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"swaymsg", "--socket", ipc_socket_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, 10s);
}

CommandResult PrivateSway::Type(const std::vector<std::string>& args, std::chrono::milliseconds timeout) const {
  std::vector<std::string> argv{"wtype", "-s", "250"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, timeout, {"WAYLAND_DISPLAY=" + socket_.string()});
}

}  // namespace virello::testing
