// The PCX reader and writer (256-colour pictures).
#include "tarsio/pcx.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "tarsio/detail/block_writer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/image_io.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

constexpr const char kNoHeader[] = "ReadPCX:Couldn't read header info";
constexpr const char kBadEncoding[] = "ReadPCX:Can't read PCX files with type %d encoding (yet)";
constexpr const char kNot256Colours[] = "ReadPCX:Can only 256 color PCX files (currently)";
constexpr const char kBadBounds[] = "ReadPCX:Bad picture bounds (x %d to %d, y %d to %d)";
constexpr const char kBadSize[] = "Read256ColorPCX:Bad picture size %d x %d";
constexpr const char kBadLineLength[] = "Read256ColorPCX:Bad bytes per line (%d) for width %d";
// The one failure reported with code 1 (TK_ERR_NOMEM).
constexpr const char kNoMemory[] = "Out of memory reading pcx";
constexpr const char kDataEnds[] = "Read256ColorPCX:Error reading file";
constexpr const char kNoPalettePlace[] = "Read256ColorPCX:Error reading palette (2)";
constexpr const char kBadPaletteMarker[] = "Read256ColorPCX:Error reading palette";
constexpr const char kCannotSave[] = "Picture of %d x %d pixels cannot be saved as pcx";

constexpr size_t kHeaderBytes = 128;
// Header fields: single bytes, and 16-bit little-endian numbers at their offsets.
constexpr size_t kVersion = 1;
constexpr size_t kEncoding = 2;
constexpr size_t kBitsPerPixel = 3;
constexpr size_t kXMin = 4;
constexpr size_t kYMin = 6;
constexpr size_t kXMax = 8;
constexpr size_t kYMax = 10;
constexpr size_t kSmallPalette = 16;
constexpr size_t kSmallPaletteBytes = 48;
constexpr size_t kPlanes = 65;
constexpr size_t kBytesPerLine = 66;

constexpr size_t kPaletteBytes = 768;
// The palette block at the end of the file: the marker byte, then the 256 entries.
constexpr int32_t kPaletteBlockBytes = 769;
constexpr int kPaletteMarker = 12;
constexpr uint8_t kRunBits = 0xC0;
constexpr uint8_t kCountBits = 0x3F;
// A run header with two bytes of input makes at most 63 bytes of a line, a plain byte makes one.
constexpr size_t kMaxRun = 63;
// Bytes per line is a signed 16-bit field: a line of the header's length fits a buffer this big.
constexpr size_t kMaxLineBytes = 32767;

// The largest picture the writer's header can record as the reader reads it back: x max and y max
// are 16-bit fields (so at most 65536 pixels from x min 0), and bytes per line, the width rounded
// up to an even number, is read as a signed 16-bit number.
constexpr int32_t kMaxSaveWidth = 32766;
constexpr int32_t kMaxSaveHeight = 65536;

// The writer's header: manufacturer 10, version 5, run-length encoding, 8 bits per pixel, origin 0,
// resolution 320 x 200, one plane. x max, y max, the 16-colour palette and bytes per line are
// filled in on each call.
constexpr std::array<uint8_t, kHeaderBytes> make_header_template() {
  std::array<uint8_t, kHeaderBytes> header{};
  header[0] = 0x0A;
  header[kVersion] = 5;
  header[kEncoding] = 1;
  header[kBitsPerPixel] = 8;
  header[12] = 320 & 0xFF;
  header[13] = 320 >> 8;
  header[14] = 200;
  header[kPlanes] = 1;
  return header;
}
constexpr std::array<uint8_t, kHeaderBytes> kHeaderTemplate = make_header_template();

// Output is collected in a block on the stack, so the writer needs no memory of its own.
constexpr size_t kWriteBlockBytes = 16 * 1024;

struct Free {
  void operator()(uint8_t* block) const { std::free(block); }
};
using Block = std::unique_ptr<uint8_t, Free>;

void set_failure(int32_t code, const char* message) {
  gErrorCode = code;
  SetErrorMessage(1, "%s", message);
}

int32_t u16_at(const uint8_t* header, size_t offset) {
  return header[offset] | header[offset + 1] << 8;
}

void put_u16(uint8_t* header, size_t offset, uint32_t value) {
  header[offset] = static_cast<uint8_t>(value & 0xFF);
  header[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Decodes one line of `line_bytes` bytes. A run that would pass the line's end is cut there, so
// the line buffer is never overrun; the next byte starts the next line, as it would have anyway.
// Returns false when the data ends first (the position is then at the end).
bool decode_line(tarsio::detail::ByteReader& in, uint8_t* line, size_t line_bytes) {
  std::span<const uint8_t> data = in.rest();
  const uint8_t* next = data.data();
  const uint8_t* end = next + data.size();
  size_t filled = 0;
  bool complete = true;
  while (filled < line_bytes) {
    if (next == end) {
      complete = false;
      break;
    }
    uint8_t byte = *next++;
    if ((byte & kRunBits) != kRunBits) {
      line[filled++] = byte;
      continue;
    }
    if (next == end) {
      complete = false;
      break;
    }
    size_t count = std::min<size_t>(byte & kCountBits, line_bytes - filled);
    std::memset(line + filled, *next++, count);
    filled += count;
  }
  in.skip(static_cast<size_t>(next - data.data()));
  return complete;
}

// The tests Read256ColorPCX makes before it allocates anything, with their failures reported.
bool lines_can_be_read(int32_t width, int32_t height, int32_t bytes_per_line,
                       const tarsio::detail::ByteReader& in) {
  if (width < 0 || height < 0) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kBadSize, width, height);
    return false;
  }
  // A line shorter than the row it must hold, or of no bytes at all, cannot be decoded.
  if (bytes_per_line <= 0 || bytes_per_line < width) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kBadLineLength, bytes_per_line, width);
    return false;
  }
  // Every input byte makes at most 63 / 2 bytes of a line, so data shorter than this can never fill
  // the picture: a header that claims a huge picture over a few bytes is refused before anything
  // is allocated for it.
  uint64_t least_per_line = (2 * static_cast<uint64_t>(bytes_per_line) + kMaxRun - 1) / kMaxRun;
  if (static_cast<uint64_t>(height) * least_per_line > in.available()) {
    set_failure(TK_ERR_FAIL, kDataEnds);
    return false;
  }
  return true;
}

struct Header {
  int32_t width;
  int32_t height;
  int32_t bytes_per_line;
};

// Reads and tests the 128-byte header as ReadPCX does; false with the failure reported.
bool read_header(MemFile* file, Header& out) {
  uint8_t header[kHeaderBytes];
  if (MemRead(file, header, kHeaderBytes) != static_cast<int32_t>(kHeaderBytes)) {
    set_failure(TK_ERR_FAIL, kNoHeader);
    return false;
  }
  if (header[kEncoding] != 1) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kBadEncoding, header[kEncoding]);
    return false;
  }
  if (header[kBitsPerPixel] != 8 || header[kPlanes] != 1 || header[kVersion] < 5) {
    set_failure(TK_ERR_FAIL, kNot256Colours);
    return false;
  }
  int32_t x_min = u16_at(header, kXMin), x_max = u16_at(header, kXMax);
  int32_t y_min = u16_at(header, kYMin), y_max = u16_at(header, kYMax);
  if (x_max < x_min || y_max < y_min) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kBadBounds, x_min, x_max, y_min, y_max);
    return false;
  }
  out.width = x_max - x_min + 1;
  out.height = y_max - y_min + 1;
  out.bytes_per_line = static_cast<int16_t>(u16_at(header, kBytesPerLine));
  return true;
}

// The 32-bit pixel of every palette index: blue, green, red, alpha 255.
using Colours = std::array<std::array<uint8_t, 4>, 256>;

Colours colours_of(const uint8_t* palette) {
  Colours colours;
  for (size_t i = 0; i < colours.size(); ++i) {
    const uint8_t* entry = palette + i * 3;
    colours[i] = {entry[2], entry[1], entry[0], 255};
  }
  return colours;
}

void expand(const uint8_t* indices, uint8_t* out, size_t count, const Colours& colours) {
  for (size_t i = 0; i < count; ++i, out += 4)
    std::memcpy(out, colours[indices[i]].data(), 4);
}

// ReadPCX32 the long way: the whole picture as indices first, then the 32-bit array. It needs a
// second array of a quarter of the picture's size; ReadPCX32 only takes it when the direct way
// cannot have its memory, so that memory shortage is reported exactly where this way meets it.
int read_through_indices(Image32* image, MemFile* file) {
  Image8 indexed{};
  if (ReadPCX(&indexed, file) == 0) return 0;
  Block indices(indexed.pixels);
  auto bytes = tarsio::detail::pixel_bytes(indexed.width, indexed.height, 4);
  Block pixels(bytes ? static_cast<uint8_t*>(tarsio::platform::allocate(*bytes)) : nullptr);
  if (!pixels) {
    set_failure(TK_ERR_NOMEM, kNoMemory);
    return 0;
  }
  expand(indices.get(), pixels.get(), *bytes / 4, colours_of(indexed.palette));
  image->alpha = 0;
  image->width = indexed.width;
  image->height = indexed.height;
  image->pixels = pixels.release();
  return 1;
}

}  // namespace

namespace tarsio::detail {

bool pcx_can_save(const Image8* image) {
  if (!image8_can_save(image)) return false;
  if (image->width < 1 || image->width > kMaxSaveWidth || image->height < 1 ||
      image->height > kMaxSaveHeight) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kCannotSave, image->width, image->height);
    return false;
  }
  return true;
}

}  // namespace tarsio::detail

extern "C" {

int Read256ColorPCX(Image8* image, MemFile* file, int32_t bytesPerLine) {
  int32_t width = image->width, height = image->height;
  tarsio::detail::ByteReader in(*file);
  if (!lines_can_be_read(width, height, bytesPerLine, in)) return 0;
  auto line_bytes = static_cast<size_t>(bytesPerLine);
  auto pixel_count = tarsio::detail::pixel_bytes(width, height, 1);
  Block pixels(pixel_count ? static_cast<uint8_t*>(tarsio::platform::allocate(*pixel_count))
                           : nullptr);
  Block line(static_cast<uint8_t*>(tarsio::platform::allocate(line_bytes)));
  if (!pixels || !line) {
    set_failure(TK_ERR_NOMEM, kNoMemory);
    return 0;
  }
  auto row_bytes = static_cast<size_t>(width);
  for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
    if (!decode_line(in, line.get(), line_bytes)) {
      set_failure(TK_ERR_FAIL, kDataEnds);
      return 0;
    }
    // The bytes after the first width are padding and are dropped.
    std::memcpy(pixels.get() + row * row_bytes, line.get(), row_bytes);
  }
  // The palette is found from the end of the file, whatever lies between it and the image data.
  if (file->size < kPaletteBlockBytes) {
    set_failure(TK_ERR_FAIL, kNoPalettePlace);
    return 0;
  }
  MemSeek(file, -kPaletteBlockBytes, 2);
  if (MemGetc(file) != kPaletteMarker) {
    set_failure(TK_ERR_FAIL, kBadPaletteMarker);
    return 0;
  }
  MemRead(file, image->palette, kPaletteBytes);
  image->pixels = pixels.release();
  return 1;
}

int ReadPCX(Image8* image, MemFile* file) {
  auto fail = [&]() {
    std::free(image->pixels);
    image->pixels = nullptr;
    return 0;
  };
  Header header;
  if (!read_header(file, header)) return fail();
  image->width = header.width;
  image->height = header.height;
  if (Read256ColorPCX(image, file, header.bytes_per_line) == 0) return fail();
  return 1;
}

int ReadPCX8(Image8* image, MemFile* file) {
  return ReadPCX(image, file);
}

int ReadPCX32(Image32* image, MemFile* file) {
  // Each line goes from a line buffer straight into the 32-bit array through the palette, so the
  // picture is never held as indices: the one array of the picture is the result. The file is
  // tested in the same order as ReadPCX tests it, and fails with the same messages.
  const MemFile start = *file;
  Header header;
  if (!read_header(file, header)) return 0;
  tarsio::detail::ByteReader in(*file);
  if (!lines_can_be_read(header.width, header.height, header.bytes_per_line, in)) return 0;
  auto line_bytes = static_cast<size_t>(header.bytes_per_line);
  auto count = tarsio::detail::pixel_bytes(header.width, header.height, 1);
  auto bytes = tarsio::detail::pixel_bytes(header.width, header.height, 4);
  // The long way's index array and line buffer are smaller than the 32-bit array; only where a
  // limit refuses them (or the 32-bit array cannot be had) does the long way report otherwise.
  bool direct = count && bytes && line_bytes <= kMaxLineBytes &&
                tarsio::platform::allocation_allowed(*count) &&
                tarsio::platform::allocation_allowed(line_bytes);
  Block pixels(direct ? static_cast<uint8_t*>(tarsio::platform::allocate(*bytes)) : nullptr);
  if (!pixels) {
    *file = start;
    return read_through_indices(image, file);
  }
  // The palette sits at a fixed place from the end: it is known before the lines are decoded.
  // Where it is missing the lines are still decoded, so that data ending early is reported first.
  const bool has_palette = file->size >= kPaletteBlockBytes &&
                           file->base[file->size - kPaletteBlockBytes] == kPaletteMarker;
  Colours colours{};
  if (has_palette) colours = colours_of(file->base + (file->size - kPaletteBlockBytes + 1));
  std::array<uint8_t, kMaxLineBytes> line;
  auto width = static_cast<size_t>(header.width);
  for (size_t row = 0; row < static_cast<size_t>(header.height); ++row) {
    if (!decode_line(in, line.data(), line_bytes)) {
      set_failure(TK_ERR_FAIL, kDataEnds);
      return 0;
    }
    if (has_palette) expand(line.data(), pixels.get() + row * width * 4, width, colours);
  }
  if (file->size < kPaletteBlockBytes) {
    set_failure(TK_ERR_FAIL, kNoPalettePlace);
    return 0;
  }
  MemSeek(file, -kPaletteBlockBytes, 2);
  if (MemGetc(file) != kPaletteMarker) {
    set_failure(TK_ERR_FAIL, kBadPaletteMarker);
    return 0;
  }
  // The position ends after the palette, as after ReadPCX.
  MemSeek(file, 0, 2);
  image->alpha = 0;
  image->width = header.width;
  image->height = header.height;
  image->pixels = pixels.release();
  return 1;
}

int WritePCX(int fd, const Image8* image) {
  if (!tarsio::detail::pcx_can_save(image)) return 0;
  auto width = static_cast<size_t>(image->width);
  auto height = static_cast<size_t>(image->height);
  // Bytes per line is the width rounded up to an even number.
  size_t line_bytes = (width + 1) & ~size_t{1};
  std::array<uint8_t, kHeaderBytes> header = kHeaderTemplate;
  put_u16(header.data(), kXMax, static_cast<uint32_t>(width - 1));
  put_u16(header.data(), kYMax, static_cast<uint32_t>(height - 1));
  std::memcpy(header.data() + kSmallPalette, image->palette, kSmallPaletteBytes);
  put_u16(header.data(), kBytesPerLine, static_cast<uint32_t>(line_bytes));

  std::array<uint8_t, kWriteBlockBytes> storage;
  tarsio::detail::BlockWriter out(fd, storage);
  out.put(header.data(), header.size());
  // No runs longer than one are made: a byte that would read as a run header (0xC0 or more) is
  // written as a run of one of itself.
  constexpr size_t kSegment = 1024;
  uint8_t encoded[kSegment * 2];
  for (size_t row = 0; row < height; ++row) {
    const uint8_t* in = image->pixels + row * width;
    for (size_t x = 0; x < width;) {
      size_t part = std::min(width - x, kSegment);
      size_t used = 0;
      for (size_t i = 0; i < part; ++i) {
        uint8_t index = in[x + i];
        if (index >= kRunBits) encoded[used++] = kRunBits | 1;
        encoded[used++] = index;
      }
      out.put(encoded, used);
      x += part;
    }
    // An odd line is padded to its even length with one pixel of 0xFF, written as a run of one.
    if (width != line_bytes) {
      const uint8_t padding[] = {kRunBits | 1, 0xFF};
      out.put(padding, sizeof padding);
    }
  }
  const uint8_t marker = kPaletteMarker;
  out.put(&marker, 1);
  out.put(image->palette, kPaletteBytes);
  out.flush();
  return 1;
}

}  // extern "C"
