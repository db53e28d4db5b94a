// The TGA reader and writer.
#include "tarsio/tga.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "tarsio/detail/block_writer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/image_io.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

constexpr const char kInvalidFile[] = "Invalid TGA file";
// The capital M is the pixel array's, the small m the scratch row's; both texts are kept apart.
constexpr const char kNoMemoryPixels[] = "Out of Memory loading tga";
constexpr const char kNoMemoryFlip[] = "Out of memory loading tga";
constexpr const char kNoMemorySave[] = "Out of memory saving tga";
constexpr const char kUnsupportedDepth[] = "Unsupported bit depth (%d)";
constexpr const char kUnsupportedType[] = "Unsupported TGA file type";
constexpr const char kPixelOverflow[] = "Pixel overflow in targa decompression";
constexpr const char kTooLarge[] = "Picture of %d x %d pixels too large for tga";

constexpr size_t kHeaderBytes = 18;
constexpr uint8_t kTypeRaw = 2;
constexpr uint8_t kTypeRle = 10;
// The header's width and height are 16-bit fields.
constexpr int32_t kMaxDimension = 65535;

// The writer's header: no identification field, no colour map, uncompressed true colour, origin
// 0, 32 bits per pixel, bottom-left origin. Bytes 12 to 15 take the size on each call.
constexpr uint8_t kHeaderTemplate[kHeaderBytes] = {0, 0, kTypeRaw, 0, 0, 0, 0, 0,  0,
                                                   0, 0, 0,        0, 0, 0, 0, 32, 0};

void set_failure(const char* message) {
  gErrorCode = TK_ERR_FAIL;
  SetErrorMessage(1, "%s", message);
}

// What a record must hold before pixel data can be decoded into it: the size of its pixel array
// in pixels, or nothing.
std::optional<size_t> decodable_pixels(const Image32* image) {
  if (image == nullptr) return std::nullopt;
  auto bytes = tarsio::detail::pixel_bytes(image->width, image->height, 4);
  if (!bytes || (*bytes != 0 && image->pixels == nullptr)) return std::nullopt;
  return *bytes / 4;
}

// Reverses the order of the rows in place through a one-row scratch buffer; false when that
// buffer cannot be had (nothing is changed then).
bool flip_rows(uint8_t* pixels, size_t row_bytes, size_t rows) {
  std::unique_ptr<uint8_t, decltype(&std::free)> scratch(
      static_cast<uint8_t*>(tarsio::platform::allocate(row_bytes)), &std::free);
  if (!scratch) return false;
  // Exchanging rows/2 pairs leaves a middle row where it is, as swapping it with itself would.
  for (size_t top = 0; top < rows / 2; ++top) {
    uint8_t* upper = pixels + top * row_bytes;
    uint8_t* lower = pixels + (rows - 1 - top) * row_bytes;
    std::memcpy(scratch.get(), lower, row_bytes);
    std::memcpy(lower, upper, row_bytes);
    std::memcpy(upper, scratch.get(), row_bytes);
  }
  return true;
}

// Converts `count` whole pixels of file data to image pixels. 24-bit pixels get alpha 255.
void convert_pixels(const uint8_t* in, uint8_t* out, size_t count, size_t bytes_per_pixel) {
  if (bytes_per_pixel == 4) {
    std::memcpy(out, in, count * 4);
    return;
  }
  for (size_t i = 0; i < count; ++i, in += 3, out += 4) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = 255;
  }
}

// One pixel byte by byte, where the data may end inside it: a byte after the end reads as 255.
void read_pixel_or_white(tarsio::detail::ByteReader& in, uint8_t* out, size_t bytes_per_pixel) {
  out[0] = in.u8_or(255);
  out[1] = in.u8_or(255);
  out[2] = in.u8_or(255);
  out[3] = bytes_per_pixel == 4 ? in.u8_or(255) : 255;
}

}  // namespace

namespace tarsio::detail {

bool tga_can_save(const Image32* image) {
  if (!image_can_save(image)) return false;
  if (image->width > kMaxDimension || image->height > kMaxDimension) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kTooLarge, image->width, image->height);
    return false;
  }
  return true;
}

}  // namespace tarsio::detail

extern "C" {

int ReadTGA(Image32* image, MemFile* file) {
  // A file too short for the 18-byte header is no picture at all: it is refused as one with a bad
  // descriptor is, rather than decoded from header bytes that are not there.
  uint8_t header[kHeaderBytes];
  if (MemRead(file, header, kHeaderBytes) != static_cast<int32_t>(kHeaderBytes)) {
    set_failure(kInvalidFile);
    return 0;
  }
  // The upper descriptor bits hold the origin (top or right) and reserved bits; only
  // bottom-left, left-to-right pictures are read.
  if ((header[17] & 0xF0) != 0) {
    set_failure(kInvalidFile);
    return 0;
  }
  MemSeek(file, header[0], 1);
  // Nothing skips a colour map: a true-colour file that carries one has it read as pixels.
  bool has_alpha = header[16] == 32;
  int32_t width = header[12] | header[13] << 8;
  int32_t height = header[14] | header[15] << 8;

  // The pixel array comes before the type and depth are looked at, so a picture too large for
  // memory reports that first whatever else is wrong with it.
  auto bytes = tarsio::detail::pixel_bytes(width, height, 4);
  auto* pixels = bytes ? static_cast<uint8_t*>(tarsio::platform::allocate(*bytes)) : nullptr;
  image->width = width;
  image->height = height;
  image->pixels = pixels;
  if (has_alpha) image->alpha = 1;
  if (pixels == nullptr) {
    set_failure(kNoMemoryPixels);
    return 0;
  }

  auto fail = [&]() {
    std::free(image->pixels);
    image->pixels = nullptr;
    return 0;
  };
  uint8_t type = header[2];
  int depth = header[16];
  if (type != kTypeRaw && type != kTypeRle) {
    set_failure(kUnsupportedType);
    return fail();
  }
  if (depth != 24 && depth != 32) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kUnsupportedDepth, depth);
    return fail();
  }
  if (type == kTypeRaw) {
    ReadRawTGA(image, file);
  } else if (ReadRLETGA(image, file) == 0) {
    return fail();
  }
  return 1;
}

int ReadRawTGA(Image32* image, MemFile* file) {
  if (!decodable_pixels(image)) return 0;
  size_t bytes_per_pixel = image->alpha != 0 ? 4 : 3;
  auto width = static_cast<size_t>(image->width);
  size_t row_bytes = width * 4;
  size_t file_row_bytes = width * bytes_per_pixel;
  tarsio::detail::ByteReader in(*file);
  // The file's rows run bottom-up: each goes straight to its place, so no flip is needed.
  for (int32_t row = image->height - 1; row >= 0; --row) {
    uint8_t* out = image->pixels + static_cast<size_t>(row) * row_bytes;
    if (auto data = in.take(file_row_bytes)) {
      convert_pixels(data->data(), out, width, bytes_per_pixel);
    } else if (in.available() == 0) {
      // Every byte from here on reads as 255: the rest of the picture is white, alpha 255.
      std::memset(image->pixels, 255, (static_cast<size_t>(row) + 1) * row_bytes);
      break;
    } else {
      for (size_t x = 0; x < width; ++x)
        read_pixel_or_white(in, out + x * 4, bytes_per_pixel);
    }
  }
  return 1;
}

int ReadRLETGA(Image32* image, MemFile* file) {
  auto total = decodable_pixels(image);
  if (!total) return 0;
  size_t bytes_per_pixel = image->alpha != 0 ? 4 : 3;
  tarsio::detail::ByteReader in(*file);
  uint8_t* out = image->pixels;
  size_t done = 0;
  while (done < *total) {
    if (in.available() == 0) {
      // From the end of the data on, every packet header reads as 0xFF, a run of 128 pixels whose
      // bytes read as 255 too: the rest is white if it is a whole number of such runs, and
      // otherwise the run that passes the end is the overflow.
      size_t left = *total - done;
      if (left % 128 != 0) {
        set_failure(kPixelOverflow);
        return 0;
      }
      std::memset(out, 255, left * 4);
      break;
    }
    uint8_t packet = in.u8_or(255);
    size_t count = (packet & 0x7Fu) + 1;
    if (count > *total - done) {
      set_failure(kPixelOverflow);
      return 0;
    }
    done += count;
    if ((packet & 0x80u) != 0) {
      uint8_t pixel[4];
      read_pixel_or_white(in, pixel, bytes_per_pixel);
      for (size_t i = 0; i < count; ++i, out += 4)
        std::memcpy(out, pixel, 4);
    } else if (auto data = in.take(count * bytes_per_pixel)) {
      convert_pixels(data->data(), out, count, bytes_per_pixel);
      out += count * 4;
    } else {
      for (size_t i = 0; i < count; ++i, out += 4)
        read_pixel_or_white(in, out, bytes_per_pixel);
    }
  }
  if (!flip_rows(image->pixels, static_cast<size_t>(image->width) * 4,
                 static_cast<size_t>(image->height))) {
    set_failure(kNoMemoryFlip);
    return 0;
  }
  return 1;
}

int FlipRows(uint8_t* pixels, int32_t rowBytes, int32_t rows) {
  if (rowBytes < 0 || rows < 0) return 1;
  if (!flip_rows(pixels, static_cast<size_t>(rowBytes), static_cast<size_t>(rows))) {
    set_failure(kNoMemoryFlip);
    return 0;
  }
  return 1;
}

int WriteTGA(int fd, const Image32* image) {
  if (!tarsio::detail::tga_can_save(image)) return 0;
  auto row_bytes = static_cast<size_t>(image->width) * 4;
  size_t pixel_bytes = row_bytes * static_cast<size_t>(image->height);
  // The rows go out bottom-up straight from the image through one bounded buffer: the picture is
  // never copied or flipped as a whole. The buffer is had before anything is written.
  tarsio::detail::BlockWriter out(fd, kHeaderBytes + pixel_bytes);
  if (!out.ready()) {
    set_failure(kNoMemorySave);
    return 0;
  }
  uint8_t header[kHeaderBytes];
  std::memcpy(header, kHeaderTemplate, kHeaderBytes);
  header[12] = static_cast<uint8_t>(image->width & 0xFF);
  header[13] = static_cast<uint8_t>(image->width >> 8);
  header[14] = static_cast<uint8_t>(image->height & 0xFF);
  header[15] = static_cast<uint8_t>(image->height >> 8);
  out.put(header, kHeaderBytes);
  for (size_t row = static_cast<size_t>(image->height); row > 0; --row) {
    out.put(image->pixels + (row - 1) * row_bytes, row_bytes);
  }
  out.flush();
  return 1;
}

}  // extern "C"
