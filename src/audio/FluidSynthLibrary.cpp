// SPDX-License-Identifier: GPL-3.0-or-later
// The opening of FluidSynth's library and the check that it is there (FluidSynthLibrary.h).
#include "FluidSynthLibrary.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "SoundLog.h"

namespace virello {
namespace {

// Filled once, before any engine exists, and only read after: no lock on the
// rendering thread.
FluidSynthFunctions functions;

constexpr const char kSoname[] = "libfluidsynth.so.3";

}  // namespace

bool OpenFluidSynth() {
  static const bool opened = OpenLibraryFunctions(kSoname, "built-in synthesiser",
                                                  VIRELLO_FIND_FUNCTIONS(VIRELLO_FLUIDSYNTH_FUNCTIONS, functions));
  return opened;
}

const FluidSynthFunctions& FluidSynth() { return functions; }

bool LooksLikeSharedObject(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  in.seekg(0);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_type != ET_DYN || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0) {
    return false;
  }
  // The loader maps each loadable segment from the file: a file cut short
  // inside one would fault on the first page past its end (SIGBUS), not fail.
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return false;
    if (segment.p_type == PT_LOAD && (segment.p_filesz > size || segment.p_offset > size - segment.p_filesz)) {
      return false;
    }
  }
  return true;
}

std::string InstalledFluidSynth() { return std::string(VIRELLO_FLUIDSYNTH_LIBDIR) + "/" + kSoname; }

bool FluidSynthInstalled() {
  // Opening FluidSynth loads some forty libraries, several milliseconds that
  // would stand before the window; a look at one file does not. The loader
  // looks in LD_LIBRARY_PATH first.
  std::vector<std::string> files;
  if (const char* paths = std::getenv("LD_LIBRARY_PATH")) {
    std::stringstream list(paths);
    for (std::string folder; std::getline(list, folder, ':');) {
      if (!folder.empty()) files.push_back(folder + "/" + kSoname);
    }
  }
  files.push_back(InstalledFluidSynth());
  for (const std::string& path : files) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    if (LooksLikeSharedObject(path)) return true;
    // The loader would take this one, and fail on it or fault in it.
    qCWarning(lcSound, "built-in synthesiser: %s is damaged: it could not be opened", path.c_str());
    return false;
  }
  // Installed elsewhere, if at all: only the loader can tell.
  return OpenFluidSynth();
}

}  // namespace virello
