// SPDX-License-Identifier: GPL-3.0-or-later
#include "soundfont_files.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>

namespace virello::testing {
namespace {

// Builds SoundFont bytes in strings, from little-endian integers up through chunks and lists to
// whole RIFF files, and reads or writes bytes on disk. TinySoundFont's constructor fills info,
// sdta and the pdta array once; PresetData() and File() join them anew at each call, so one
// sub-chunk can be swapped beforehand. SlowlyRefusedSoundFont() does just that with the preset
// headers.
void Put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Low half first: 22050, or 0x5622, comes out as the bytes 22 56 00 00.
void Put32(std::string& out, std::uint32_t value) {
  Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(value >> 16));
}

// A name field of `size` bytes, padded with zeros.
std::string Name(std::string_view name, std::size_t size) {
  // Cutting at size - 1 leaves at least one zero at the end; size must not be 0.
  std::string field(name.substr(0, size - 1));
  field.resize(size, '\0');
  return field;
}

// A zone's bag, a generator and a list's terminal records.
std::string Bag(std::uint16_t gen, std::uint16_t mod) {
  std::string bag;
  Put16(bag, gen);
  Put16(bag, mod);
  return bag;
}
std::string Gen(std::uint16_t oper, std::uint16_t amount) { return Bag(oper, amount); }

}  // namespace

std::string Chunk(std::string_view id, std::string_view body) {
  std::string chunk(id);
  Put32(chunk, static_cast<std::uint32_t>(body.size()));
  chunk.append(body);
  // The pad byte keeps the next chunk at an even offset and is left out of this chunk's own size:
  // a 5-byte body records 5 yet takes 6. An enclosing list does count it, as part of its body.
  if (body.size() % 2 != 0) chunk.push_back('\0');
  return chunk;
}

std::string List(std::string_view kind, std::string_view chunks) {
  std::string body(kind);
  body.append(chunks);
  return Chunk("LIST", body);
}

std::string SoundFontFile(std::string_view chunks) {
  std::string body("sfbk");
  body.append(chunks);
  return Chunk("RIFF", body);
}

TinySoundFont::TinySoundFont(int major) {
  std::string version;
  Put16(version, static_cast<std::uint16_t>(major));
  Put16(version, 1);
  info = List("INFO", Chunk("ifil", version) + Chunk("INAM", Name("Tiny", 6)));

  // A second of LA at 22050 Hz, then the 46 zeros every sample ends with.
  constexpr std::uint32_t kRate = 22050, kLength = kRate;
  std::string samples;
  for (std::uint32_t i = 0; i < kLength; ++i) {
    // Goes through int16_t because converting a negative double straight to an unsigned type is
    // undefined.
    Put16(samples, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                       12000 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate))));
  }
  samples.append(46 * 2, '\0');
  sdta = List("sdta", Chunk("smpl", samples));

  std::string phdr = Name("Piano", 20);
  Put16(phdr, 0);  // program
  Put16(phdr, 0);  // bank
  Put16(phdr, 0);  // first bag
  phdr.append(12, '\0');
  phdr += Name("EOP", 20);
  phdr.append(4, '\0');
  // One past Piano's only bag: a preset's zones run from its own first bag up to the next
  // record's, here 0 to 1.
  Put16(phdr, 1);
  phdr.append(12, '\0');

  std::string inst = Name("Sine", 20);
  Put16(inst, 0);
  inst += Name("EOI", 20);
  Put16(inst, 1);

  std::string shdr = Name("LA", 20);
  Put32(shdr, 0);                 // start
  Put32(shdr, kLength);           // end
  Put32(shdr, 100);               // loop start
  Put32(shdr, kLength - 100);     // loop end
  Put32(shdr, kRate);
  shdr.push_back(69);             // original pitch
  shdr.push_back(0);              // correction
  Put16(shdr, 0);                 // link
  Put16(shdr, 1);                 // mono
  shdr += Name("EOS", 20);
  shdr.append(26, '\0');

  const std::string terminal_mod(10, '\0');
  // pdta[0] must stay the preset headers, which SlowlyRefusedSoundFont() replaces. In each bag
  // pair the second entry ends the first zone's generators at index 1, where the terminal record
  // sits.
  pdta = {Chunk("phdr", phdr),
          Chunk("pbag", Bag(0, 0) + Bag(1, 0)),
          Chunk("pmod", terminal_mod),
          Chunk("pgen", Gen(41, 0) + Gen(0, 0)),  // the instrument
          Chunk("inst", inst),
          Chunk("ibag", Bag(0, 0) + Bag(1, 0)),
          Chunk("imod", terminal_mod),
          Chunk("igen", Gen(53, 0) + Gen(0, 0)),  // the sample
          Chunk("shdr", shdr)};
}

std::string TinySoundFont::PresetData() const {
  std::string chunks;
  for (const std::string& chunk : pdta) chunks += chunk;
  return List("pdta", chunks);
}

std::string TinySoundFont::File() const { return SoundFontFile(info + sdta + PresetData()); }

std::string SlowlyRefusedSoundFont() {
  TinySoundFont font;
  // FluidSynth appends each preset to the end of a linked list: reading n of
  // them takes time that grows as n squared.
  std::string phdr;
  for (int i = 0; i < 20000; ++i) {
    phdr += Name("P" + std::to_string(i), 20);
    phdr.append(4, '\0');
    Put16(phdr, 1);  // each preset's first zone
    phdr.append(12, '\0');
  }
  phdr += Name("EOP", 20);
  phdr.append(4, '\0');
  Put16(phdr, 0);  // before the last preset's: out of order
  phdr.append(12, '\0');
  font.pdta[0] = Chunk("phdr", phdr);
  return SoundFontFile(font.info + font.sdta + font.PresetData());
}

std::string HeaderThenNoise(std::size_t size) {
  std::string bytes("RIFF");
  // The RIFF size leaves out the 8 bytes of id and size: 100 bytes in all record 92. The size
  // asked for must be at least 12, the length of the header.
  Put32(bytes, static_cast<std::uint32_t>(size - 8));
  bytes += "sfbk";
  // The fixed seed gives the same noise at every run.
  std::mt19937 random(18);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
  return bytes;
}

std::string FirstBytes(const std::filesystem::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // A short file keeps just what was read; one that cannot be opened gives an empty string.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace virello::testing
