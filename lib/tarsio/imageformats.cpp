// The table of picture formats, and the choice of a format by a file's name.
#include "tarsio/imageformats.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/format_table.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/tfs_path.h"

namespace tarsio::detail {

// Each format's record, defined in the format's own file.
extern const PictureFormat kTgaFormat, kPcxFormat, kPsdFormat, kPicFormat, kQimFormat, kRgbFormat,
    kPngFormat, kJpegFormat;

namespace {

// Every format, in the order the lists of names give them.
constexpr const PictureFormat* kFormats[] = {
    &kTgaFormat, &kPcxFormat, &kPsdFormat, &kPicFormat,
    &kQimFormat, &kRgbFormat, &kPngFormat, &kJpegFormat,
};

// A FORMAT of FORMAT:NAME has two letters at least, so that a drive letter is never one.
constexpr size_t kShortestFormatName = 2;

// "tga pcx ..." of the formats that `has` picks.
template <typename Has>
const char* names_of(Has has) {
  static char text[128];
  if (text[0] != '\0') return text;
  size_t used = 0;
  for (const PictureFormat* format : kFormats) {
    if (!has(*format)) continue;
    size_t length = std::strlen(format->name);
    if (used + length + 2 > sizeof text) break;
    if (used != 0) text[used++] = ' ';
    std::memcpy(text + used, format->name, length);
    used += length;
  }
  text[used] = '\0';
  return text;
}

// Whether `dotted` (".jpg") is one of the extensions of `list` (".jpg .jpeg"), in any case.
bool in_extension_list(std::string_view list, std::string_view dotted) {
  while (!list.empty()) {
    size_t end = list.find(' ');
    std::string_view one = list.substr(0, end);
    if (!one.empty() && compare_no_case(one, dotted) == 0) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::span<const PictureFormat* const> all_formats() {
  return kFormats;
}

const PictureFormat* format_named(std::string_view name) {
  if (name.size() < kShortestFormatName) return nullptr;
  for (const PictureFormat* format : kFormats) {
    if (compare_no_case(name, format->name) == 0) return format;
  }
  // An extension without its dot names its format too ("jpg").
  std::string dotted = "." + std::string(name);
  for (const PictureFormat* format : kFormats) {
    if (in_extension_list(format->extensions, dotted)) return format;
  }
  return nullptr;
}

const PictureFormat* format_by_content(std::span<const uint8_t> first,
                                       const PictureFormat* not_this) {
  for (const PictureFormat* format : kFormats) {
    std::span<const uint8_t> signature = format->signature;
    if (format == not_this || signature.empty() || !format->readable() ||
        first.size() < signature.size()) {
      continue;
    }
    if (std::equal(signature.begin(), signature.end(), first.begin())) return format;
  }
  return nullptr;
}

bool has_extension_of(const char* name, const char* extensions) {
  const char* own = name != nullptr ? TFS_GetExt(name) : nullptr;
  if (own == nullptr || own[0] != '.') return false;
  return in_extension_list(extensions, own);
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
      chosen.named = true;
      return chosen;
    }
  }
  for (const PictureFormat* format : kFormats) {
    if (has_extension_of(name, format->extensions)) {
      chosen.format = format;
      break;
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

void ParsePictureName(const char* name, PictureName* parsed) {
  tarsio::detail::ChosenFile chosen = tarsio::detail::choose_format(name);
  parsed->format = chosen.format != nullptr ? chosen.format->name : nullptr;
  parsed->file = chosen.file;
  parsed->standard = chosen.standard ? 1 : 0;
  parsed->named = chosen.named ? 1 : 0;
  parsed->readable = chosen.format != nullptr && chosen.format->readable() ? 1 : 0;
  parsed->writable = chosen.format != nullptr && chosen.format->writable() ? 1 : 0;
}

}  // extern "C"
