// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the end-to-end tests measure in real sound and real screens.

#include <QImage>
#include <QRect>
#include <QString>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jack_takes.h"
#include "services.h"

namespace virello::testing {

// Where the tests leave their screenshots (the build tree's artefacts folder).
std::filesystem::path ArtefactPath(const std::string& file_name);

// The image of an X window dump (the output of xwd: 24- or 32-bit TrueColor
// ZPixmap, as Xvfb gives); a null image when it is not one. `crop`, when given,
// cuts it down to that rectangle of the dump.
QImage ImageFromXwd(const std::string& xwd, std::optional<QRect> crop = std::nullopt);

// How many different colours an image shows: a window that was never painted
// shows one.
std::size_t DistinctColours(const QImage& image);

// Where sound begins and ends in a recording: the first and the last sample
// louder than `threshold`; nothing in a silent recording.
struct SoundSpan {
  std::size_t begin;
  std::size_t end;  // one past the last loud sample
};
std::optional<SoundSpan> FindSound(std::span<const float> samples, float threshold = 1e-3f);

// Runs of exactly zero samples of at least `shortest` samples: in the middle of
// a note, the gaps a sound server fills when the program's audio came too late.
struct Gap {
  std::size_t at;
  std::size_t length;
};
std::vector<Gap> ZeroRuns(std::span<const float> samples, std::size_t shortest);

// What PulseAudio reports of the playback streams of process `pid` (from
// "pactl list sink-inputs"): the stream's buffer latency and the sink's
// latency, in microseconds.
struct StreamLatency {
  double buffer_us;
  double sink_us;
};
std::vector<StreamLatency> StreamLatencies(const std::string& pactl_sink_inputs, long pid);
// The same for this process's streams on `pulse`.
std::vector<StreamLatency> OwnStreams(const PrivatePulse& pulse);
// Waits until this process has one stream on `pulse` and it has settled (its
// sink latency steady and short): an idle null sink first runs with long blocks
// and takes a new stream's blocks at that pace before it adapts (PipeWire
// reports no sink latency of a stream: there only the stream is waited for).
// False when that takes longer than `timeout`.
bool AwaitSettledStream(const PrivatePulse& pulse, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// What PipeWire's PulseAudio server set for this process's playback stream on
// `pulse`: the buffer it keeps filled from the program (as buffer_us) and the
// period of the graph that the stream asked for (as sink_us), at which the sink
// takes it. pipewire-pulse reports no latency of its streams to pactl (0 for
// both); it logs these when it makes the stream. Nothing when there is no such
// stream or line.
std::optional<StreamLatency> PipeWireStreamLatency(const PrivatePulse& pulse);

// The latency the first sink is configured to (from "pactl list sinks"): the
// shortest one its streams asked for, in microseconds.
double ConfiguredSinkLatency(const std::string& pactl_sinks);

// The servers for the sound tests that run on each, as a test's parameter
// (INSTANTIATE_TEST_SUITE_P(, Suite, kEachSoundServer, SoundServerTestName)).
inline const auto kEachSoundServer = ::testing::Values(SoundServer::kPulseAudio, SoundServer::kPipeWire);
std::string SoundServerTestName(const ::testing::TestParamInfo<SoundServer>& info);

// How a test starts the real program: with a home of its own in `home` (its
// configuration, cache and runtime folders made there), so that the toolkit
// finds no settings of the user's, and with `env` on top (the display and the
// sound server it is to reach). Its output goes to ProgramLog(home). Built with
// AddressSanitizer, it is told of the system's D-Bus library's leaks, which
// would otherwise end it with an error.
ChildProcess::Options ProgramOptions(const std::filesystem::path& home, const std::vector<std::string>& env);
// What the program started with ProgramOptions(home, ...) has printed.
std::string ProgramLog(const std::filesystem::path& home);

// A voice of the GM SoundFont (`program`, 52 or 53 for the recorded ones)
// holding `note` for 1.5 s, rendered offline and written to `file` as mono
// 32-bit floats; false when no SoundFont could be loaded.
bool WriteVoice(const std::filesystem::path& file, int program, int note);
// Plays a file made by WriteVoice into the private daemon's sink (paplay), as
// a singer sings into a microphone when the sink's monitor is the source.
ChildProcess PlayIntoSink(const PrivatePulse& pulse, const std::filesystem::path& file);

// The id of the program's main window on `xvfb` (xdotool's search by its
// title) once it is shown, "" when it is not within `timeout`.
std::string AwaitMainWindow(const PrivateXvfb& xvfb, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The non-empty lines of a command's output.
std::vector<std::string> Lines(const std::string& text);

// The number of times `text` holds `part`.
std::size_t Occurrences(const std::string& text, const std::string& part);

}  // namespace virello::testing
