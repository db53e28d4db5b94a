// The table of picture formats and the choice of a format by a file's name.
#include "tarsio/imageformats.h"

#include <cstring>
#include <string_view>

#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/formats.hpp"
#include "tarsio/pcx.h"
#include "tarsio/jpegfile.h"
#include "tarsio/pic.h"
#include "tarsio/pngfile.h"
#include "tarsio/psd.h"
#include "tarsio/readqim.h"
#include "tarsio/tfs_path.h"
#include "tarsio/tga.h"

namespace tarsio::detail {
namespace {

// Every format, in the order the names list them. TGA keeps its rows bottom-up; PNG is a deflate
// and JPEG are compressed streams, written in order.
constexpr PictureFormat kFormats[] = {
    {"tga", ReadTGA, open_tga, true, tga_can_hold, make_tga_sink, true, true},
    {"pcx", ReadPCX32, open_pcx, false, nullptr, nullptr, false, false},
    {"psd", loadPhotoshop, open_psd, false, nullptr, nullptr, false, false},
    {"pic", ReadPIC, open_pic, true, nullptr, nullptr, false, false},
    {"qim", ReadQIM, open_qim, false, qim_can_hold, make_qim_sink, false, true},
    {"rgb", nullptr, nullptr, false, rgb_can_hold, make_rgb_sink, false, true},
    {"png", ReadPNG, open_png, true, png_can_hold, make_png_sink, false, false},
    {"jpeg", ReadJPEG, open_jpeg, true, jpeg_can_hold, make_jpeg_sink, false, false, "jpg"},
};

// A FORMAT of FORMAT:NAME has two letters at least, so that a drive letter is never one.
constexpr size_t kShortestFormatName = 2;

// "tga pcx ..." of the formats that `has` picks.
template <typename Has>
const char* names_of(Has has) {
  static char text[64];
  if (text[0] != '\0') return text;
  size_t used = 0;
  for (const PictureFormat& format : kFormats) {
    if (!has(format)) continue;
    size_t length = std::strlen(format.name);
    if (used != 0) text[used++] = ' ';
    std::memcpy(text + used, format.name, length);
    used += length;
  }
  text[used] = '\0';
  return text;
}

}  // namespace

bool has_name(const PictureFormat& format, std::string_view name) {
  return compare_no_case(name, format.name) == 0 ||
         (format.other_name != nullptr && compare_no_case(name, format.other_name) == 0);
}

const PictureFormat* format_named(std::string_view name) {
  if (name.size() < kShortestFormatName) return nullptr;
  for (const PictureFormat& format : kFormats) {
    if (has_name(format, name)) return &format;
  }
  return nullptr;
}

bool same_extension(const char* a, const char* b) {
  return compare_no_case(a, b) == 0;
}

ChosenFile choose_format(const char* name) {
  ChosenFile chosen;
  chosen.file = name;
  if (name == nullptr) return chosen;
  if (const char* colon = std::strchr(name, ':')) {
    if (const PictureFormat* format = format_named({name, static_cast<size_t>(colon - name)})) {
      chosen.format = format;
      chosen.file = colon + 1;
      chosen.standard = std::strcmp(chosen.file, "-") == 0;
      return chosen;
    }
  }
  const char* extension = TFS_GetExt(name);
  if (extension != nullptr && extension[0] == '.') {
    for (const PictureFormat& format : kFormats) {
      if (has_name(format, extension + 1)) chosen.format = &format;
    }
  }
  return chosen;
}

}  // namespace tarsio::detail

extern "C" {

const char* ImageFormatsRead(void) {
  return tarsio::detail::names_of([](const auto& format) { return format.readable(); });
}

const char* ImageFormatsWritten(void) {
  return tarsio::detail::names_of([](const auto& format) { return format.writable(); });
}

}  // extern "C"
