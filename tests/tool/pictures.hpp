// Small pictures of every input format, built from the formats' definitions, and what the
// writers make of a rectangle of them: shared by the tests that run the crop tool.
#ifndef TARSIO_TESTS_TOOL_PICTURES_HPP
#define TARSIO_TESTS_TOOL_PICTURES_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace tarsio::test::tool {

using Bytes = std::vector<unsigned char>;

// A pixel of the test picture, as blue, green, red.
struct Bgr {
  uint8_t b, g, r;
};
inline Bgr source_pixel(int x, int y) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x * 2 + y)};
}

// An uncompressed 24-bit TGA of the test picture, rows bottom-up as the format stores them.
inline std::vector<unsigned char> make_tga(int width, int height) {
  std::vector<unsigned char> file = {0,
                                     0,
                                     2,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     static_cast<unsigned char>(width & 0xFF),
                                     static_cast<unsigned char>(width >> 8),
                                     static_cast<unsigned char>(height & 0xFF),
                                     static_cast<unsigned char>(height >> 8),
                                     24,
                                     0};
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      Bgr p = source_pixel(x, y);
      file.insert(file.end(), {p.b, p.g, p.r});
    }
  }
  return file;
}

struct Bgra {
  uint8_t b, g, r, a;
  bool operator==(const Bgra&) const = default;
};

inline void put16le(Bytes& out, unsigned v) {
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
}
inline void put32le(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(v >> (8 * i)));
}
inline void put16be(Bytes& out, unsigned v) {
  out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
}
inline void put32be(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i)
    out.push_back(uint8_t(v >> (8 * i)));
}

inline constexpr int kW = 13;  // odd, so PCX lines carry padding
inline constexpr int kH = 7;

// A picture in one input format, and the pixels a reader must make of it.
struct InputPicture {
  std::string name;
  Bytes file;
  Bgra (*pixel)(int x, int y);
};

inline Bgra opaque_pixel(int x, int y) {
  Bgr p = source_pixel(x, y);
  return {p.b, p.g, p.r, 255};
}
inline Bgra qim_pixel(int x, int y) {
  Bgr p = source_pixel(x, y);
  return {p.b, p.g, p.r, static_cast<uint8_t>(x * 10 + y)};
}
// The PCX picture holds palette index (x + y * kW) % 256; entry i is red i, green 255 - i, blue
// 3 * i.
inline Bgra pcx_pixel(int x, int y) {
  unsigned i = static_cast<unsigned>(x + y * kW) % 256;
  return {static_cast<uint8_t>(3 * i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i), 255};
}

inline Bytes make_qim() {
  Bytes f = {'Q', 'I', 'M', 'G'};
  put32le(f, 8);
  put32le(f, 0x1234ABCD);
  put16le(f, kW);
  put16le(f, kH);
  f.insert(f.end(), {'R', 'G', 'B', 'A'});
  put32le(f, kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      Bgra p = qim_pixel(x, y);
      f.insert(f.end(), {p.r, p.g, p.b, p.a});
    }
  return f;
}

inline Bytes make_pcx() {
  Bytes f = {0x0A, 5, 1, 8};
  put16le(f, 0);
  put16le(f, 0);
  put16le(f, kW - 1);
  put16le(f, kH - 1);
  put16le(f, 320);
  put16le(f, 200);
  f.resize(f.size() + 48, 0);
  f.push_back(0);  // reserved
  f.push_back(1);  // planes
  put16le(f, (kW + 1) & ~1);
  f.resize(128, 0);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      auto index = static_cast<uint8_t>((x + y * kW) % 256);
      if (index >= 0xC0) f.push_back(0xC1);
      f.push_back(index);
    }
    if (kW % 2 != 0) f.insert(f.end(), {0xC1, 0x00});
  }
  f.push_back(12);
  for (unsigned i = 0; i < 256; ++i)
    f.insert(f.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(3 * i)});
  return f;
}

inline Bytes make_psd() {
  Bytes f = {'8', 'B', 'P', 'S'};
  put16be(f, 1);
  f.resize(f.size() + 6, 0);
  put16be(f, 3);
  put32be(f, kH);
  put32be(f, kW);
  put16be(f, 8);
  put16be(f, 3);
  for (int section = 0; section < 3; ++section)
    put32be(f, 0);
  put16be(f, 0);  // raw
  for (int channel = 0; channel < 3; ++channel)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        Bgr p = source_pixel(x, y);
        f.push_back(channel == 0 ? p.r : channel == 1 ? p.g : p.b);
      }
  return f;
}

inline Bytes make_pic() {
  Bytes f(104, 0);
  f[92] = 0;
  f[93] = kW;
  f[94] = 0;
  f[95] = kH;
  f.insert(f.end(), {0, 8, 0, 0xE0});  // one packet, uncompressed red, green, blue
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      Bgr p = source_pixel(x, y);
      f.insert(f.end(), {p.r, p.g, p.b});
    }
  return f;
}

inline std::vector<InputPicture> input_pictures() {
  return {
      {"in.tga", make_tga(kW, kH), opaque_pixel}, {"in.qim", make_qim(), qim_pixel},
      {"in.pcx", make_pcx(), pcx_pixel},          {"in.psd", make_psd(), opaque_pixel},
      {"in.pic", make_pic(), opaque_pixel},
  };
}

// What each writer makes of the rectangle (x0, y0, w, h) of a picture.
inline Bytes rgb_bytes(Bgra (*pixel)(int, int), int x0, int y0, int w, int h) {
  Bytes out;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      Bgra p = pixel(x, y);
      out.insert(out.end(), {p.r, p.g, p.b});
    }
  return out;
}
inline Bytes tga_bytes(Bgra (*pixel)(int, int), int x0, int y0, int w, int h) {
  Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put16le(out, w);
  put16le(out, h);
  out.insert(out.end(), {32, 0});
  for (int y = y0 + h - 1; y >= y0; --y)
    for (int x = x0; x < x0 + w; ++x) {
      Bgra p = pixel(x, y);
      out.insert(out.end(), {p.b, p.g, p.r, p.a});
    }
  return out;
}
inline Bytes qim_bytes(Bgra (*pixel)(int, int), int x0, int y0, int w, int h) {
  Bytes out = {'Q', 'I', 'M', 'G'};
  put32le(out, 8);
  put32le(out, 0x1234ABCD);
  put16le(out, w);
  put16le(out, h);
  out.insert(out.end(), {'R', 'G', 'B', 'A'});
  put32le(out, w * h * 4);
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      Bgra p = pixel(x, y);
      out.insert(out.end(), {p.r, p.g, p.b, p.a});
    }
  return out;
}

}  // namespace tarsio::test::tool

#endif  // TARSIO_TESTS_TOOL_PICTURES_HPP
