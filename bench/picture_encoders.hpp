// Synthetic pictures for timing, and the input formats the library cannot write itself (run-length
// TGA, 24-bit TGA, PSD, PIC), made by the tests' builders (tests/support/picture_files.hpp).
// Formats the library writes (32-bit TGA, QIM, PCX) are made with its own writers
// (write_with_library below).
//
// The content is built from 32 x 32 tiles of three kinds, chosen by a hash of the tile's place:
// flat tiles (one colour: long runs), gradient tiles (every pixel differs from its neighbour:
// literal packets) and noise tiles. That mix gives the run-length coders both kinds of packet,
// as a photograph with sky and foliage would, and it is the same for every format.
#ifndef TARSIO_BENCH_PICTURE_ENCODERS_HPP
#define TARSIO_BENCH_PICTURE_ENCODERS_HPP

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture_files.hpp"
#include "tarsio/readgfx.h"

namespace tarsio::bench {

using Bytes = tarsio::test::Bytes;

// A picture in the library's own layout: blue, green, red, alpha per pixel, rows from the top.
// `indices` holds the same picture as palette indices into `palette` (256 entries of red, green,
// blue), for the 8-bit formats.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  Bytes bgra;
  Bytes indices;
  uint8_t palette[768] = {};
};

inline uint32_t mix(uint32_t value) {
  value ^= value >> 16;
  value *= 0x7FEB352Du;
  value ^= value >> 15;
  value *= 0x846CA68Bu;
  value ^= value >> 16;
  return value;
}

inline Picture make_picture(int32_t width, int32_t height) {
  constexpr int32_t kTile = 32;
  Picture picture;
  picture.width = width;
  picture.height = height;
  auto count = static_cast<size_t>(width) * static_cast<size_t>(height);
  picture.bgra.resize(count * 4);
  picture.indices.resize(count);
  // A palette of 256 colours; the 32-bit picture is the 8-bit one seen through it, with an alpha
  // byte that follows the tiles.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t colour = mix(i + 1);
    picture.palette[i * 3 + 0] = static_cast<uint8_t>(colour);
    picture.palette[i * 3 + 1] = static_cast<uint8_t>(colour >> 8);
    picture.palette[i * 3 + 2] = static_cast<uint8_t>(colour >> 16);
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t tile =
          mix(static_cast<uint32_t>(y / kTile) * 65599u + static_cast<uint32_t>(x / kTile));
      uint8_t index;
      switch (tile % 4) {
        case 0:
        case 1:  // flat
          index = static_cast<uint8_t>(tile >> 8);
          break;
        case 2:  // gradient
          index = static_cast<uint8_t>((tile >> 8) + static_cast<uint32_t>(x % kTile) * 3);
          break;
        default:  // noise
          index = static_cast<uint8_t>(
              mix(static_cast<uint32_t>(y) * 131071u + static_cast<uint32_t>(x)));
          break;
      }
      size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      picture.indices[i] = index;
      uint8_t* out = picture.bgra.data() + i * 4;
      out[0] = picture.palette[index * 3 + 2];
      out[1] = picture.palette[index * 3 + 1];
      out[2] = picture.palette[index * 3 + 0];
      out[3] = static_cast<uint8_t>(0x80 | (tile >> 24));
    }
  }
  return picture;
}

// ---- The formats the library does not write, through the tests' builders ------------------------

// TGA of 24 or 32 bits, uncompressed (type 2) or run-length (type 10), rows bottom-up; 32-bit
// pictures say they have 8 alpha bits.
inline Bytes encode_tga(const Picture& picture, int depth, bool rle) {
  auto width = static_cast<size_t>(picture.width), height = static_cast<size_t>(picture.height);
  return tarsio::test::tga(
      {.type = static_cast<uint8_t>(rle ? 10 : 2),
       .depth = static_cast<uint8_t>(depth),
       .width = static_cast<uint16_t>(picture.width),
       .height = static_cast<uint16_t>(picture.height),
       .data = tarsio::test::tga_pixel_data(picture.bgra, width, height, depth, rle),
       .descriptor = static_cast<uint8_t>(depth == 32 ? 8 : 0)});
}

// PSD: 8-bit RGB (3 channels) or RGBA (4), raw or PackBits rows.
inline Bytes encode_psd(const Picture& picture, int channels, bool rle) {
  auto width = static_cast<size_t>(picture.width), height = static_cast<size_t>(picture.height);
  return tarsio::test::psd(
      {.width = static_cast<uint32_t>(picture.width),
       .height = static_cast<uint32_t>(picture.height),
       .channels = static_cast<uint16_t>(channels),
       .compression = static_cast<uint16_t>(rle ? 1 : 0),
       .data = tarsio::test::psd_image_data(picture.bgra, width, height, channels, rle)});
}

// PIC: one channel packet for red, green, blue and alpha, uncompressed or mixed run-length.
inline Bytes encode_pic(const Picture& picture, bool rle) {
  // The usual identification: the magic number first and "PICT" at offset 88; both fields.
  Bytes header(104, 0);
  const uint8_t magic[] = {0x53, 0x80, 0xF6, 0x34};
  std::memcpy(header.data(), magic, 4);
  std::memcpy(header.data() + 88, "PICT", 4);
  header[101] = 3;
  auto width = static_cast<size_t>(picture.width);
  Bytes data;
  for (size_t y = 0; y < static_cast<size_t>(picture.height); ++y) {
    auto row = picture.bgra.begin() + static_cast<std::ptrdiff_t>(y * width * 4);
    Bytes rgba =
        tarsio::test::swap_red_and_blue(Bytes(row, row + static_cast<std::ptrdiff_t>(width * 4)));
    tarsio::test::append(data, tarsio::test::pic_row(rgba, width, 4, rle));
  }
  return tarsio::test::pic({.width = static_cast<uint16_t>(picture.width),
                            .height = static_cast<uint16_t>(picture.height),
                            .packets = {{0, static_cast<uint8_t>(rle ? 2 : 0), 0xF0}},
                            .data = data,
                            .header = header});
}

// ---- Through the library's own writers -------------------------------------------------------

// The picture as an Image32 that borrows the picture's pixels.
inline Image32 as_image32(Picture& picture) {
  return Image32{picture.width, picture.height, 1, picture.bgra.data()};
}

inline Image8 as_image8(Picture& picture) {
  Image8 image{};
  image.width = picture.width;
  image.height = picture.height;
  std::memcpy(image.palette, picture.palette, sizeof image.palette);
  image.pixels = picture.indices.data();
  return image;
}

// The bytes that a library writer (`write(fd, image)`) produces, through a temporary file.
template <typename Image, typename Writer>
Bytes write_with_library(Writer write, const Image& image) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("no temporary file");
  write(fileno(file), &image);
  // The writer wrote past the stream's buffer: the stream learns the length from the file.
  long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1L;
  std::rewind(file);
  Bytes bytes(static_cast<size_t>(std::max(size, 0L)));
  size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (got != bytes.size()) throw std::runtime_error("short temporary file");
  return bytes;
}

}  // namespace tarsio::bench

#endif  // TARSIO_BENCH_PICTURE_ENCODERS_HPP
