// SPDX-License-Identifier: GPL-3.0-or-later
// The synthesiser's ALSA output on a device that does not open: it is not
// waited for, so that the next output in the synthesiser's order is tried at
// once. (Its coming back after a device that went: tests/e2e/alsa_desktop_test.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "AlsaOutput.h"
#include "services.h"

namespace virello::testing {
namespace {

using Clock = std::chrono::steady_clock;

class CountingSource final : public AlsaOutput::Source {
 public:
  bool RenderOrRest(float*, float*, int) override {
    ++rendered;
    return false;
  }
  void Interrupt() override {}
  void Lost() override { ++lost; }

  std::atomic<int> rendered{0};
  std::atomic<int> lost{0};
};

TEST(AlsaOutput, ADeviceThatDoesNotOpenIsNotWaitedFor) {
  TempDir dir{"virello-alsa"};
  const std::filesystem::path conf = dir.Path() / "asound.conf";
  // Nothing of the user's: the system's configuration is not read either.
  std::ofstream(conf) << "pcm.virello_no_server { type pulse server \"unix:" << (dir.Path() / "none").string()
                      << "\" }\n";
  const ScopedEnv env({"ALSA_CONFIG_PATH=" + conf.string()});
  struct Case {
    const char* what;
    const char* device;
  };
  for (const Case& c : {Case{"a device ALSA does not know", "virello_no_such_device"},
                        Case{"a plugin whose server is not there", "virello_no_server"}}) {
    SCOPED_TRACE(c.what);
    CountingSource source;
    const auto asked = Clock::now();
    const std::unique_ptr<AlsaOutput> output = AlsaOutput::Open(source, c.device, 48000, 256, 4, 0);
    const auto answered = Clock::now();
    EXPECT_EQ(output, nullptr);
    // Told before the first retry would have come: no wait, no retries.
    EXPECT_LT(answered - asked, AlsaOutput::kRetryEvery);
    EXPECT_EQ(source.rendered, 0);
    EXPECT_EQ(source.lost, 0);
  }
}

}  // namespace
}  // namespace virello::testing
