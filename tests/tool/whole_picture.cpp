// The crop tool's run on the whole picture: LoadImage32, the range checks, the crop in place,
// SaveImage32, with the tool's own command line.
#include "whole_picture.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

#include "command_line.hpp"
#include "tarsio/argparse.h"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/readgfx.h"

namespace tarsio::test::tool {
namespace {

using brisel::kTemplate;
using brisel::ReadCoordinate;
using brisel::Slot::kH;
using brisel::Slot::kInFile;
using brisel::Slot::kOutFile;
using brisel::Slot::kW;
using brisel::Slot::kX;
using brisel::Slot::kY;

// Compacts the W x H rectangle at (X, Y) to the front of the pixel array. Every destination row
// lies at or below its source row, so copying rows front to back within the one array is safe.
void CropInPlace(Image32* image, int32_t x, int32_t y, int32_t w, int32_t h) {
  const size_t row_bytes = static_cast<size_t>(image->width) * 4;
  const size_t out_bytes = static_cast<size_t>(w) * 4;
  uint8_t* source = image->pixels + static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x) * 4;
  uint8_t* destination = image->pixels;
  for (int32_t row = 0; row < h; ++row) {
    std::memmove(destination, source, out_bytes);
    destination += out_bytes;
    source += row_bytes;
  }
  image->width = w;
  image->height = h;
}

}  // namespace

int RunWholePicture(int argc, char** argv) {
  // The parse results and the picture are released on every way out, so leak checkers stay quiet.
  auto free_args = [](ArgValue* v) { FreeArgs(v, kTemplate); };
  std::unique_ptr<ArgValue, decltype(free_args)> parsed(ParseCommandLine(argc, argv, kTemplate),
                                                        free_args);
  const ArgValue* values = parsed.get();
  if (values == nullptr) {
    TK_printf("%s\n", gErrorText);
    PrintUsage(brisel::kUsageHeader, kTemplate);
    return 1;
  }
  const char* in_name = values[kInFile].text;

  std::unique_ptr<Image32, decltype(&FreeImage32)> loaded(LoadImage32(in_name), &FreeImage32);
  Image32* image = loaded.get();
  if (image == nullptr) {
    TK_printf("ERROR: unable to load picture %s\n", in_name);
    if (gErrorCode != 0) TK_printf("%s\n", gErrorText);
    return 1;
  }

  // The range arithmetic is done in 64 bits, so that no value of X or Y can overflow it.
  const int64_t width = image->width;
  const int64_t height = image->height;
  const int64_t x = values[kX].text != nullptr ? ReadCoordinate(values[kX].text) : 0;
  const int64_t y = values[kY].text != nullptr ? ReadCoordinate(values[kY].text) : 0;
  const int64_t w = values[kW].text != nullptr ? ReadCoordinate(values[kW].text) : width - x;
  const int64_t h = values[kH].text != nullptr ? ReadCoordinate(values[kH].text) : height - y;

  if (x < 0 || x >= width) {
    TK_printf("ERROR: -X %lld is out of range (0..%lld) for image %s.\n", static_cast<long long>(x),
              static_cast<long long>(width - 1), in_name);
    return 1;
  }
  if (y < 0 || y >= height) {
    TK_printf("ERROR: -Y %lld is out of range (0..%lld) for image %s.\n", static_cast<long long>(y),
              static_cast<long long>(height - 1), in_name);
    return 1;
  }
  if (w < 1 || w > width - x) {
    TK_printf("ERROR: -W %lld is out of range (1..%lld) for image %s.\n", static_cast<long long>(w),
              static_cast<long long>(width - x), in_name);
    return 1;
  }
  if (h < 1 || h > height - y) {
    TK_printf("ERROR: -H %lld is out of range (1..%lld) for image %s.\n", static_cast<long long>(h),
              static_cast<long long>(height - y), in_name);
    return 1;
  }

  if (x > 0 || y > 0 || w != width || h != height) {
    CropInPlace(image, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                static_cast<int32_t>(h));
  }

  SaveImage32(values[kOutFile].text, image);
  if (gErrorCode != 0) {
    TK_printf("%s\n", gErrorText);
    return 1;
  }
  return 0;
}

}  // namespace tarsio::test::tool
