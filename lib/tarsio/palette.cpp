// 8-bit pictures by name (PCX, the one 8-bit format), and palette files: raw entries, or the
// palette a picture format keeps (each format's record says whether it has a palette reader).
#include "tarsio/palette.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/format_table.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/picture_output.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/memfile.h"
#include "tarsio/pcx.h"
#include "tarsio/platform.h"

namespace {

constexpr const char kNoMemoryForRecord[] = "Out of memory loading '%s'";
constexpr const char kUnsupportedType[] = "Unsupported file type '%s'";
constexpr const char kUnsupportedSave8[] = "Unsupported 8 bit save format '%s'";
constexpr const char kTroubleReadingPalette[] = "Trouble reading palette file '%s'";
constexpr const char kUnsupportedPalette[] = "Unsupported palette file type '%s'";
constexpr const char kNullPalette[] = "pu8Palette is NULL";
// The palette assertion names this place, as it always has, wherever the check happens to stand.
constexpr const char kNullPaletteFile[] = "lib/tarsio/readgfx.cpp";
constexpr int kNullPaletteLine = 528;
// The extension of the 8-bit pictures, and of raw palette files.
constexpr const char kImage8Extension[] = ".pcx";
constexpr const char kRawPaletteExtensions[] = ".raw .act";

using tarsio::detail::fail;
using tarsio::detail::has_extension_of;
using tarsio::detail::kTroubleReading;
using tarsio::detail::or_null_mark;
using MemFilePtr = std::unique_ptr<MemFile, tarsio::detail::ReleasedBy<FreeMemFile>>;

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

// The format of the 8-bit pictures, whose record says what its writer can record.
const tarsio::detail::PictureFormat& image8_format() {
  return *tarsio::detail::format_named("pcx");
}

// The palette reader a file's extension chooses: raw entries, or that of the picture format whose
// extension it is, when the format has one; null for none.
using PaletteReader = int (*)(MemFile& file, uint8_t* palette);
PaletteReader palette_reader_for(const char* path) {
  if (has_extension_of(path, kRawPaletteExtensions)) return read_raw_palette;
  for (const tarsio::detail::PictureFormat* format : tarsio::detail::all_formats()) {
    if (format->read_palette != nullptr && has_extension_of(path, format->extensions)) {
      return format->read_palette;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" {

Image8* LoadImage8(const char* path) {
  MemFilePtr file(path != nullptr ? LoadMemFile(path) : nullptr);
  if (!file) return fail(TK_ERR_FAIL, kTroubleReading, or_null_mark(path));
  std::unique_ptr<Image8, tarsio::detail::FreeDeleter> image(
      static_cast<Image8*>(tarsio::platform::allocate_zeroed(sizeof(Image8))));
  if (!image) return fail(TK_ERR_FAIL, kNoMemoryForRecord, or_null_mark(path));
  // PCX is the one 8-bit format read. ".psd" and ".tga" hold no picture of this kind that the
  // library can read, so they are refused like any other name instead of coming back as an empty
  // picture that looks like a success.
  if (!has_extension_of(path, kImage8Extension)) {
    return fail(TK_ERR_FAIL, kUnsupportedType, or_null_mark(path));
  }
  if (ReadPCX8(image.get(), file.get()) == 0) return nullptr;
  return image.release();
}

int SaveImage8(const char* path, const Image8* image) {
  namespace detail = tarsio::detail;
  if (!has_extension_of(path, kImage8Extension)) {
    return fail(TK_ERR_FAIL, kUnsupportedSave8, or_null_mark(path));
  }
  // Checked before the file is created, so a picture the format cannot hold leaves no file.
  if (!detail::picture_can_save(image) || !image8_format().can_hold(image->width, image->height)) {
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
  // ".tga" has none: the library reads no palette from TGA files, and an all-zero table handed
  // back as a success would hide that.
  PaletteReader read = palette_reader_for(path);
  if (read == nullptr) return fail(TK_ERR_FAIL, kUnsupportedPalette, or_null_mark(path));
  int entries = read(*file, palette.get());
  if (entries < 0) return nullptr;
  if (count != nullptr) *count = entries;
  return palette.release();
}

void FreePalette(uint8_t* pu8Palette) {
  if (pu8Palette == nullptr) {
    TK_Assert(0, kNullPaletteFile, kNullPaletteLine, nullptr, kNullPalette);
  }
  std::free(pu8Palette);
}

}  // extern "C"
