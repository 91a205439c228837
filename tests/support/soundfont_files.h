// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// SoundFont files, whole and damaged, for the tests of what the built-in
// synthesiser does with what it finds on the disk. Bytes are kept in strings.

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace virello::testing {

// A RIFF chunk: `id`, the body's size, the body.
std::string Chunk(std::string_view id, std::string_view body);
// A "LIST" chunk of `kind` holding `chunks`.
std::string List(std::string_view kind, std::string_view chunks);
// A whole file: "RIFF", its size, "sfbk", then `chunks`.
std::string SoundFontFile(std::string_view chunks);

// The parts of a SoundFont 2 with one preset, the piano (bank 0, program 0):
// one instrument over one short sample of a sine. FluidSynth loads it whole.
struct TinySoundFont {
  std::string info;                // the INFO list
  std::string sdta;                // the sample data list
  std::array<std::string, 9> pdta;  // the nine sub-chunks of the preset data, in order
  // `major`: the version of the SoundFont format the file claims (2).
  explicit TinySoundFont(int major = 2);
  std::string PresetData() const;  // the pdta list of the nine
  std::string File() const;        // INFO, sdta and pdta in a file
};

// A SoundFont whose headers are sound and whose preset list FluidSynth refuses
// only once it has read all of its 20,000 presets (the last index is out of
// order): a second or more after the loading starts, on any machine.
std::string SlowlyRefusedSoundFont();

// `size` bytes: the RIFF "sfbk" header, its size right, then noise.
std::string HeaderThenNoise(std::size_t size);

// The first `size` bytes of the file at `path`; fewer when it is shorter.
std::string FirstBytes(const std::filesystem::path& path, std::size_t size);

// Writes `bytes` to `path`; false when it cannot.
bool WriteBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace virello::testing
