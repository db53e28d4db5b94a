// True-colour images, the memory file, and the choice of reader and writer by extension.
#include "tarsio/readgfx.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tarsio/checkglu.h"
#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/formats.hpp"
#include "tarsio/detail/image_layer.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/pcx.h"
#include "tarsio/pic.h"
#include "tarsio/platform.h"
#include "tarsio/psd.h"
#include "tarsio/readqim.h"
#include "tarsio/tfs_env.h"
#include "tarsio/tfs_path.h"
#include "tarsio/tga.h"

namespace {

constexpr const char kNoMemoryForRecord[] = "Out of memory loading '%s'";
constexpr const char kNoPicture[] = "No picture to save";
constexpr const char kUnsupportedSave8[] = "Unsupported 8 bit save format '%s'";
constexpr const char kTroubleReadingPalette[] = "Trouble reading palette file '%s'";
constexpr const char kUnsupportedPalette[] = "Unsupported palette file type '%s'";
constexpr const char kNullPalette[] = "pu8Palette is NULL";
// The palette assertion names this place, wherever the check happens to stand.
constexpr int kNullPaletteLine = 528;

using tarsio::detail::fail;
using tarsio::detail::kInvalidPicture;
using tarsio::detail::kTroubleReading;
using tarsio::detail::kUnsupportedSave;
using tarsio::detail::kUnsupportedType;
using tarsio::detail::or_null_mark;

// A MemFile is one block, the record followed directly by the data, as callers may build one
// themselves and release it with FreeMemFile. LoadMemFile maps large files instead of reading them,
// with the record placed in front of the mapped bytes; those MemFiles are listed here, so that
// FreeMemFile knows which to unmap and frees every other one.
struct MappedMemFiles {
  std::mutex lock;
  std::vector<std::pair<const MemFile*, size_t>> files;  // the MemFile and its mapped file bytes

  void add(const MemFile* file, size_t bytes) {
    std::lock_guard<std::mutex> guard(lock);
    files.emplace_back(file, bytes);
  }
  // The mapped size of `file`, taken off the list; 0 when it is not a mapping.
  size_t take(const MemFile* file) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = files.begin(); it != files.end(); ++it) {
      if (it->first == file) {
        size_t bytes = it->second;
        files.erase(it);
        return bytes;
      }
    }
    return 0;
  }
};

MappedMemFiles& mapped_mem_files() {
  static MappedMemFiles* files = new MappedMemFiles;  // never destroyed: usable until the very end
  return *files;
}

// Smaller files are read: for them a copy costs less than setting up a mapping.
constexpr size_t kMapFileBytes = size_t{256} << 10;

using MemFilePtr = std::unique_ptr<MemFile, tarsio::detail::ReleasedBy<FreeMemFile>>;

// The extension of `path` with its dot, compared without regard to case; a null path has none.
bool has_extension(const char* path, const char* extension) {
  if (path == nullptr) return false;
  const char* own = TFS_GetExt(path);
  return own != nullptr && tarsio::detail::same_extension(own, extension);
}

// A palette as LoadPalette hands it out: 256 entries of red, green, blue, alpha.
constexpr size_t kPaletteEntries = 256;
constexpr size_t kPaletteBytes = kPaletteEntries * 4;

// Raw and Photoshop-style palette files: red, green, blue entries from the start of the file.
int read_raw_palette(MemFile& file, uint8_t* palette) {
  tarsio::detail::ByteReader in(file);
  size_t entries = 0;
  for (; entries < kPaletteEntries; ++entries) {
    auto entry = in.take(3);
    if (!entry) break;
    uint8_t* out = palette + entries * 4;
    std::memcpy(out, entry->data(), 3);
    out[3] = 255;
  }
  return static_cast<int>(entries);
}

// The file a picture's name chooses, whole in memory: the file itself (LoadMemFile), or
// everything the standard input holds.
MemFile* load_picture_file(const tarsio::detail::ChosenFile& chosen) {
  if (!chosen.standard) return LoadMemFile(chosen.file);
  int fd = tarsio::platform::standard_input();
  if (fd < 0) return nullptr;
  tarsio::detail::Descriptor closer(fd);
  // The record and the data in one block, as LoadMemFile makes them; the block grows as the data
  // comes, up to what the size field can hold.
  tarsio::detail::Buffer<uint8_t> block;
  size_t used = sizeof(MemFile);
  block.allocate_or_throw(used + (size_t{64} << 10));
  for (;;) {
    if (used == block.size()) block.reserve_or_throw(block.size() * 2, used);
    int64_t got = tarsio::platform::read_fully(fd, block.data() + used, block.size() - used);
    if (got < 0) return nullptr;
    if (got == 0) break;
    used += static_cast<size_t>(got);
    if (used - sizeof(MemFile) > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return nullptr;  // longer than the size field can hold
    }
  }
  if (used == sizeof(MemFile)) return nullptr;  // empty
  auto* file = static_cast<MemFile*>(tarsio::platform::allocate(used));
  if (file == nullptr) return nullptr;
  std::memcpy(file, block.data(), used);
  file->base = reinterpret_cast<uint8_t*>(file + 1);
  file->cursor = file->base;
  file->size = static_cast<int32_t>(used - sizeof(MemFile));
  file->remaining = file->size;
  return file;
}

}  // namespace

namespace {

// Whether a record of `width` x `height` pixels at `pixels` can be written at all. Its size is
// not measured against memory: the pixels of a record are in memory, and a size beyond it is for
// the format's own limits to refuse, with the format's reason on 32-bit systems as on 64-bit ones.
bool record_can_save(bool present, int32_t width, int32_t height, const void* pixels) {
  if (!present) return fail(TK_ERR_FAIL, "%s", kNoPicture);
  if (width < 0 || height < 0 || (width != 0 && height != 0 && pixels == nullptr)) {
    return fail(TK_ERR_FAIL, kInvalidPicture, width, height);
  }
  return true;
}

}  // namespace

namespace tarsio::detail {

bool picture_can_save(const Image32* image) {
  return image == nullptr ? record_can_save(false, 0, 0, nullptr)
                          : record_can_save(true, image->width, image->height, image->pixels);
}

bool picture_can_save(const Image8* image) {
  return image == nullptr ? record_can_save(false, 0, 0, nullptr)
                          : record_can_save(true, image->width, image->height, image->pixels);
}

}  // namespace tarsio::detail

extern "C" {

MemFile* LoadMemFile(const char* path) {
  namespace platform = tarsio::platform;
  int fd = platform::open(path, platform::kOpenBinary | platform::kOpenReadOnly,
                          platform::kPermReadWrite);
  if (fd < 0) return nullptr;
  tarsio::detail::Descriptor closer(fd);
  // The size field is 32 bits: a longer file is refused rather than cut short.
  int64_t length = TFS_FileLength(fd);
  if (length <= 0 || length > std::numeric_limits<int32_t>::max()) return nullptr;
  auto size = static_cast<size_t>(length);
  MemFile* file = nullptr;
  bool mapped = false;
  if (size >= kMapFileBytes) {
    file = static_cast<MemFile*>(platform::map_file_after_lead(fd, size, sizeof(MemFile)));
    mapped = file != nullptr;
    if (mapped) mapped_mem_files().add(file, size);
  }
  if (file == nullptr) {
    file = static_cast<MemFile*>(platform::allocate(sizeof(MemFile) + size));
    if (file == nullptr) return nullptr;
  }
  MemFilePtr owner(file);
  std::memset(file, 0, sizeof(MemFile));
  file->base = reinterpret_cast<uint8_t*>(file + 1);
  file->cursor = file->base;
  file->size = static_cast<int32_t>(length);
  file->remaining = file->size;
  // One read may bring less than asked; a file that ends early or fails is not taken half-read.
  if (!mapped && platform::read_fully(fd, file->base, size) != length) {
    return nullptr;
  }
  return owner.release();
}

void FreeMemFile(MemFile* file) {
  if (file == nullptr) return;
  if (size_t mapped_bytes = mapped_mem_files().take(file); mapped_bytes != 0) {
    tarsio::platform::unmap_file_after_lead(file, mapped_bytes, sizeof(MemFile));
  } else {
    std::free(file);
  }
}

int32_t MemRead(MemFile* file, void* destination, int32_t count) {
  if (count <= 0) return 0;
  size_t copied = std::min(static_cast<size_t>(count), tarsio::detail::mem_available(*file));
  if (copied == 0) return 0;
  std::memcpy(destination, tarsio::detail::mem_position(*file), copied);
  tarsio::detail::mem_advance(*file, copied);
  return static_cast<int32_t>(copied);
}

int32_t MemSeek(MemFile* file, int32_t offset, int32_t origin) {
  int64_t size = file->size;
  int64_t position = size - file->remaining;
  switch (origin) {
    case 0:
      position = offset;
      break;
    case 1:
      position += offset;
      break;
    case 2:
      position = size + offset;
      break;
    default:
      return static_cast<int32_t>(position);
  }
  // Both the position and remaining (size - position) must stay within 32 bits.
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  position = std::clamp(position, std::max(size - kMax, kMin), std::min(kMax, size - kMin));
  file->remaining = static_cast<int32_t>(size - position);
  // Outside the data the cursor is only a record of the position, never read through; it is
  // formed as an address number so that no pointer is made to point outside its block.
  file->cursor = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(file->base) +
                                            static_cast<uintptr_t>(position));
  return static_cast<int32_t>(position);
}

int MemGetc(MemFile* file) {
  if (tarsio::detail::mem_available(*file) == 0) return -1;
  int byte = *tarsio::detail::mem_position(*file);
  tarsio::detail::mem_advance(*file, 1);
  return byte;
}

Image32* LoadImage32(const char* path) {
  return tarsio::detail::guarded([&]() -> Image32* {
    tarsio::detail::ChosenFile chosen = tarsio::detail::choose_format(path);
    MemFilePtr file(path != nullptr ? load_picture_file(chosen) : nullptr);
    if (!file) return fail(TK_ERR_FAIL, kTroubleReading, or_null_mark(path));
    std::unique_ptr<Image32, tarsio::detail::FreeDeleter> image(
        static_cast<Image32*>(tarsio::platform::allocate_zeroed(sizeof(Image32))));
    if (!image) return fail(TK_ERR_FAIL, kNoMemoryForRecord, or_null_mark(path));
    if (chosen.format == nullptr || !chosen.format->readable()) {
      return fail(TK_ERR_FAIL, kUnsupportedType, or_null_mark(path));
    }
    // A failing reader has released its pixel array already; the record's fields are not looked
    // at.
    if (chosen.format->read(image.get(), file.get()) == 0) return nullptr;
    return image.release();
  });
}

int SaveImage32(const char* path, const Image32* image) {
  namespace detail = tarsio::detail;
  return detail::guarded([&]() -> int {
    detail::ChosenFile chosen = detail::choose_format(path);
    if (chosen.format == nullptr || !chosen.format->writable()) {
      return fail(TK_ERR_FAIL, kUnsupportedSave, or_null_mark(path));
    }
    // Checked before the file is created, so a picture the format cannot hold leaves no file.
    if (!detail::picture_can_save(image)) return 0;
    detail::PictureOutput output;
    detail::OutputOptions options;
    options.alpha = image->alpha;
    switch (output.open(path, image->width, image->height, options)) {
      case detail::PictureOutput::Opened::kOpen:
        break;
      case detail::PictureOutput::Opened::kRefused:
        return 0;
      case detail::PictureOutput::Opened::kNotOpened:
        detail::end_file_failure(detail::FileStep::kOpen, path);
    }
    output.put_picture(*image);
    // A failure removes the new file before the process ends; the old one stays as it was.
    if (auto failure = output.finish()) detail::end_file_failure(*failure, path);
    return 1;
  });
}

void FreeImage32(Image32* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  std::free(image);
}

Image8* LoadImage8(const char* path) {
  MemFilePtr file(path != nullptr ? LoadMemFile(path) : nullptr);
  if (!file) return fail(TK_ERR_FAIL, kTroubleReading, or_null_mark(path));
  std::unique_ptr<Image8, tarsio::detail::FreeDeleter> image(
      static_cast<Image8*>(tarsio::platform::allocate_zeroed(sizeof(Image8))));
  if (!image) return fail(TK_ERR_FAIL, kNoMemoryForRecord, or_null_mark(path));
  // PCX is the one 8-bit format read. ".psd" and ".tga" hold no picture of this kind that the
  // library can read, so they are refused like any other name instead of coming back as an empty
  // picture that looks like a success.
  if (!has_extension(path, ".pcx")) return fail(TK_ERR_FAIL, kUnsupportedType, or_null_mark(path));
  if (ReadPCX8(image.get(), file.get()) == 0) return nullptr;
  return image.release();
}

int SaveImage8(const char* path, const Image8* image) {
  namespace detail = tarsio::detail;
  if (!has_extension(path, ".pcx")) return fail(TK_ERR_FAIL, kUnsupportedSave8, or_null_mark(path));
  // Checked before the file is created, so a picture the format cannot hold leaves no file.
  if (!detail::picture_can_save(image) || !detail::pcx_can_hold(image->width, image->height)) {
    return 0;
  }
  // The new file takes the name only when complete; a failure leaves the old one as it was.
  tarsio::platform::ReplacementFile file;
  detail::open_or_end(file, path);
  WritePCX(file.fd(), image);
  detail::commit_or_end(file, path);
  return 1;
}

void FreeImage8(Image8* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  std::free(image);
}

uint8_t* LoadPalette(const char* path, int* count) {
  MemFilePtr file(path != nullptr ? LoadMemFile(path) : nullptr);
  if (!file) return fail(TK_ERR_FAIL, kTroubleReadingPalette, or_null_mark(path));
  std::unique_ptr<uint8_t, tarsio::detail::FreeDeleter> palette(
      static_cast<uint8_t*>(tarsio::platform::allocate_zeroed(kPaletteBytes)));
  if (!palette) return fail(TK_ERR_FAIL, kNoMemoryForRecord, or_null_mark(path));
  int entries = 0;
  if (has_extension(path, ".raw") || has_extension(path, ".act")) {
    entries = read_raw_palette(*file, palette.get());
  } else if (has_extension(path, ".pcx")) {
    entries = tarsio::detail::read_pcx_palette(*file, palette.get());
    if (entries < 0) return nullptr;
  } else if (has_extension(path, ".qim")) {
    entries = tarsio::detail::read_qim_palette(*file, palette.get());
  } else {
    // ".tga" included: the library reads no palette from TGA files, and an all-zero table handed
    // back as a success would hide that.
    return fail(TK_ERR_FAIL, kUnsupportedPalette, or_null_mark(path));
  }
  if (count != nullptr) *count = entries;
  return palette.release();
}

void FreePalette(uint8_t* pu8Palette) {
  if (pu8Palette == nullptr) {
    TK_Assert(0, __FILE__, kNullPaletteLine, nullptr, kNullPalette);
  }
  std::free(pu8Palette);
}

}  // extern "C"
