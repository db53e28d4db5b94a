// The output options of the C interface (ImageOutputOptions, imagerows.h) as the image layer takes
// them (OutputOptions, picture_format.hpp), for every C function that makes outputs.
#ifndef TARSIO_DETAIL_OUTPUT_OPTIONS_HPP
#define TARSIO_DETAIL_OUTPUT_OPTIONS_HPP

#include <algorithm>
#include <cstdint>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/imagerows.h"

namespace tarsio::detail {

// The options of the C record (the defaults for null); the colours, when given, are copied into
// `colours`, which must outlive the options.
inline OutputOptions options_of(const ImageOutputOptions* given, Colours& colours) {
  OutputOptions options;
  if (given == nullptr) return options;
  options.alpha = given->alpha;
  options.level = given->level;
  options.quality = given->quality;
  options.depth = given->depth;
  options.run_length = given->run_length != 0;
  if (const ImageColours* known = given->colours) {
    colours.grey = known->grey != 0;
    colours.palette_size = std::min<uint32_t>(known->palette_size, 256);
    for (uint32_t i = 0; i < colours.palette_size; ++i)
      colours.palette[i] = load_u32le(known->palette[i]);
    options.colours = &colours;
  }
  return options;
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_OUTPUT_OPTIONS_HPP
