// SPDX-License-Identifier: GPL-3.0-or-later
// The echo canceller on rendered rooms: the piano of the built-in synthesiser
// (FluidSynth offline) through a room to the microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "EchoCanceller.h"
#include "EchoReference.h"
#include "SynthEngine.h"
#include "pitch.h"
#include "room.h"

namespace virello::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;
constexpr double kStep = 1.0;  // seconds a step of the scale, as the program plays it
const std::vector<double> kScale = {60, 62, 64, 65, 67, 69, 71, 72};

Clock::duration Seconds(double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); }

// The DO major scale on the piano, a step every kStep, and its last note's release.
std::vector<float> PianoScale(SynthEngine& synth) {
  synth.Reset();
  synth.Render(500ms);
  std::vector<TimedMessage> messages;
  for (std::size_t i = 0; i < kScale.size(); ++i) {
    const auto note = static_cast<PackedMessage>(kScale[i]);
    const auto at = std::chrono::microseconds(static_cast<long long>(i * kStep * 1e6));
    messages.push_back({at, PackedMessage(0x90 | (note << 8) | (100 << 16))});
    messages.push_back({at + std::chrono::microseconds(static_cast<long long>(kStep * 1e6) - 1000), PackedMessage(0x90 | (note << 8))});
  }
  return synth.RenderSequence(messages, std::chrono::milliseconds(static_cast<int>(kScale.size() * kStep * 1000) + 500));
}

// Plays `speakers` through the reference as the synthesiser's output would
// (256-frame blocks, each handed over before it is heard) and feeds `mic`
// to the canceller in the microphone's 20 ms fragments; what came out,
// placed back on the input's time (Delay() taken off).
struct Heard {
  std::vector<float> cancelled;
  Clock::time_point start;
};
Heard PlayAndHear(EchoCanceller& canceller, EchoReference& reference, const std::vector<float>& speakers,
                  const std::vector<float>& mic, Clock::time_point start) {
  std::vector<float> out;
  std::size_t published = 0;
  const std::size_t fragment = 960;
  for (std::size_t at = 0; at < mic.size(); at += fragment) {
    // The output runs a buffer ahead of what is heard.
    while (published < speakers.size() && published < at + fragment + 4800) {
      const int frames = static_cast<int>(std::min<std::size_t>(256, speakers.size() - published));
      reference.Publish(speakers.data() + published, speakers.data() + published, frames,
                        start + Seconds(published / kRate));
      published += static_cast<std::size_t>(frames);
    }
    const std::size_t n = std::min(fragment, mic.size() - at);
    canceller.Process({mic.data() + at, n}, start + Seconds(at / kRate), out);
  }
  const std::size_t delay = static_cast<std::size_t>(canceller.Delay());
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(delay, out.size())));
  out.resize(mic.size(), 0.0f);
  return {out, start};
}

double EnergyDb(const std::vector<float>& sound, double from_s, double to_s) {
  double e = 1e-20;
  for (std::size_t i = static_cast<std::size_t>(from_s * kRate); i < std::min(sound.size(), static_cast<std::size_t>(to_s * kRate)); ++i)
    e += double(sound[i]) * sound[i];
  return 10 * std::log10(e);
}

class EchoCancellerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    synth_ = SynthEngine::Instance();
    if (!synth_) GTEST_SKIP() << "no SoundFont";
    ASSERT_TRUE(synth_->AwaitReady());
    ASSERT_EQ(synth_->SampleRate(), kRate);
    piano_ = PianoScale(*synth_);
  }

  std::shared_ptr<SynthEngine> synth_;
  std::vector<float> piano_;
  EchoReference reference_;
};

struct RoomCase {
  const char* name;
  Room room;
  EchoCanceller::Status after_two_scales;
};

void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.name; }

class EchoCancellerRooms : public EchoCancellerTest, public ::testing::WithParamInterface<RoomCase> {};

// A room it can learn is learnt within the first scale (the echo 10 dB down
// over its second half), and a microphone the desktop processes is told
// apart: the echo is barely reduced there.
TEST_P(EchoCancellerRooms, LearnsTheRoomWithinTheFirstScaleOrSaysItCannot) {
  const RoomCase& c = GetParam();
  const std::vector<float> echo = ThroughRoom(piano_, c.room, kRate);
  EchoCanceller canceller(static_cast<int>(kRate), reference_);
  const Clock::time_point start = Clock::now();
  const Heard first = PlayAndHear(canceller, reference_, piano_, echo, start);
  // Its first moments of the program's sound are not vouched for: it has not learnt the room.
  EXPECT_TRUE(canceller.Residual(start + 100ms, start + 150ms));
  const Clock::time_point again = start + Seconds(echo.size() / kRate);
  const Heard second = PlayAndHear(canceller, reference_, piano_, echo, again);
  EXPECT_EQ(canceller.State(), c.after_two_scales);
  const double end = kScale.size() * kStep;
  // The last note of the first scale, once it has sounded half a second, and the whole second scale.
  const double last_note = EnergyDb(echo, end - 0.5, end) - EnergyDb(first.cancelled, end - 0.5, end);
  const double learnt = EnergyDb(echo, 0, end) - EnergyDb(second.cancelled, 0, end);
  if (c.after_two_scales == EchoCanceller::Status::Cancelling) {
    EXPECT_GE(last_note, 10.0) << "within the first scale";
    EXPECT_GE(learnt, 10.0) << "once the room is learnt";
  } else {
    EXPECT_LT(learnt, 6.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , EchoCancellerRooms,
    ::testing::Values(RoomCase{"Desk", Room{}, EchoCanceller::Status::Cancelling},
                      RoomCase{"FarAndLoud", Room{80ms, -4, 150, 300ms, -15, false, 2}, EchoCanceller::Status::Cancelling},
                      RoomCase{"LaptopNear", Room{15ms, -12, 400, 150ms, -20, false, 3}, EchoCanceller::Status::Cancelling},
                      RoomCase{"ProcessedMicrophone", Room{40ms, -9, 200, 250ms, -18, true, 4},
                               EchoCanceller::Status::Processed}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace virello::testing
