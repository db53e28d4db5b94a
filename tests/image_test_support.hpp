// Helpers shared by the picture reader tests.
#ifndef TARSIO_TESTS_IMAGE_TEST_SUPPORT_HPP
#define TARSIO_TESTS_IMAGE_TEST_SUPPORT_HPP

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tarsio/readgfx.h"

namespace tarsio::test {

using Bytes = std::vector<unsigned char>;

// What a reader made of a file, read from a memory file that holds exactly the file's bytes.
struct Decoded {
  int result = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t alpha = 0;
  Bytes pixels;                  // the pixel array, when the reader succeeded
  bool pixels_released = false;  // a failed reader left no pixel array behind
};

using PictureReader = int (*)(Image32* image, MemFile* file);

inline Decoded decode_with(PictureReader read, const Bytes& file) {
  Bytes copy = file;
  MemFile memory{copy.data(), copy.data(), static_cast<int32_t>(copy.size()),
                 static_cast<int32_t>(copy.size())};
  Image32 image{};
  Decoded d;
  d.result = read(&image, &memory);
  d.width = image.width;
  d.height = image.height;
  d.alpha = image.alpha;
  if (d.result != 0) {
    d.pixels.assign(image.pixels,
                    image.pixels + static_cast<size_t>(image.width) * image.height * 4);
  } else {
    d.pixels_released = image.pixels == nullptr;
  }
  std::free(image.pixels);
  return d;
}

struct ImageFree {
  void operator()(Image32* image) const { FreeImage32(image); }
};
using ImagePtr = std::unique_ptr<Image32, ImageFree>;

}  // namespace tarsio::test

#endif  // TARSIO_TESTS_IMAGE_TEST_SUPPORT_HPP
