// Helpers shared by the picture reader tests.
#ifndef TARSIO_TESTS_IMAGE_TEST_SUPPORT_HPP
#define TARSIO_TESTS_IMAGE_TEST_SUPPORT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "tarsio/readgfx.h"

namespace tarsio::test {

// A memory file over `bytes`, which must outlive it.
inline MemFile memory_of(Bytes& bytes) {
  return MemFile{bytes.data(), bytes.data(), static_cast<int32_t>(bytes.size()),
                 static_cast<int32_t>(bytes.size())};
}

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
  MemFile memory = memory_of(copy);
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

// Expects `read` to load `file`, the error state cleared first, as a picture of `width` x `height`
// pixels (blue, green, red, alpha; rows from the top) with that alpha field.
void expect_picture(PictureReader read, const Bytes& file, int32_t width, int32_t height,
                    int32_t alpha, const Bytes& pixels);

// Expects `read` to refuse `file` with code 6 and `message` appended after earlier text, leaving
// no pixel array.
void expect_refused(PictureReader read, const Bytes& file, const std::string& message);

// A crafted file and the picture a reader must make of it (pixels: blue, green, red, alpha; rows
// from the top).
struct PictureCase {
  const char* name;
  Bytes file;
  int32_t width, height, alpha;
  Bytes pixels;
};
// expect_picture for each case, under its name.
void expect_pictures(PictureReader read, std::span<const PictureCase> cases);

// A crafted file a reader must refuse, and the message it appends.
struct RefusalCase {
  const char* name;
  Bytes file;
  const char* message;
};
// expect_refused for each case, under its name.
void expect_refusals(PictureReader read, std::span<const RefusalCase> cases);

class TempDir;

// A file that a picture loader must refuse: its name, its content when it exists, and the message
// the loader appends to earlier text ("%s" standing for the file's path).
struct LoadRefusal {
  const char* name;
  bool exists;
  Bytes content;
  const char* message;
};

// Expects `load` to refuse each file, written in `dir`, with code 6 and its message appended.
void expect_loads_refused(Image32* (*load)(const char* path), const TempDir& dir,
                          const std::vector<LoadRefusal>& files);
void expect_loads_refused(Image8* (*load)(const char* path), const TempDir& dir,
                          const std::vector<LoadRefusal>& files);

struct ImageFree {
  void operator()(Image32* image) const { FreeImage32(image); }
};
using ImagePtr = std::unique_ptr<Image32, ImageFree>;

struct Image8Free {
  void operator()(Image8* image) const { FreeImage8(image); }
};
using Image8Ptr = std::unique_ptr<Image8, Image8Free>;

// An Image32 over pixels of its own: byte i of the pixel array is i * multiplier + i / divisor.
struct OwnedImage {
  Image32 image{};
  std::vector<uint8_t> pixels;
  OwnedImage(int32_t width, int32_t height, unsigned multiplier = 7, unsigned divisor = 251)
      : pixels(static_cast<size_t>(width) * height * 4) {
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<uint8_t>(i * multiplier + i / divisor);
    image.width = width;
    image.height = height;
    image.pixels = pixels.data();
  }
};

// What the library writer `write` puts in a new file at `path` for `image`, its result in *result.
Bytes written_by(int (*write)(int fd, const Image32* image), const std::string& path,
                 const Image32* image, int* result);
Bytes written_by(int (*write)(int fd, const Image8* image), const std::string& path,
                 const Image8* image, int* result);

// The source picture of the fixtures that tests/data/tga/make_fixtures.sh and
// tests/data/psd/make_fixtures.sh write, as blue, green, red, alpha bytes, rows from the top; alpha
// 255 throughout unless `with_alpha`.
inline constexpr int kSourceWidth = 7;
inline constexpr int kSourceHeight = 5;
Bytes source_pixels(bool with_alpha);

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

// The names of the formats the library reads, and of those it writes, as its table lists them
// ("tga", "pcx", ...): the tests that go through every format take them from here.
std::vector<std::string> formats_read();
std::vector<std::string> formats_written();

// The files below tests/data/<folder> (subfolders included) whose names end in `extension` and
// that have an expected picture F.pam beside them, sorted.
std::vector<std::string> pictures_with_pam(const std::string& folder, const std::string& extension);

// ---- Cut and damaged files ----

// Every place in a file of `size` bytes.
std::vector<size_t> every_place(size_t size);
// The places a sweep visits in a file of `size` bytes: every one in the first 256 (headers, colour
// maps, the first packets), then enough spread over the rest that every part of a large file is
// visited, and the last few.
std::vector<size_t> sweep_places(size_t size);

// Calls `check` on `file` cut at each of `lengths`, the length in the failure messages, with the
// error state cleared before each call and after the last.
void for_each_cut(const Bytes& file, const std::vector<size_t>& lengths,
                  const std::function<void(const Bytes& cut)>& check);
// Calls `check` on `file` with the byte at each of `places` damaged in turn in three ways (all bits
// flipped, the top bit, the low bit), the place and the damage in the failure messages, with the
// error state cleared before each call and after the last.
void for_each_damage(const Bytes& file, const std::vector<size_t>& places,
                     const std::function<void(const Bytes& damaged)>& check);

// Every picture below tests/data/<folder> with an F.pam beside it (see pictures_with_pam), read
// with `read` and with LoadImage32, which must agree: the expected size and pixels, and the alpha
// field `alpha_of` gives for the file's bytes. Returns the number of pictures checked.
size_t expect_pictures_match_their_pam(const std::string& folder, const std::string& extension,
                                       PictureReader read, int32_t (*alpha_of)(const Bytes& file));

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
