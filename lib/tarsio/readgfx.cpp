// True-colour images, the memory file, and the choice of reader and writer by extension.
#include "tarsio/readgfx.h"

#include <algorithm>
#include <cctype>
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
#include "tarsio/detail/block_writer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/image_io.hpp"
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

constexpr const char kTroubleReading[] = "Trouble reading file '%s'";
constexpr const char kUnsupportedType[] = "Unsupported file type '%s'";
constexpr const char kUnsupportedSave[] = "Unsupported 32bit save format '%s'";
constexpr const char kNoMemoryForRecord[] = "Out of memory loading '%s'";
constexpr const char kNoPicture[] = "No picture to save";
constexpr const char kInvalidPicture[] = "Invalid picture of %d x %d pixels";
constexpr const char kUnsupportedSave8[] = "Unsupported 8 bit save format '%s'";
constexpr const char kTroubleReadingPalette[] = "Trouble reading palette file '%s'";
constexpr const char kUnsupportedPalette[] = "Unsupported palette file type '%s'";
constexpr const char kNullPalette[] = "pu8Palette is NULL";
// The palette assertion names this place, wherever the check happens to stand.
constexpr int kNullPaletteLine = 528;

// The output files' open flags: binary, write-only, created if missing, truncated.
constexpr int kSaveFlags = TK_O_BINARY | TK_O_WRONLY | TK_O_CREAT | TK_O_TRUNC;

using Reader = int (*)(Image32* image, MemFile* file);
using Writer = int (*)(int fd, const Image32* image);
using SaveCheck = bool (*)(const Image32* image);

// The readers by extension, in the order they are tried.
struct ReaderEntry {
  const char* extension;
  Reader read;
};
constexpr ReaderEntry kReaders[] = {
    {".psd", loadPhotoshop}, {".tga", ReadTGA}, {".pic", ReadPIC},
    {".pcx", ReadPCX32},     {".qim", ReadQIM},
};

// The writers by extension.
struct WriterEntry {
  const char* extension;
  Writer write;
  SaveCheck can_save;
};
constexpr WriterEntry kWriters[] = {
    {".tga", WriteTGA, tarsio::detail::tga_can_save},
    {".qim", WriteQIM, tarsio::detail::qim_can_save},
    {".rgb", tarsio::detail::write_rgb, tarsio::detail::image_can_save},
};

// The name as a message shows it; a null path has no text of its own.
const char* shown(const char* path) {
  return path != nullptr ? path : "(null)";
}

bool same_extension(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = std::tolower(static_cast<unsigned char>(*a));
    int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

template <typename Entry, size_t N>
const Entry* find_entry(const Entry (&table)[N], const char* path) {
  if (path == nullptr) return nullptr;
  const char* extension = TFS_GetExt(path);
  if (extension == nullptr) return nullptr;
  auto found = std::find_if(std::begin(table), std::end(table), [&](const Entry& entry) {
    return same_extension(entry.extension, extension);
  });
  return found != std::end(table) ? found : nullptr;
}

struct FdCloser {
  int fd;
  ~FdCloser() { tarsio::platform::close(fd); }
};

struct MemFileFree {
  void operator()(MemFile* file) const { FreeMemFile(file); }
};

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

using MemFilePtr = std::unique_ptr<MemFile, MemFileFree>;

struct Free {
  void operator()(void* block) const { std::free(block); }
};

// The extension of `path` with its dot, compared without regard to case; a null path has none.
bool has_extension(const char* path, const char* extension) {
  if (path == nullptr) return false;
  const char* own = TFS_GetExt(path);
  return own != nullptr && same_extension(own, extension);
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

// The first PCON or PCN2 chunk of a QIM file. The entries run from the start of the chunk's data
// until 256 are read or the file ends; the chunk's length is not consulted. Other chunks are
// passed over by their length taken as unsigned, so no length can move the search backwards.
int read_qim_palette(MemFile& file, uint8_t* palette) {
  tarsio::detail::ByteReader in(file);
  size_t entry_bytes = 0;
  while (entry_bytes == 0) {
    auto head = in.take(8);
    if (!head) return 0;
    if (std::memcmp(head->data(), "PCON", 4) == 0) {
      entry_bytes = 4;
    } else if (std::memcmp(head->data(), "PCN2", 4) == 0) {
      entry_bytes = 5;
    } else {
      const uint8_t* length = head->data() + 4;
      in.skip(static_cast<uint32_t>(length[0] | length[1] << 8 | length[2] << 16) |
              static_cast<uint32_t>(length[3]) << 24);
    }
  }
  size_t entries = 0;
  for (; entries < kPaletteEntries; ++entries) {
    auto entry = in.take(entry_bytes);
    if (!entry) break;
    uint8_t* out = palette + entries * 4;
    std::memcpy(out, entry->data(), 3);
    // PCON's fourth byte holds flags, not an alpha value.
    out[3] = entry_bytes == 4 ? 255 : (*entry)[3];
  }
  return static_cast<int>(entries);
}

}  // namespace

namespace tarsio::detail {

// The raw output is three bytes per pixel, red, green, blue, converted a block of pixels at a
// time into a buffer on the stack, so this writer needs no allocation at all.
int write_rgb(int fd, const Image32* image) {
  if (!image_can_save(image)) return 0;
  constexpr size_t kBlockPixels = 16384;
  uint8_t block[kBlockPixels * 3];
  size_t left = *pixel_bytes(image->width, image->height, 1);
  const uint8_t* in = image->pixels;
  while (left > 0) {
    size_t count = std::min(left, kBlockPixels);
    uint8_t* out = block;
    for (size_t i = 0; i < count; ++i, in += 4, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    write_all(fd, block, count * 3);
    left -= count;
  }
  return 1;
}

bool image8_can_save(const Image8* image) {
  if (image == nullptr) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, "%s", kNoPicture);
    return false;
  }
  auto bytes = pixel_bytes(image->width, image->height, 1);
  if (!bytes || (*bytes != 0 && image->pixels == nullptr)) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kInvalidPicture, image->width, image->height);
    return false;
  }
  return true;
}

bool image_can_save(const Image32* image) {
  if (image == nullptr) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, "%s", kNoPicture);
    return false;
  }
  auto bytes = pixel_bytes(image->width, image->height, 4);
  if (!bytes || (*bytes != 0 && image->pixels == nullptr)) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kInvalidPicture, image->width, image->height);
    return false;
  }
  return true;
}

}  // namespace tarsio::detail

extern "C" {

MemFile* LoadMemFile(const char* path) {
  namespace platform = tarsio::platform;
  int fd = platform::open(path, platform::kOpenBinary | platform::kOpenReadOnly,
                          platform::kPermReadWrite);
  if (fd < 0) return nullptr;
  FdCloser closer{fd};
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
  std::unique_ptr<MemFile, MemFileFree> owner(file);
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
  std::unique_ptr<MemFile, MemFileFree> file(path != nullptr ? LoadMemFile(path) : nullptr);
  if (!file) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kTroubleReading, shown(path));
    return nullptr;
  }
  auto* image = static_cast<Image32*>(tarsio::platform::allocate_zeroed(sizeof(Image32)));
  if (image == nullptr) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kNoMemoryForRecord, shown(path));
    return nullptr;
  }
  const ReaderEntry* reader = find_entry(kReaders, path);
  if (reader == nullptr) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kUnsupportedType, shown(path));
    std::free(image);
    return nullptr;
  }
  // A failing reader has released its pixel array already; the record's fields are not looked at.
  if (reader->read(image, file.get()) == 0) {
    std::free(image);
    return nullptr;
  }
  return image;
}

int SaveImage32(const char* path, const Image32* image) {
  const WriterEntry* writer = find_entry(kWriters, path);
  if (writer == nullptr) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kUnsupportedSave, shown(path));
    return 0;
  }
  // Checked before the file is created, so a picture the format cannot hold leaves no file.
  if (!writer->can_save(image)) return 0;
  int fd = CHK_open(path, kSaveFlags);
  writer->write(fd, image);
  CHK_close(fd);
  return 1;
}

void FreeImage32(Image32* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  std::free(image);
}

Image8* LoadImage8(const char* path) {
  MemFilePtr file(path != nullptr ? LoadMemFile(path) : nullptr);
  if (!file) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kTroubleReading, shown(path));
    return nullptr;
  }
  std::unique_ptr<Image8, Free> image(
      static_cast<Image8*>(tarsio::platform::allocate_zeroed(sizeof(Image8))));
  if (!image) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kNoMemoryForRecord, shown(path));
    return nullptr;
  }
  // PCX is the one 8-bit format read. ".psd" and ".tga" hold no picture of this kind that the
  // library can read, so they are refused like any other name instead of coming back as an empty
  // picture that looks like a success.
  if (!has_extension(path, ".pcx")) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kUnsupportedType, shown(path));
    return nullptr;
  }
  if (ReadPCX8(image.get(), file.get()) == 0) return nullptr;
  return image.release();
}

int SaveImage8(const char* path, const Image8* image) {
  if (!has_extension(path, ".pcx")) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kUnsupportedSave8, shown(path));
    return 0;
  }
  // Checked before the file is created, so a picture the format cannot hold leaves no file.
  if (!tarsio::detail::pcx_can_save(image)) return 0;
  int fd = CHK_open(path, kSaveFlags);
  WritePCX(fd, image);
  CHK_close(fd);
  return 1;
}

void FreeImage8(Image8* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  std::free(image);
}

uint8_t* LoadPalette(const char* path, int* count) {
  MemFilePtr file(path != nullptr ? LoadMemFile(path) : nullptr);
  if (!file) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kTroubleReadingPalette, shown(path));
    return nullptr;
  }
  std::unique_ptr<uint8_t, Free> palette(
      static_cast<uint8_t*>(tarsio::platform::allocate_zeroed(kPaletteBytes)));
  if (!palette) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kNoMemoryForRecord, shown(path));
    return nullptr;
  }
  int entries = 0;
  if (has_extension(path, ".raw") || has_extension(path, ".act")) {
    entries = read_raw_palette(*file, palette.get());
  } else if (has_extension(path, ".pcx")) {
    // The picture is decoded from the file already in memory, as LoadImage8 would decode it.
    Image8 picture{};
    if (ReadPCX8(&picture, file.get()) == 0) return nullptr;
    std::free(picture.pixels);
    for (size_t i = 0; i < kPaletteEntries; ++i) {
      std::memcpy(palette.get() + i * 4, picture.palette + i * 3, 3);
      palette.get()[i * 4 + 3] = 255;
    }
    entries = static_cast<int>(kPaletteEntries);
  } else if (has_extension(path, ".qim")) {
    entries = read_qim_palette(*file, palette.get());
  } else {
    // ".tga" included: the library reads no palette from TGA files, and an all-zero table handed
    // back as a success would hide that.
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kUnsupportedPalette, shown(path));
    return nullptr;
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
