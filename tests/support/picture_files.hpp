// Picture files of every format the library reads, built from the formats' definitions: each
// builder takes a record whose every field can be set, so that the same builder makes valid files
// and damaged ones, and the encoders below give the pixel data of a picture in each format.
// Header-only and free of GoogleTest: the unit tests, the tool tests and the benchmarks share it.
//
// Pictures handed to the encoders are in the library's own layout (Image32): blue, green, red,
// alpha per pixel, rows from the top.
#ifndef TARSIO_TESTS_SUPPORT_PICTURE_FILES_HPP
#define TARSIO_TESTS_SUPPORT_PICTURE_FILES_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "bytes.hpp"

namespace tarsio::test {

// Packets of at most `limit` items over `items` items of `item` bytes each: runs for two or more
// equal items, literal stretches otherwise, a stretch ending where a run of two begins. Calls
// `run(count, item)` and `literal(count, first_item)`.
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
    n = 1;
    while (i + n < items && n < limit && !(i + n + 1 < items && same(i + n, i + n + 1)))
      ++n;
    literal(n, data + i * item);
    i += n;
  }
}

// Four-byte pixels with their first and third bytes exchanged: blue, green, red, alpha to red,
// green, blue, alpha and back.
inline Bytes swap_red_and_blue(const Bytes& pixels) {
  Bytes out;
  out.reserve(pixels.size());
  for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    out.insert(out.end(), {pixels[i + 2], pixels[i + 1], pixels[i], pixels[i + 3]});
  return out;
}

// ---- TGA ----------------------------------------------------------------------------------------

// A TGA file: the 18-byte header, the identification field, then `data`.
struct TgaFields {
  uint8_t type = 2;
  uint8_t depth = 24;
  uint16_t width = 1;
  uint16_t height = 1;
  Bytes data{};
  uint8_t descriptor = 0;
  Bytes id{};
  uint8_t map_type = 0;
  // The colour map's fields, written when map_type is not 0; its entries go first in `data`.
  uint16_t map_first = 0;
  uint16_t map_length = 2;
  uint8_t map_bits = 24;
};

inline Bytes tga(const TgaFields& s) {
  Bytes file = {static_cast<uint8_t>(s.id.size()), s.map_type, s.type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  append(file, le16(s.width));
  append(file, le16(s.height));
  file.insert(file.end(), {s.depth, s.descriptor});
  if (s.map_type != 0) {
    file[3] = static_cast<uint8_t>(s.map_first & 0xFF);
    file[4] = static_cast<uint8_t>(s.map_first >> 8);
    file[5] = static_cast<uint8_t>(s.map_length & 0xFF);
    file[6] = static_cast<uint8_t>(s.map_length >> 8);
    file[7] = s.map_bits;
  }
  append(file, s.id);
  append(file, s.data);
  return file;
}

// The pixel data of a true-colour TGA of `depth` 24 or 32 bits, rows bottom up: stored as they
// are, or as run-length packets that run on across the ends of rows, as the format allows.
inline Bytes tga_pixel_data(const Bytes& bgra, size_t width, size_t height, int depth,
                            bool run_length) {
  auto bytes_per_pixel = static_cast<size_t>(depth / 8);
  Bytes pixels;
  pixels.reserve(width * height * bytes_per_pixel);
  for (size_t row = height; row > 0; --row) {
    const uint8_t* in = bgra.data() + (row - 1) * width * 4;
    for (size_t x = 0; x < width; ++x, in += 4)
      pixels.insert(pixels.end(), in, in + bytes_per_pixel);
  }
  if (!run_length) return pixels;
  Bytes out;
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

// ---- PCX ----------------------------------------------------------------------------------------

// A palette of 256 distinct-looking entries: byte i is i * 7 + 1.
inline Bytes counting_palette() {
  Bytes palette(768);
  for (size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<uint8_t>(i * 7 + 1);
  return palette;
}

// A PCX file: the 128-byte header, the image data, bytes that are ignored, then the palette block
// (marker and entries) unless left out.
struct PcxFields {
  uint8_t version = 5;
  uint8_t encoding = 1;
  uint8_t bits = 8;
  uint8_t planes = 1;
  uint16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  uint16_t bytes_per_line = 1;
  Bytes data{};
  Bytes gap{};
  bool palette = true;
  uint8_t marker = 12;
  uint16_t h_dpi = 0, v_dpi = 0;
  Bytes header_palette{};  // the header's 16 entries (48 bytes at the most); zeros where shorter
  Bytes entries = counting_palette();
};

inline Bytes pcx(const PcxFields& f) {
  Bytes header(128, 0);
  header[0] = 10;
  header[1] = f.version;
  header[2] = f.encoding;
  header[3] = f.bits;
  auto put16 = [&](size_t at, uint16_t value) {
    header[at] = static_cast<uint8_t>(value & 0xFF);
    header[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  put16(4, f.x_min);
  put16(6, f.y_min);
  put16(8, f.x_max);
  put16(10, f.y_max);
  put16(12, f.h_dpi);
  put16(14, f.v_dpi);
  std::copy_n(f.header_palette.begin(), std::min<size_t>(f.header_palette.size(), 48),
              header.begin() + 16);
  header[65] = f.planes;
  put16(66, f.bytes_per_line);
  Bytes file = concat({header, f.data, f.gap});
  if (f.palette) file = concat({file, {f.marker}, f.entries});
  return file;
}

// The run-length data of a picture of one 8-bit plane: each index stored as itself, or after a run
// count of one (0xC1) where its top two bits are set; each line padded to an even length with a
// run of one `pad` byte.
inline Bytes pcx_image_data(const Bytes& indices, size_t width, size_t height, uint8_t pad) {
  Bytes out;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      uint8_t index = indices[y * width + x];
      if (index >= 0xC0) out.push_back(0xC1);
      out.push_back(index);
    }
    if (width % 2 != 0) out.insert(out.end(), {0xC1, pad});
  }
  return out;
}

// ---- PSD ----------------------------------------------------------------------------------------

// A PSD file: the 26-byte header, three sections of the given contents (each after its length),
// the compression value, then `data`.
struct PsdFields {
  uint32_t width = 1;
  uint32_t height = 1;
  uint16_t channels = 3;
  uint16_t compression = 0;
  Bytes data{};
  std::array<Bytes, 3> sections{};
  uint32_t signature = 0x38425053;
  uint16_t version = 1;
  uint16_t depth = 8;
  uint16_t mode = 3;
};

inline Bytes psd_header(const PsdFields& f) {
  return concat({be32(f.signature), be16(f.version), Bytes(6, 0), be16(f.channels), be32(f.height),
                 be32(f.width), be16(f.depth), be16(f.mode)});
}

inline Bytes psd(const PsdFields& f) {
  Bytes file = psd_header(f);
  for (const Bytes& section : f.sections)
    file = concat({file, be32(static_cast<uint32_t>(section.size())), section});
  return concat({file, be16(f.compression), f.data});
}

// The image data of an 8-bit RGB picture of 3 channels, or RGBA of 4: the planes red, green, blue
// (and alpha) one after the other, raw or as the table of row lengths followed by each row of each
// plane in PackBits packets.
inline Bytes psd_image_data(const Bytes& bgra, size_t width, size_t height, int channels,
                            bool run_length) {
  constexpr size_t kChannelByte[] = {2, 1, 0, 3};
  Bytes out;
  if (!run_length) {
    for (int channel = 0; channel < channels; ++channel) {
      for (size_t i = 0; i < width * height; ++i)
        out.push_back(bgra[i * 4 + kChannelByte[channel]]);
    }
    return out;
  }
  // The table of row lengths comes first; it is filled in as the rows are packed.
  out.resize(static_cast<size_t>(channels) * height * 2);
  Bytes plane(width);
  for (int channel = 0; channel < channels; ++channel) {
    for (size_t y = 0; y < height; ++y) {
      for (size_t x = 0; x < width; ++x)
        plane[x] = bgra[(y * width + x) * 4 + kChannelByte[channel]];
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
      size_t entry = (static_cast<size_t>(channel) * height + y) * 2;
      out[entry] = static_cast<uint8_t>(count >> 8);
      out[entry + 1] = static_cast<uint8_t>(count);
    }
  }
  return out;
}

// ---- PIC ----------------------------------------------------------------------------------------

// The channels of a channel packet's mask.
inline constexpr uint8_t kPicRed = 0x80, kPicGreen = 0x40, kPicBlue = 0x20, kPicAlpha = 0x10;
inline constexpr uint8_t kPicRgb = kPicRed | kPicGreen | kPicBlue;

// A channel packet record as the file holds it (chained, size, type, mask).
struct PicPacket {
  uint8_t chained;
  uint8_t type;  // 0 uncompressed, 2 mixed run-length
  uint8_t mask;
  uint8_t size = 8;
};

// The header's bytes that the reader does not examine, filled with a pattern rather than zeros.
inline Bytes pic_pattern_header() {
  Bytes header(104);
  for (size_t i = 0; i < header.size(); ++i)
    header[i] = static_cast<uint8_t>(0x5A + 3 * i);
  return header;
}

// A PIC file: the 104-byte header (`header` with the width and height written over it), the
// channel packets, then `data`.
struct PicFields {
  uint16_t width = 1;
  uint16_t height = 1;
  std::vector<PicPacket> packets = {{0, 0, kPicRgb}};
  Bytes data{};
  Bytes header = pic_pattern_header();
};

inline Bytes pic(const PicFields& f) {
  Bytes file = f.header;
  file.resize(104);
  file[92] = static_cast<uint8_t>(f.width >> 8);
  file[93] = static_cast<uint8_t>(f.width);
  file[94] = static_cast<uint8_t>(f.height >> 8);
  file[95] = static_cast<uint8_t>(f.height);
  for (const PicPacket& p : f.packets)
    file.insert(file.end(), {p.chained, p.size, p.type, p.mask});
  append(file, f.data);
  return file;
}

// The packets chained one to the next, the last one not.
inline std::vector<PicPacket> pic_chain(
    std::initializer_list<std::pair<uint8_t, uint8_t>> type_and_mask) {
  std::vector<PicPacket> out;
  for (auto [type, mask] : type_and_mask)
    out.push_back({1, type, mask});
  out.back().chained = 0;
  return out;
}

// One row of one channel packet: `row` holds `width` pixels of `channels` bytes each (the packet's
// channels, red, green, blue, alpha in that order). Uncompressed, it is the row itself; in mixed
// run-length form, runs of 2 to 128 equal pixels are short runs, longer ones long runs, and the
// rest literal packets of up to 128 pixels.
inline Bytes pic_row(const Bytes& row, size_t width, size_t channels, bool mixed) {
  if (!mixed)
    return Bytes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(width * channels));
  Bytes out;
  pack_items(
      row.data(), width, channels, 65535,
      [&](size_t n, const uint8_t* item) {
        if (n <= 128) {
          out.push_back(static_cast<uint8_t>(n + 127));
        } else {
          out.push_back(128);
          append(out, be16(static_cast<uint32_t>(n)));
        }
        out.insert(out.end(), item, item + channels);
      },
      [&](size_t n, const uint8_t* first) {
        for (size_t done = 0; done < n;) {
          size_t part = std::min<size_t>(n - done, 128);
          out.push_back(static_cast<uint8_t>(part - 1));
          out.insert(out.end(), first + done * channels, first + (done + part) * channels);
          done += part;
        }
      });
  return out;
}

// ---- QIM ----------------------------------------------------------------------------------------

// A chunk: tag, data length (little-endian), data. `length` overrides the true length.
inline Bytes qim_chunk(const char* tag, const Bytes& data, int64_t length = -1) {
  auto stored = static_cast<uint32_t>(length < 0 ? static_cast<int64_t>(data.size()) : length);
  return concat({Bytes(tag, tag + 4), le32(stored), data});
}

// The header chunk: its constant, the width and the height.
inline Bytes qim_header(uint32_t width, uint32_t height, uint32_t constant = 0x1234ABCD) {
  return qim_chunk("QIMG", concat({le32(constant), le16(width), le16(height)}));
}

// A QIM file as the library's writer makes it: the header chunk, then the pixel chunk of red,
// green, blue, alpha bytes.
inline Bytes qim(uint32_t width, uint32_t height, const Bytes& rgba) {
  return concat({qim_header(width, height), qim_chunk("RGBA", rgba)});
}

}  // namespace tarsio::test

#endif  // TARSIO_TESTS_SUPPORT_PICTURE_FILES_HPP
