// Synthetic pictures for timing, and small encoders for the input formats the library cannot write
// itself (run-length TGA, 24-bit TGA, PSD, PIC). Formats the library writes (32-bit TGA, QIM, PCX)
// are made with its own writers (write_with_library below).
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

#include "tarsio/readgfx.h"

namespace tarsio::bench {

using Bytes = std::vector<uint8_t>;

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

// ---- TGA: 24 or 32 bits, uncompressed (type 2) or run-length (type 10), rows bottom-up ----------

inline void put_le16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void put_be16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

inline void put_be32(Bytes& out, uint32_t value) {
  put_be16(out, value >> 16);
  put_be16(out, value & 0xFFFF);
}

// Packets of at most `limit` items over items of `item` bytes: runs for two or more equal items,
// literal stretches otherwise. Calls `run(count, item)` and `literal(count, first_item)`.
template <typename Run, typename Literal>
void pack_items(const uint8_t* data, size_t items, size_t item, size_t limit, Run run,
                Literal literal) {
  auto same = [&](size_t a, size_t b) {
    return std::memcmp(data + a * item, data + b * item, item) == 0;
  };
  size_t i = 0;
  while (i < items) {
    size_t n = 1;
    while (i + n < items && n < limit && same(i, i + n))
      ++n;
    if (n >= 2) {
      run(n, data + i * item);
      i += n;
      continue;
    }
    // A literal stretch ends where a run of two begins.
    n = 1;
    while (i + n < items && n < limit && !(i + n + 1 < items && same(i + n, i + n + 1)))
      ++n;
    literal(n, data + i * item);
    i += n;
  }
}

inline Bytes encode_tga(const Picture& picture, int depth, bool rle) {
  Bytes out = {0, 0, static_cast<uint8_t>(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put_le16(out, static_cast<uint32_t>(picture.width));
  put_le16(out, static_cast<uint32_t>(picture.height));
  out.push_back(static_cast<uint8_t>(depth));
  out.push_back(depth == 32 ? 8 : 0);  // alpha bits; origin bottom left
  size_t bytes_per_pixel = static_cast<size_t>(depth / 8);
  auto width = static_cast<size_t>(picture.width);
  // The file's pixels in file order: bottom row first, blue, green, red (, alpha).
  Bytes pixels;
  pixels.reserve(width * static_cast<size_t>(picture.height) * bytes_per_pixel);
  for (size_t row = static_cast<size_t>(picture.height); row > 0; --row) {
    const uint8_t* in = picture.bgra.data() + (row - 1) * width * 4;
    for (size_t x = 0; x < width; ++x, in += 4)
      pixels.insert(pixels.end(), in, in + bytes_per_pixel);
  }
  if (!rle) {
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
  // Packets run on across row ends, as the format allows.
  pack_items(
      pixels.data(), pixels.size() / bytes_per_pixel, bytes_per_pixel, 128,
      [&](size_t n, const uint8_t* item) {
        out.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
        out.insert(out.end(), item, item + bytes_per_pixel);
      },
      [&](size_t n, const uint8_t* first) {
        out.push_back(static_cast<uint8_t>(n - 1));
        out.insert(out.end(), first, first + n * bytes_per_pixel);
      });
  return out;
}

// ---- PSD: 8-bit RGB (3 channels) or RGBA (4), raw or PackBits rows ------------------------------

inline Bytes encode_psd(const Picture& picture, int channels, bool rle) {
  Bytes out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  put_be16(out, static_cast<uint32_t>(channels));
  put_be32(out, static_cast<uint32_t>(picture.height));
  put_be32(out, static_cast<uint32_t>(picture.width));
  put_be16(out, 8);
  put_be16(out, 3);  // RGB
  for (int section = 0; section < 3; ++section)
    put_be32(out, 0);
  put_be16(out, rle ? 1 : 0);
  auto width = static_cast<size_t>(picture.width);
  auto height = static_cast<size_t>(picture.height);
  constexpr size_t kChannelByte[] = {2, 1, 0, 3};
  Bytes plane(width);
  if (!rle) {
    for (int channel = 0; channel < channels; ++channel) {
      for (size_t i = 0; i < width * height; ++i)
        out.push_back(picture.bgra[i * 4 + kChannelByte[channel]]);
    }
    return out;
  }
  // The table of row byte counts comes first; it is filled in as the rows are packed.
  size_t table = out.size();
  out.resize(out.size() + static_cast<size_t>(channels) * height * 2);
  for (int channel = 0; channel < channels; ++channel) {
    for (size_t y = 0; y < height; ++y) {
      for (size_t x = 0; x < width; ++x)
        plane[x] = picture.bgra[(y * width + x) * 4 + kChannelByte[channel]];
      size_t start = out.size();
      pack_items(
          plane.data(), width, 1, 128,
          [&](size_t n, const uint8_t* item) {
            out.push_back(static_cast<uint8_t>(257 - n));
            out.push_back(*item);
          },
          [&](size_t n, const uint8_t* first) {
            out.push_back(static_cast<uint8_t>(n - 1));
            out.insert(out.end(), first, first + n);
          });
      size_t count = out.size() - start;
      size_t entry = table + (static_cast<size_t>(channel) * height + y) * 2;
      out[entry] = static_cast<uint8_t>(count >> 8);
      out[entry + 1] = static_cast<uint8_t>(count);
    }
  }
  return out;
}

// ---- PIC: one channel packet for red, green, blue and alpha, uncompressed or mixed run-length ---

inline Bytes encode_pic(const Picture& picture, bool rle) {
  Bytes out(104, 0);
  // The usual identification: the magic number first and "PICT" at offset 88.
  const uint8_t magic[] = {0x53, 0x80, 0xF6, 0x34};
  std::memcpy(out.data(), magic, 4);
  std::memcpy(out.data() + 88, "PICT", 4);
  out[92] = static_cast<uint8_t>(picture.width >> 8);
  out[93] = static_cast<uint8_t>(picture.width);
  out[94] = static_cast<uint8_t>(picture.height >> 8);
  out[95] = static_cast<uint8_t>(picture.height);
  out[101] = 3;  // both fields
  // One packet, not chained: 8 bits, the type, all four channels.
  const uint8_t packet[] = {0, 8, static_cast<uint8_t>(rle ? 2 : 0), 0xF0};
  for (uint8_t byte : packet)
    out.push_back(byte);
  auto width = static_cast<size_t>(picture.width);
  Bytes row(width * 4);
  for (size_t y = 0; y < static_cast<size_t>(picture.height); ++y) {
    // Red, green, blue, alpha per pixel.
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* in = picture.bgra.data() + (y * width + x) * 4;
      uint8_t* pixel = row.data() + x * 4;
      pixel[0] = in[2];
      pixel[1] = in[1];
      pixel[2] = in[0];
      pixel[3] = in[3];
    }
    if (!rle) {
      out.insert(out.end(), row.begin(), row.end());
      continue;
    }
    pack_items(
        row.data(), width, 4, 65535,
        [&](size_t n, const uint8_t* item) {
          if (n <= 128) {
            out.push_back(static_cast<uint8_t>(n + 127));
          } else {
            out.push_back(128);
            put_be16(out, static_cast<uint32_t>(n));
          }
          out.insert(out.end(), item, item + 4);
        },
        [&](size_t n, const uint8_t* first) {
          // Literal packets hold at most 128 pixels.
          for (size_t done = 0; done < n;) {
            size_t part = std::min<size_t>(n - done, 128);
            out.push_back(static_cast<uint8_t>(part - 1));
            out.insert(out.end(), first + done * 4, first + (done + part) * 4);
            done += part;
          }
        });
  }
  return out;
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
