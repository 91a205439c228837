// SPDX-License-Identifier: GPL-3.0-or-later
#include "e2e_support.h"

#include "SynthEngine.h"
#include "offline_synth.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdint>
#include <regex>
#include <set>
#include <system_error>
#include <thread>

namespace virello::testing {
namespace {

// Turns what the tests capture (window dumps, float samples, pactl's JSON, a sound daemon's log)
// into values they can compare, and prepares the processes that produce it. OwnStreams passes
// pactl's output through StreamLatencies, and AwaitSettledStream polls that until two readings
// agree. Some helpers work in pairs: ProgramLog reads the log file that ProgramOptions names, and
// PlayIntoSink must describe the headerless samples just as WriteVoice wrote them. Unusable dumps,
// missing streams and timeouts come back as null, empty or false results.
std::uint32_t BigEndian32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// The 8-bit value of the colour channel that `mask` selects in `pixel`.
int Channel(std::uint32_t pixel, std::uint32_t mask) {
  // An empty mask has no set bit for the loop below to stop at, and would make the divisor zero.
  if (mask == 0) return 0;
  int shift = 0;
  while (!(mask >> shift & 1u)) ++shift;
  // Scales the field to 0..255 whatever its width: mask 0xF800 gives shift 11 and max 31, so a
  // field of 16 becomes 16 * 255 / 31 = 131.
  const std::uint32_t max = mask >> shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255u / max);
}

}  // namespace

std::filesystem::path ArtefactPath(const std::string& file_name) {
  const std::filesystem::path dir = VIRELLO_ARTEFACT_DIR;
  // With an error code the call does not throw; a folder that could not be made shows up only when
  // the caller writes to the path.
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return dir / file_name;
}

QImage ImageFromXwd(const std::string& xwd, std::optional<QRect> crop) {
  // The header: 25 big-endian 32-bit fields, then the window's name.
  constexpr std::size_t kFields = 25;
  // All 100 header bytes must be present before any field is read.
  if (xwd.size() < kFields * 4) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(xwd.data());
  std::uint32_t h[kFields];
  for (std::size_t i = 0; i < kFields; ++i) h[i] = BigEndian32(bytes + 4 * i);
  const std::uint32_t header_size = h[0], format = h[2], width = h[4], height = h[5], byte_order = h[7],
                      bits_per_pixel = h[11], bytes_per_line = h[12], red_mask = h[14], green_mask = h[15],
                      blue_mask = h[16], colours = h[19];
  constexpr std::uint32_t kZPixmap = 2;
  if (format != kZPixmap || (bits_per_pixel != 32 && bits_per_pixel != 24)) return {};
  // The pixels follow the header and the colour table: a header of 107 bytes and 256 colours put
  // them at 107 + 3072 = 3179. The sums are done in size_t so that large 32-bit fields do not
  // wrap.
  const std::size_t offset = std::size_t{header_size} + std::size_t{colours} * 12;  // 12 bytes per colour entry
  if (xwd.size() < offset + std::size_t{bytes_per_line} * height) return {};

  const std::size_t pixel_bytes = bits_per_pixel / 8;
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are bytes_per_line apart, which can exceed the pixels' own bytes: five 24-bit pixels
    // take 15 bytes but may be padded to 16.
    const unsigned char* line = bytes + offset + std::size_t{y} * bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = line + x * pixel_bytes;
      std::uint32_t pixel = 0;
      for (std::size_t b = 0; b < pixel_bytes; ++b) {
        // Byte order 0: least significant byte first.
        const std::size_t shift = byte_order == 0 ? 8 * b : 8 * (pixel_bytes - 1 - b);
        // The bytes 11 22 33 (hex) become 0x332211 in byte order 0 and 0x112233 otherwise.
        pixel |= std::uint32_t{p[b]} << shift;
      }
      image.setPixel(static_cast<int>(x), static_cast<int>(y),
                     qRgb(Channel(pixel, red_mask), Channel(pixel, green_mask), Channel(pixel, blue_mask)));
    }
  }
  return crop ? image.copy(*crop) : image;
}

// A null image has no rows and gives 0.
std::size_t DistinctColours(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

std::optional<SoundSpan> FindSound(std::span<const float> samples, float threshold) {
  std::optional<SoundSpan> span;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) {
      // The first loud sample fixes the beginning; each later one only moves the end, so quiet
      // stretches in between stay inside the span. With 0, 0.5, 0, 0.5, 0 the result is {1, 4}.
      if (!span) span = SoundSpan{i, i + 1};
      span->end = i + 1;
    }
  }
  return span;
}

std::vector<Gap> ZeroRuns(std::span<const float> samples, std::size_t shortest) {
  std::vector<Gap> gaps;
  std::size_t run = 0;
  // The extra step past the last sample closes a run that reaches the end: for 1, 0, 0, 0 and a
  // shortest of 3, the step at i = 4 adds {1, 3}. `shortest` must be at least 1, or each non-zero
  // sample adds an empty gap.
  for (std::size_t i = 0; i <= samples.size(); ++i) {
    if (i < samples.size() && samples[i] == 0.0f) {
      ++run;
      continue;
    }
    if (run >= shortest) gaps.push_back({i - run, run});
    run = 0;
  }
  return gaps;
}

std::vector<StreamLatency> StreamLatencies(const std::string& pactl_sink_inputs, long pid) {
  std::vector<StreamLatency> latencies;
  // Text that is not JSON gives an empty array, so it looks the same as having no streams.
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(pactl_sink_inputs));
  for (const QJsonValue& value : document.array()) {
    const QJsonObject input = value.toObject();
    // The process id is a string in the JSON, hence the comparison as text; a stream without one
    // yields an empty string, which matches no pid.
    const QString owner = input[QStringLiteral("properties")].toObject()[QStringLiteral("application.process.id")].toString();
    if (owner != QString::number(pid)) continue;
    latencies.push_back({input[QStringLiteral("buffer_latency_usec")].toDouble(),
                         input[QStringLiteral("sink_latency_usec")].toDouble()});
  }
  return latencies;
}

std::vector<StreamLatency> OwnStreams(const PrivatePulse& pulse) {
  return StreamLatencies(pulse.Pactl({"--format=json", "list", "sink-inputs"}).output, getpid());
}

std::optional<StreamLatency> PipeWireStreamLatency(const PrivatePulse& pulse) {
  const QJsonDocument inputs =
      QJsonDocument::fromJson(QByteArray::fromStdString(pulse.Pactl({"--format=json", "list", "sink-inputs"}).output));
  for (const QJsonValue& value : inputs.array()) {
    const QJsonObject input = value.toObject();
    const QJsonObject properties = input[QStringLiteral("properties")].toObject();
    // The first stream of this process decides the result; later ones are not looked at.
    if (properties[QStringLiteral("application.process.id")].toString() != QString::number(getpid())) continue;
    // The stream's sample format, "float32le 2ch 48000Hz", read from the one
    // field that has that form: the bytes of one frame and the rate.
    const std::regex sample_format(R"(^[a-z]+?(8|16|24|32)\S*\s+(\d+)ch\s+(\d+)Hz)");
    // Declared outside the loop because the match holds iterators into this string, which must
    // outlive the search.
    std::string field;
    std::smatch format;
    for (const QJsonValue& value : input) {
      field = value.toString().toStdString();
      if (std::regex_search(field, format, sample_format)) break;
    }
    if (format.empty()) return std::nullopt;
    // "float32le 2ch 48000Hz" gives 32 / 8 * 2 = 8 bytes a frame.
    const double frame_bytes = std::stoi(format[1]) / 8 * std::stoi(format[2]);
    const double rate = std::stoi(format[3]);
    // "... fix_playback_buffer_attr()] [FluidSynth] maxlength:... tlength:6144 ... latency:256/48000 ..."
    const std::string name = properties[QStringLiteral("application.name")].toString().toStdString();
    const std::string log = pulse.Log();
    // The application's name is escaped so that characters such as "." or "(" in it match
    // literally.
    const std::regex line(R"(fix_playback_buffer_attr\(\)\] \[)" + std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          R"(\].* tlength:(\d+) .* latency:(\d+)/(\d+))");
    std::optional<StreamLatency> latency;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      // Each match replaces the one before, so the last line logged wins. With 8-byte frames at
      // 48000 Hz, tlength 6144 is 768 frames or 16000 us, and latency 256/48000 is about 5333 us.
      latency = StreamLatency{std::stod(m[1]) / frame_bytes / rate * 1e6, std::stod(m[2]) / std::stod(m[3]) * 1e6};
    }
    return latency;
  }
  return std::nullopt;
}

bool AwaitSettledStream(const PrivatePulse& pulse, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Negative means no reading yet; 0 is a valid reading, the one PipeWire gives.
  double last = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<StreamLatency> streams = OwnStreams(pulse);
    if (streams.size() == 1 && streams[0].sink_us < 100'000) {
      // Settled means two readings under 100 ms that differ by less than 2 ms: 40000 then 39000 us
      // passes, 60000 then 40000 us polls on.
      if (last >= 0 && std::abs(streams[0].sink_us - last) < 2'000) return true;
      last = streams[0].sink_us;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

double ConfiguredSinkLatency(const std::string& pactl_sinks) {
  const QJsonArray sinks = QJsonDocument::fromJson(QByteArray::fromStdString(pactl_sinks)).array();
  // No sinks, or unreadable text, counts as a latency of 0.
  if (sinks.isEmpty()) return 0;
  return sinks[0].toObject()[QStringLiteral("latency")].toObject()[QStringLiteral("configured")].toDouble();
}

std::string SoundServerTestName(const ::testing::TestParamInfo<SoundServer>& info) {
  return SoundServerName(info.param);
}

ChildProcess::Options ProgramOptions(const std::filesystem::path& home, const std::vector<std::string>& env) {
  // Only the last folder level is created, so `home` must already exist.
  for (const char* sub : {"config", "cache", "runtime"}) std::filesystem::create_directory(home / sub);
  // The XDG rules want the runtime folder open to its owner alone; replacing the permissions drops
  // whatever the umask left to others.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  ChildProcess::Options options;
  options.log = (home / "virello.log").string();
  const char* lsan = std::getenv("LSAN_OPTIONS");
  // Options already set by the caller's environment are kept, joined to the suppressions by a
  // colon.
  options.env = {std::string("LSAN_OPTIONS=") + (lsan ? std::string(lsan) + ":" : std::string()) +
                     "suppressions=" + VIRELLO_LSAN_SUPPRESSIONS,
                 "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                 "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_RUNTIME_DIR=" + (home / "runtime").string()};
  options.env.insert(options.env.end(), env.begin(), env.end());
  return options;
}

std::string ProgramLog(const std::filesystem::path& home) { return ReadAll(home / "virello.log"); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool WriteVoice(const std::filesystem::path& file, int program, int note) {
  using namespace std::chrono_literals;
  std::shared_ptr<SynthEngine> synth = SynthEngine::Instance();
  if (!synth) return false;
  synth->Reset();
  // Messages are packed with the status in the low byte: note 60 at velocity 100 is 0x643C90. The
  // program change comes before the note so that the note uses it, and a note-on with velocity 0
  // releases it. Rendering to 2000 ms leaves half a second for the sound to die away.
  const std::vector<TimedMessage> messages = {{0us, ShortMessage(0xC0 | (program << 8))},
                                              {10ms, ShortMessage(0x90 | (note << 8) | (100 << 16))},
                                              {1500ms, ShortMessage(0x90 | (note << 8))}};
  const std::vector<float> sound = RenderSequence(*synth, messages, 2000ms);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size() * sizeof(float)));
  // A file that could not be opened leaves the stream failed, so false covers that as well as an
  // empty rendering.
  return !sound.empty() && static_cast<bool>(out);
}

ChildProcess PlayIntoSink(const PrivatePulse& pulse, const std::filesystem::path& file) {
  ChildProcess::Options options;
  options.env = pulse.ClientEnvironment();
  // Raw samples carry no header, so a wrong rate here would change the pitch and length of the
  // voice.
  return ChildProcess::Start({"paplay", "--raw", "--format=float32le", "--channels=1",
                              "--rate=" + std::to_string(SynthEngine::kSampleRate),
                              std::string("--device=") + PrivatePulse::kSink, file.string()},
                             options);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes after the whole match, so matches do not overlap: "aaaa" holds "aa" twice.
  // `part` must not be empty, or the search would never advance.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string AwaitMainWindow(const PrivateXvfb& xvfb, std::chrono::milliseconds timeout) {
  using namespace std::chrono_literals;
  // The deadline is checked only between searches, so a slow xdotool can overrun it by up to its
  // own 10 s limit.
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    const std::vector<std::string> windows = Lines(
        RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^V I R E L L O$"}, 10s, {xvfb.Environment()})
            .output);
    // Several matches are treated like none and asked for again, so the id returned is
    // unambiguous.
    if (windows.size() == 1) return windows.front();
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

}  // namespace virello::testing
