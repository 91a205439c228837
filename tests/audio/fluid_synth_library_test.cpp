// SPDX-License-Identifier: GPL-3.0-or-later
// How FluidSynth's library is told present before the window, against what
// the loader makes of the same file.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "FluidSynthLibrary.h"
#include "services.h"
#include "soundfont_files.h"

namespace virello {
namespace {

// What tells, before the window, that FluidSynth is installed: a file that the
// loader would refuse, or fault in, is never taken for a library, and the
// installed library is, so that the program need not load it to know.
TEST(SynthesiserLibraryCheck, TellsTheInstalledLibraryFromWhatTheLoaderCannotOpen) {
  const std::string installed = InstalledFluidSynth();
  if (!std::filesystem::exists(installed)) GTEST_SKIP() << installed << " is not installed";
  const std::string library = testing::FirstBytes(installed, 1 << 30);
  enum class Loader { kOpens, kRefuses, kFaults };
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: the installed file
    bool passes;                       // the check before the window
    Loader loader;
  };
  const std::vector<Case> cases = {
      {"the installed library", std::nullopt, true, Loader::kOpens},
      {"an empty file", "", false, Loader::kRefuses},
      {"a linker script", "INPUT(-lfluidsynth)\n", false, Loader::kRefuses},
      {"half an ELF header", library.substr(0, 32), false, Loader::kRefuses},
      // A download or a copy that stopped: its header is whole.
      {"its first 64 KiB", library.substr(0, 64 << 10), false, Loader::kFaults},
      {"its first half", library.substr(0, library.size() / 2), false, Loader::kFaults},
  };
  testing::TempDir dir("virello-library-check");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = installed;
    if (c.bytes) {
      path = (dir.Path() / ("case" + std::to_string(++n) + ".so")).string();
      ASSERT_TRUE(testing::WriteBytes(path, *c.bytes));
    }
    EXPECT_EQ(LooksLikeSharedObject(path), c.passes);
    if (c.loader == Loader::kFaults) continue;  // SIGBUS, in this process
    void* opened = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    EXPECT_EQ(opened != nullptr, c.loader == Loader::kOpens) << (opened ? "" : dlerror());
    if (opened) dlclose(opened);
  }
  EXPECT_FALSE(LooksLikeSharedObject((dir.Path() / "missing.so").string()));
}

}  // namespace
}  // namespace virello
