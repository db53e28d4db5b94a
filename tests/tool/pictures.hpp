// Small pictures of every input format, built from the formats' definitions, and what the
// writers make of a rectangle of them: shared by the tests that run the crop tool.
#ifndef TARSIO_TESTS_TOOL_PICTURES_HPP
#define TARSIO_TESTS_TOOL_PICTURES_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "support/picture_files.hpp"

namespace tarsio::test::tool {

using tarsio::test::Bytes;

// A pixel of the test picture, as blue, green, red.
struct Bgr {
  uint8_t b, g, r;
};
inline Bgr source_pixel(int x, int y) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x * 2 + y)};
}

struct Bgra {
  uint8_t b, g, r, a;
  bool operator==(const Bgra&) const = default;
};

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

// The rectangle (x0, y0, w, h) of a picture as the library holds it: blue, green, red, alpha,
// rows from the top.
inline Bytes bgra_of(Bgra (*pixel)(int, int), int x0, int y0, int w, int h) {
  Bytes out;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      Bgra p = pixel(x, y);
      out.insert(out.end(), {p.b, p.g, p.r, p.a});
    }
  return out;
}

// The raw output of the rectangle (x0, y0, w, h): red, green, blue of each pixel.
inline Bytes rgb_bytes(Bgra (*pixel)(int, int), int x0, int y0, int w, int h) {
  Bytes out;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      Bgra p = pixel(x, y);
      out.insert(out.end(), {p.r, p.g, p.b});
    }
  return out;
}

// An uncompressed 24-bit TGA of the test picture.
inline Bytes make_tga(int width, int height) {
  return tga(
      {.width = static_cast<uint16_t>(width),
       .height = static_cast<uint16_t>(height),
       .data = tga_pixel_data(bgra_of(opaque_pixel, 0, 0, width, height),
                              static_cast<size_t>(width), static_cast<size_t>(height), 24, false)});
}

inline Bytes make_qim() {
  return qim(kW, kH, swap_red_and_blue(bgra_of(qim_pixel, 0, 0, kW, kH)));
}

inline Bytes make_pcx() {
  Bytes indices, palette;
  for (int i = 0; i < kW * kH; ++i)
    indices.push_back(static_cast<uint8_t>(i % 256));
  for (unsigned i = 0; i < 256; ++i)
    palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(3 * i)});
  return pcx({.x_max = kW - 1,
              .y_max = kH - 1,
              .bytes_per_line = (kW + 1) & ~1,
              .data = pcx_image_data(indices, kW, kH, 0),
              .h_dpi = 320,
              .v_dpi = 200,
              .entries = palette});
}

inline Bytes make_psd() {
  return psd({.width = kW,
              .height = kH,
              .data = psd_image_data(bgra_of(opaque_pixel, 0, 0, kW, kH), kW, kH, 3, false)});
}

// One packet, uncompressed red, green, blue; the header's other bytes zero.
inline Bytes make_pic() {
  return pic({.width = kW,
              .height = kH,
              .data = rgb_bytes(opaque_pixel, 0, 0, kW, kH),
              .header = Bytes(104, 0)});
}

inline std::vector<InputPicture> input_pictures() {
  return {
      {"in.tga", make_tga(kW, kH), opaque_pixel}, {"in.qim", make_qim(), qim_pixel},
      {"in.pcx", make_pcx(), pcx_pixel},          {"in.psd", make_psd(), opaque_pixel},
      {"in.pic", make_pic(), opaque_pixel},
  };
}

// What the TGA and QIM writers make of the rectangle (x0, y0, w, h) of a picture.
inline Bytes tga_bytes(Bgra (*pixel)(int, int), int x0, int y0, int w, int h) {
  return tga({.depth = 32,
              .width = static_cast<uint16_t>(w),
              .height = static_cast<uint16_t>(h),
              .data = tga_pixel_data(bgra_of(pixel, x0, y0, w, h), static_cast<size_t>(w),
                                     static_cast<size_t>(h), 32, false)});
}
inline Bytes qim_bytes(Bgra (*pixel)(int, int), int x0, int y0, int w, int h) {
  return qim(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
             swap_red_and_blue(bgra_of(pixel, x0, y0, w, h)));
}

}  // namespace tarsio::test::tool

#endif  // TARSIO_TESTS_TOOL_PICTURES_HPP
