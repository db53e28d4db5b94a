// True-colour images, the memory file, and the choice of reader and writer by extension.
#include "tarsio/readgfx.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "tarsio/checkglu.h"
#include "tarsio/detail/block_writer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/image_io.hpp"
#include "tarsio/error.h"
#include "tarsio/pic.h"
#include "tarsio/platform.h"
#include "tarsio/psd.h"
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

// The output files' open flags: binary, write-only, created if missing, truncated.
constexpr int kSaveFlags = TK_O_BINARY | TK_O_WRONLY | TK_O_CREAT | TK_O_TRUNC;

using Reader = int (*)(Image32* image, MemFile* file);
using Writer = int (*)(int fd, const Image32* image);
using SaveCheck = bool (*)(const Image32* image);

int WriteRGB(int fd, const Image32* image);

// The readers by extension, in the order they are tried. The other input formats (".pcx", then
// ".qim") join this table after ".pic" as their readers arrive.
struct ReaderEntry {
  const char* extension;
  Reader read;
};
constexpr ReaderEntry kReaders[] = {
    {".psd", loadPhotoshop},
    {".tga", ReadTGA},
    {".pic", ReadPIC},
};

// The writers by extension. ".qim" joins between ".tga" and ".rgb" when its writer arrives.
struct WriterEntry {
  const char* extension;
  Writer write;
  SaveCheck can_save;
};
constexpr WriterEntry kWriters[] = {
    {".tga", WriteTGA, tarsio::detail::tga_can_save},
    {".rgb", WriteRGB, tarsio::detail::image_can_save},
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

// The raw output is three bytes per pixel, red, green, blue, converted a block of pixels at a
// time into a buffer on the stack, so this writer needs no allocation at all.
int WriteRGB(int fd, const Image32* image) {
  if (!tarsio::detail::image_can_save(image)) return 0;
  constexpr size_t kBlockPixels = 4096;
  uint8_t block[kBlockPixels * 3];
  size_t left = *tarsio::detail::pixel_bytes(image->width, image->height, 1);
  const uint8_t* in = image->pixels;
  while (left > 0) {
    size_t count = std::min(left, kBlockPixels);
    uint8_t* out = block;
    for (size_t i = 0; i < count; ++i, in += 4, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    tarsio::detail::write_all(fd, block, count * 3);
    left -= count;
  }
  return 1;
}

}  // namespace

namespace tarsio::detail {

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
  std::unique_ptr<MemFile, MemFileFree> file(
      static_cast<MemFile*>(platform::allocate(sizeof(MemFile) + size)));
  if (!file) return nullptr;
  std::memset(file.get(), 0, sizeof(MemFile));
  file->base = reinterpret_cast<uint8_t*>(file.get() + 1);
  file->cursor = file->base;
  file->size = static_cast<int32_t>(length);
  file->remaining = file->size;
  // One read may bring less than asked; a file that ends early or fails is not taken half-read.
  if (platform::read_fully(fd, file->base, size) != length) return nullptr;
  return file.release();
}

void FreeMemFile(MemFile* file) {
  std::free(file);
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

}  // extern "C"
