// SPDX-License-Identifier: GPL-3.0-or-later
// The piano-only view of a SoundFont and its checks (PianoSoundFont.h).
#include "PianoSoundFont.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "FluidSynthLibrary.h"

namespace virello {
namespace {

constexpr char kPianoSuffix[] = "#piano";

// The sizes of the records of the preset data ("pdta") of a SoundFont 2 file.
constexpr std::size_t kPresetSize = 38, kBagSize = 4, kModSize = 10, kGenSize = 4, kInstSize = 22, kSampleSize = 46;
// Its nine sub-chunks, in the order they must come in, and the size of their records.
constexpr const char* kPdtaIds[] = {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"};
constexpr std::size_t kPdtaSizes[] = {kPresetSize, kBagSize, kModSize, kGenSize, kInstSize,
                                      kBagSize,    kModSize, kGenSize, kSampleSize};
// Generators that point at another record: a preset zone's instrument, an
// instrument zone's sample.
constexpr std::uint16_t kInstrumentGen = 41, kSampleIdGen = 53;
// Sample types that name a partner in wSampleLink (right, left, linked).
constexpr std::uint16_t kLinkedTypes = 2 | 4 | 8;
// The generator that limits a zone to a range of keys (low key in its first
// byte, high key in its second), and the keys the program plays: every note of
// its drills, scales, arpeggios and keys lies between these two.
constexpr std::uint16_t kKeyRangeGen = 43;
constexpr int kLowestNote = 55, kHighestNote = 78;

std::uint16_t U16(const char* at) { return static_cast<std::uint16_t>(static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8); }
void PutU16(char* at, std::uint16_t value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>(value >> 8);
}
std::uint32_t U32(const char* at) { return U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16; }
void PutU32(char* at, std::uint32_t value) {
  PutU16(at, static_cast<std::uint16_t>(value & 0xFFFF));
  PutU16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

// One sub-chunk of the preset data, as fixed-size records.
struct Records {
  std::vector<char> bytes;
  std::size_t size = 0;
  std::size_t Count() const { return size ? bytes.size() / size : 0; }
  const char* At(std::size_t i) const { return bytes.data() + i * size; }
};

// The records kept of one sub-chunk, in their new order.
struct Output {
  std::vector<char> bytes;
  std::size_t size;
  std::size_t Count() const { return bytes.size() / size; }
  char* Add(const char* record) {
    bytes.insert(bytes.end(), record, record + size);
    return bytes.data() + bytes.size() - size;
  }
};

// Old index -> new index, in the order of first use.
struct Renumbering {
  std::vector<std::size_t> order;
  std::map<std::size_t, std::size_t> index;
  std::uint16_t Of(std::size_t old) {
    auto [it, added] = index.try_emplace(old, order.size());
    if (added) order.push_back(old);
    return static_cast<std::uint16_t>(it->second);
  }
};

// True when the zone whose generators are [first, last) sounds for a key the
// program plays (a zone with no key range sounds for every key).
bool PlaysProgramKeys(const Records& gens, std::size_t first, std::size_t last) {
  for (std::size_t g = first; g < last; ++g) {
    if (U16(gens.At(g)) != kKeyRangeGen) continue;
    const int low = static_cast<unsigned char>(gens.At(g)[2]), high = static_cast<unsigned char>(gens.At(g)[3]);
    return high >= kLowestNote && low <= kHighestNote;
  }
  return true;
}

// Copies the zones [first_bag, last_bag) of one preset or instrument that
// sound for the program's keys, with their generators and modulators,
// renumbering what the `link` generator names.
void CopyZones(const Records& bags, const Records& gens, const Records& mods, std::size_t first_bag,
               std::size_t last_bag, std::uint16_t link, Renumbering& linked, Output& new_bags, Output& new_gens,
               Output& new_mods) {
  for (std::size_t b = first_bag; b < last_bag; ++b) {
    if (!PlaysProgramKeys(gens, U16(bags.At(b)), U16(bags.At(b + 1)))) continue;
    char* bag = new_bags.Add(bags.At(b));
    PutU16(bag, static_cast<std::uint16_t>(new_gens.Count()));
    PutU16(bag + 2, static_cast<std::uint16_t>(new_mods.Count()));
    for (std::size_t g = U16(bags.At(b)); g < U16(bags.At(b + 1)); ++g) {
      char* gen = new_gens.Add(gens.At(g));
      if (U16(gen) == link) PutU16(gen + 2, linked.Of(U16(gen + 2)));
    }
    for (std::size_t m = U16(bags.At(b) + 2); m < U16(bags.At(b + 1) + 2); ++m) new_mods.Add(mods.At(m));
  }
}

void AppendChunk(std::vector<char>& out, const char* id, const std::vector<char>& data) {
  out.insert(out.end(), id, id + 4);
  char size[4];
  PutU32(size, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), size, size + 4);
  out.insert(out.end(), data.begin(), data.end());
}

// The piano-only preset data made from the whole one: "LIST" <size> "pdta" and
// its nine sub-chunks. Nothing when the data is not as a SoundFont 2 has it, or
// holds no piano.
std::optional<std::vector<char>> PianoPresetData(const std::vector<char>& pdta) {
  std::map<std::string, Records> chunks;
  for (std::size_t at = 4; at + 8 <= pdta.size();) {
    const std::string id(pdta.data() + at, 4);
    const std::size_t size = U32(pdta.data() + at + 4);
    if (at + 8 + size > pdta.size()) return std::nullopt;
    chunks[id].bytes.assign(pdta.begin() + static_cast<long>(at + 8), pdta.begin() + static_cast<long>(at + 8 + size));
    at += 8 + size + (size & 1);
  }
  for (std::size_t i = 0; i < 9; ++i) {
    Records& r = chunks[kPdtaIds[i]];
    r.size = kPdtaSizes[i];
    // Every list ends with a terminal record, which the index ranges need.
    if (r.bytes.size() % r.size != 0 || r.Count() < 1) return std::nullopt;
  }
  const Records &phdr = chunks["phdr"], &pbag = chunks["pbag"], &pmod = chunks["pmod"], &pgen = chunks["pgen"];
  const Records &inst = chunks["inst"], &ibag = chunks["ibag"], &imod = chunks["imod"], &igen = chunks["igen"];
  const Records& shdr = chunks["shdr"];

  // Every range below is checked against its list before it is read.
  auto bags_ok = [](const Records& owners, std::size_t bag_at, const Records& bags, const Records& gens,
                    const Records& mods) {
    for (std::size_t i = 0; i + 1 < owners.Count(); ++i) {
      if (U16(owners.At(i) + bag_at) > U16(owners.At(i + 1) + bag_at)) return false;
    }
    if (U16(owners.At(owners.Count() - 1) + bag_at) >= bags.Count()) return false;
    for (std::size_t b = 0; b + 1 < bags.Count(); ++b) {
      if (U16(bags.At(b)) > U16(bags.At(b + 1)) || U16(bags.At(b) + 2) > U16(bags.At(b + 1) + 2)) return false;
    }
    return U16(bags.At(bags.Count() - 1)) <= gens.Count() && U16(bags.At(bags.Count() - 1) + 2) <= mods.Count();
  };
  if (!bags_ok(phdr, 24, pbag, pgen, pmod) || !bags_ok(inst, 20, ibag, igen, imod)) return std::nullopt;

  Output new_phdr{{}, kPresetSize}, new_pbag{{}, kBagSize}, new_pmod{{}, kModSize}, new_pgen{{}, kGenSize};
  Output new_inst{{}, kInstSize}, new_ibag{{}, kBagSize}, new_imod{{}, kModSize}, new_igen{{}, kGenSize};
  Output new_shdr{{}, kSampleSize};
  Renumbering instruments, samples;
  for (std::size_t p = 0; p + 1 < phdr.Count(); ++p) {
    if (U16(phdr.At(p) + 20) != 0 || U16(phdr.At(p) + 22) != 0) continue;  // program 0 of bank 0 only
    PutU16(new_phdr.Add(phdr.At(p)) + 24, static_cast<std::uint16_t>(new_pbag.Count()));
    CopyZones(pbag, pgen, pmod, U16(phdr.At(p) + 24), U16(phdr.At(p + 1) + 24), kInstrumentGen, instruments, new_pbag,
              new_pgen, new_pmod);
  }
  if (new_phdr.Count() == 0) return std::nullopt;
  for (std::size_t i = 0; i < instruments.order.size(); ++i) {
    const std::size_t old = instruments.order[i];
    if (old + 1 >= inst.Count()) return std::nullopt;
    PutU16(new_inst.Add(inst.At(old)) + 20, static_cast<std::uint16_t>(new_ibag.Count()));
    CopyZones(ibag, igen, imod, U16(inst.At(old) + 20), U16(inst.At(old + 1) + 20), kSampleIdGen, samples, new_ibag,
              new_igen, new_imod);
  }
  // A stereo sample brings its partner along (the list grows as it is walked).
  for (std::size_t i = 0; i < samples.order.size(); ++i) {
    const std::size_t old = samples.order[i];
    if (old + 1 >= shdr.Count()) return std::nullopt;
    char* sample = new_shdr.Add(shdr.At(old));
    if (U16(sample + 44) & kLinkedTypes && U16(sample + 42) + 1u < shdr.Count()) {
      PutU16(sample + 42, samples.Of(U16(sample + 42)));
    }
  }
  // The terminal records, pointing past the last kept record.
  auto end_lists = [](const Records& owners, std::size_t bag_at, Output& new_owners, const Records& bags,
                      Output& new_bags, const Records& gens, Output& new_gens, const Records& mods, Output& new_mods) {
    PutU16(new_owners.Add(owners.At(owners.Count() - 1)) + bag_at, static_cast<std::uint16_t>(new_bags.Count()));
    char* bag = new_bags.Add(bags.At(bags.Count() - 1));
    PutU16(bag, static_cast<std::uint16_t>(new_gens.Count()));
    PutU16(bag + 2, static_cast<std::uint16_t>(new_mods.Count()));
    new_gens.Add(gens.At(gens.Count() - 1));
    new_mods.Add(mods.At(mods.Count() - 1));
  };
  end_lists(phdr, 24, new_phdr, pbag, new_pbag, pgen, new_pgen, pmod, new_pmod);
  end_lists(inst, 20, new_inst, ibag, new_ibag, igen, new_igen, imod, new_imod);
  new_shdr.Add(shdr.At(shdr.Count() - 1));

  std::vector<char> body{'p', 'd', 't', 'a'};
  const Output* outputs[] = {&new_phdr, &new_pbag, &new_pmod, &new_pgen, &new_inst,
                             &new_ibag, &new_imod, &new_igen, &new_shdr};
  for (std::size_t i = 0; i < 9; ++i) AppendChunk(body, kPdtaIds[i], outputs[i]->bytes);
  std::vector<char> list;
  AppendChunk(list, "LIST", body);
  return list;
}

// The file FluidSynth is shown: the real file with its preset data replaced,
// as pieces either of the file (at the same place) or of memory.
struct Image {
  struct Piece {
    std::uint64_t at, size;
    std::uint64_t file_at;       // where a piece of the file starts in it
    const char* memory;          // or the piece's bytes
  };
  std::string path;
  std::vector<char> riff_head;  // "RIFF", the new size, "sfbk"
  std::vector<char> pdta;
  std::vector<Piece> pieces;
  std::uint64_t size = 0;
};

bool ReadAt(std::FILE* file, std::uint64_t at, char* out, std::size_t count) {
  return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, count, file) == count;
}

// Where the preset data of a SoundFont lies, found from the chunks' headers
// alone: a few reads of a few bytes, whatever the file's size.
struct Layout {
  std::uint64_t file_size;
  std::uint64_t pdta_at;    // of its "LIST" header
  std::uint64_t pdta_size;  // of the list's body: "pdta" and the nine sub-chunks
};

// The layout of a file that FluidSynth will take for a SoundFont 2, as far as
// its headers tell: a RIFF form "sfbk" exactly as long as the file, holding the
// lists INFO, sdta and pdta in that order, each inside the file; the samples'
// "smpl" inside sdta; the nine sub-chunks of pdta in their order, each inside
// it and a whole number of its records. FluidSynth reads them in this order,
// each header right after the previous chunk, and refuses a file that differs
// in any of these. Nothing when the file is not such a file: cut short (a
// download or a copy that stopped), or its contents are not what the header
// says.
std::optional<Layout> ReadLayout(std::FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ftello(file);
  if (end < 0) return std::nullopt;
  const auto file_size = static_cast<std::uint64_t>(end);
  char head[12];
  if (!ReadAt(file, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "sfbk", 4) != 0 || U32(head + 4) + std::uint64_t{8} != file_size) {
    return std::nullopt;
  }
  // A chunk of `id` at `at` whose body lies inside [at + 8, limit): its size.
  auto chunk = [&](std::uint64_t at, std::uint64_t limit, const char* id) -> std::optional<std::uint64_t> {
    char header[8];
    if (at + 8 > limit || !ReadAt(file, at, header, sizeof header) || std::memcmp(header, id, 4) != 0) {
      return std::nullopt;
    }
    const std::uint64_t size = U32(header + 4);
    if (at + 8 + size > limit) return std::nullopt;
    return size;
  };
  // The three lists, each "LIST" <size> <kind>.
  std::uint64_t at = 12, list_at[3] = {}, list_size[3] = {};
  static constexpr const char* kLists[] = {"INFO", "sdta", "pdta"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::optional<std::uint64_t> size = chunk(at, file_size, "LIST");
    char kind[4];
    if (!size || *size < 4 || !ReadAt(file, at + 8, kind, 4) || std::memcmp(kind, kLists[i], 4) != 0) {
      return std::nullopt;
    }
    list_at[i] = at;
    list_size[i] = *size;
    at += 8 + *size;
  }
  const std::uint64_t sdta_end = list_at[1] + 8 + list_size[1];
  if (list_size[1] > 4 && !chunk(list_at[1] + 12, sdta_end, "smpl")) return std::nullopt;
  const std::uint64_t pdta_end = list_at[2] + 8 + list_size[2];
  at = list_at[2] + 12;
  for (std::size_t i = 0; i < 9; ++i) {
    const std::optional<std::uint64_t> size = chunk(at, pdta_end, kPdtaIds[i]);
    if (!size || *size % kPdtaSizes[i] != 0 || (i == 0 && *size == 0)) return std::nullopt;
    at += 8 + *size;
  }
  return Layout{file_size, list_at[2], list_size[2]};
}

std::shared_ptr<const Image> MakeImage(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return nullptr;
  const std::optional<Layout> layout = ReadLayout(file.get());
  if (!layout) return nullptr;
  const std::uint64_t file_size = layout->file_size, pdta_at = layout->pdta_at, pdta_size = layout->pdta_size;
  std::vector<char> pdta(pdta_size);
  if (!ReadAt(file.get(), pdta_at + 8, pdta.data(), pdta.size())) return nullptr;
  std::optional<std::vector<char>> piano = PianoPresetData(pdta);
  if (!piano) return nullptr;

  auto image = std::make_shared<Image>();
  image->path = path;
  image->pdta = std::move(*piano);
  const std::uint64_t after_at = pdta_at + 8 + pdta_size + (pdta_size & 1);
  const std::uint64_t after_size = after_at < file_size ? file_size - after_at : 0;
  image->size = pdta_at + image->pdta.size() + after_size;
  image->riff_head = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 's', 'f', 'b', 'k'};
  PutU32(image->riff_head.data() + 4, static_cast<std::uint32_t>(image->size - 8));
  image->pieces = {{0, 12, 0, image->riff_head.data()},
                   {12, pdta_at - 12, 12, nullptr},
                   {pdta_at, image->pdta.size(), 0, image->pdta.data()},
                   {pdta_at + image->pdta.size(), after_size, after_at, nullptr}};
  return image;
}

// Made once per file: FluidSynth opens the file again whenever a preset's
// samples are to be loaded.
std::shared_ptr<const Image> ImageOf(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Image>> images;
  std::lock_guard lock(mutex);
  auto found = images.find(path);
  if (found == images.end()) found = images.emplace(path, MakeImage(path)).first;
  return found->second;
}

// An open file as FluidSynth reads it: the image of a piano-only name, or the
// plain file.
struct Handle {
  std::FILE* file = nullptr;
  std::shared_ptr<const Image> image;
  std::uint64_t position = 0;
};

void* Open(const char* filename) {
  std::string name(filename);
  std::shared_ptr<const Image> image;
  const std::size_t suffix = sizeof kPianoSuffix - 1;
  if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kPianoSuffix) == 0) {
    name.resize(name.size() - suffix);
    image = ImageOf(name);
    if (!image) return nullptr;
  }
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) return nullptr;
  return new Handle{file, std::move(image), 0};
}

int Read(void* buffer, fluid_long_long_t count, void* opened) {
  auto* handle = static_cast<Handle*>(opened);
  char* out = static_cast<char*>(buffer);
  if (count < 0) return FLUID_FAILED;
  if (!handle->image) return std::fread(out, 1, static_cast<std::size_t>(count), handle->file) == static_cast<std::size_t>(count) ? FLUID_OK : FLUID_FAILED;
  std::uint64_t left = static_cast<std::uint64_t>(count);
  for (const Image::Piece& piece : handle->image->pieces) {
    if (left == 0) break;
    if (handle->position < piece.at || handle->position >= piece.at + piece.size) continue;
    const std::uint64_t offset = handle->position - piece.at;
    const std::uint64_t n = std::min(left, piece.size - offset);
    if (piece.memory) {
      std::memcpy(out, piece.memory + offset, n);
    } else if (!ReadAt(handle->file, piece.file_at + offset, out, n)) {
      return FLUID_FAILED;
    }
    out += n;
    left -= n;
    handle->position += n;
  }
  return left == 0 ? FLUID_OK : FLUID_FAILED;
}

int Seek(void* opened, fluid_long_long_t offset, int origin) {
  auto* handle = static_cast<Handle*>(opened);
  if (!handle->image) return fseeko(handle->file, static_cast<off_t>(offset), origin) == 0 ? FLUID_OK : FLUID_FAILED;
  const fluid_long_long_t base = origin == SEEK_SET   ? 0
                                 : origin == SEEK_CUR ? static_cast<fluid_long_long_t>(handle->position)
                                                      : static_cast<fluid_long_long_t>(handle->image->size);
  if (base + offset < 0) return FLUID_FAILED;
  handle->position = static_cast<std::uint64_t>(base + offset);
  return FLUID_OK;
}

fluid_long_long_t Tell(void* opened) {
  auto* handle = static_cast<Handle*>(opened);
  if (!handle->image) return ftello(handle->file);
  return static_cast<fluid_long_long_t>(handle->position);
}

int Close(void* opened) {
  auto* handle = static_cast<Handle*>(opened);
  std::fclose(handle->file);
  delete handle;
  return FLUID_OK;
}

}  // namespace

std::string PianoOnlyName(const std::string& path) { return path + kPianoSuffix; }

bool LooksLikeSoundFont(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  return file && ReadLayout(file.get()).has_value();
}

fluid_sfloader_t* NewPianoOnlyLoader(fluid_settings_t* settings) {
  if (!OpenFluidSynth()) return nullptr;
  fluid_sfloader_t* loader = FluidSynth().new_fluid_defsfloader(settings);
  if (loader) FluidSynth().fluid_sfloader_set_callbacks(loader, &Open, &Read, &Seek, &Tell, &Close);
  return loader;
}

}  // namespace virello
