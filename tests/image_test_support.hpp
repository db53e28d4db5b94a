// Helpers shared by the picture reader tests.
#ifndef TARSIO_TESTS_IMAGE_TEST_SUPPORT_HPP
#define TARSIO_TESTS_IMAGE_TEST_SUPPORT_HPP

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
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

// A picture as an independent decoder read it: width, height and the pixels as an Image32 holds
// them (blue, green, red, alpha; rows from the top).
struct Expected {
  int32_t width = 0;
  int32_t height = 0;
  Bytes pixels;
};

// Reads the PAM file the fixture scripts write beside a picture F as F.pam (TUPLTYPE RGB_ALPHA,
// rows from the top). MAXVAL is 255, or 31 for pictures whose file holds 5-bit channels, which are
// widened as the readers widen them: v * 255 / 31, rounded down.
Expected read_pam(const std::string& path);

// Empty when the pixels (four bytes each) are equal; otherwise how many differ and the first of
// them, at (x, y) in a picture `width` pixels wide, for a failure message.
std::string pixel_difference(const Bytes& got, const Bytes& want, int32_t width);

// The files below tests/data/<folder> (subfolders included) whose names end in `extension` and
// that have an expected picture F.pam beside them, sorted.
std::vector<std::string> pictures_with_pam(const std::string& folder, const std::string& extension);

// Cuts of `file` (every length in the first 256 bytes, then lengths spread over the rest) read
// with `read`: each must either
// fail with a message that begins with one of `known` and leave no pixel array, or, when the cut
// only takes bytes the picture does not need, give `whole` exactly. Returns the number of cuts that
// failed, so a caller can tell a file whose every cut fails.
size_t expect_cuts_fail_or_give_the_whole(int (*read)(Image32*, MemFile*), const Bytes& file,
                                          const Expected& whole,
                                          std::initializer_list<std::string> known);

// Bytes of `file` damaged in turn (every one in the first 256 bytes, then bytes spread over the
// rest; all bits, the top bit, the low bit): each read must either
// fail with a message that begins with one of `known` and leave no pixel array, or give a picture
// with its pixel array.
void expect_damage_never_crashes(int (*read)(Image32*, MemFile*), const Bytes& file,
                                 std::initializer_list<std::string> known);

}  // namespace tarsio::test

#endif  // TARSIO_TESTS_IMAGE_TEST_SUPPORT_HPP
