/*
 * Helpers shared by the picture tests: they read reference pictures, make artificial ones, run
 * readers, loaders and writers, and check pixels and error state. Expected pixels come from a PAM
 * file beside each picture, converted to blue, green, red, alpha so that they compare byte for
 * byte with decoded ones. Error messages add up in gErrorText, so the checks clear it first, and
 * some put a text in front to see it kept. For damaged input, sweep_places chooses positions,
 * for_each_cut and for_each_damage pass altered copies to a callback, and the callback judges the
 * decoded result.
 */
#include "image_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tarsio/error.h"
#include "tarsio/imageformats.h"
#include "tarsio/platform.h"
#include "test_support.hpp"

namespace tarsio::test {

namespace {

// Splits at runs of whitespace, so an empty text gives an empty list and no empty words.
std::vector<std::string> words_of(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

}  // namespace

std::vector<std::string> formats_read() {
  return words_of(ImageFormatsRead());
}

std::vector<std::string> formats_written() {
  return words_of(ImageFormatsWritten());
}

// Reads a four-channel PAM with a MAXVAL of 255 or 31. Problems are reported with EXPECT, since
// gtest's ASSERT cannot be used in a function that returns a value. The caller then gets a result
// without pixels and carries on.
Expected read_pam(const std::string& path) {
  Bytes file = read_file(path);
  const std::string kEnd = "ENDHDR\n";
  // The pixels start right after this line's newline. Splitting the file here keeps binary data
  // out of the word-by-word header parsing.
  auto end = std::search(file.begin(), file.end(), kEnd.begin(), kEnd.end());
  EXPECT_NE(end, file.end()) << path;
  if (end == file.end()) return {};
  std::istringstream header(std::string(file.begin(), end));
  std::string word, tupltype;
  int width = -1, height = -1, depth = -1, maxval = -1;
  header >> word;
  EXPECT_EQ(word, "P7") << path;
  // Fields may come in any order. One that is missing keeps its -1 or empty value and fails the
  // checks below.
  while (header >> word) {
    if (word == "WIDTH") header >> width;
    if (word == "HEIGHT") header >> height;
    if (word == "DEPTH") header >> depth;
    if (word == "MAXVAL") header >> maxval;
    if (word == "TUPLTYPE") header >> tupltype;
  }
  EXPECT_EQ(depth, 4) << path;
  EXPECT_EQ(tupltype, "RGB_ALPHA") << path;
  EXPECT_TRUE(maxval == 255 || maxval == 31) << path;
  Expected expected{width, height, {}};
  // A missing size is still -1 here, which would become a huge number as size_t; max turns it into
  // 0 pixels.
  size_t count = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  auto data = end + static_cast<std::ptrdiff_t>(kEnd.size());
  EXPECT_EQ(static_cast<size_t>(file.end() - data), count * 4) << path;
  // The loop below trusts count, so with too little data it would read past the end of the file.
  if (static_cast<size_t>(file.end() - data) != count * 4) return expected;
  // Scales 0..31 to 0..255, rounding down: 31 gives 255, and 16 gives 4080 / 31 = 131. A reader
  // must round the same way to match.
  auto widen = [&](uint8_t value) {
    return maxval == 31 ? static_cast<uint8_t>(value * 255 / 31) : value;
  };
  // PAM stores red, green, blue, alpha, so taking bytes 2, 1, 0 swaps red and blue. With MAXVAL 31
  // the alpha in the file is not used and 255 takes its place.
  for (size_t i = 0; i < count; ++i, data += 4) {
    // Alpha keeps its own scale: only the colour channels of 5-bit pictures are 5 bits.
    expected.pixels.insert(expected.pixels.end(), {widen(data[2]), widen(data[1]), widen(data[0]),
                                                   maxval == 31 ? uint8_t{255} : data[3]});
  }
  return expected;
}

// Returns an empty string for equal pictures, so a test can compare with "" and get a readable
// description on failure instead of a dump of all bytes.
std::string pixel_difference(const Bytes& got, const Bytes& want, int32_t width) {
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " pixel bytes, expected " + std::to_string(want.size());
  }
  size_t differing = 0, first = got.size();
  // Goes by whole pixels, so the sizes must be multiples of 4.
  for (size_t i = 0; i < got.size(); i += 4) {
    if (!std::equal(got.begin() + static_cast<std::ptrdiff_t>(i),
                    got.begin() + static_cast<std::ptrdiff_t>(i + 4),
                    want.begin() + static_cast<std::ptrdiff_t>(i))) {
      if (differing++ == 0) first = i;
    }
  }
  if (differing == 0) return {};
  auto pixel = [&](const Bytes& p) {
    std::ostringstream s;
    s << "(b " << int{p[first]} << ", g " << int{p[first + 1]} << ", r " << int{p[first + 2]}
      << ", a " << int{p[first + 3]} << ")";
    return s.str();
  };
  // Guards the divisions below against a width of 0 or -1. As first is a byte index, 92 in a
  // picture 10 wide is pixel 23, at x 3, y 2.
  size_t w = static_cast<size_t>(std::max(width, 1));
  return std::to_string(differing) + " pixels differ, the first at x " +
         std::to_string(first / 4 % w) + ", y " + std::to_string(first / 4 / w) + ": " +
         pixel(got) + ", expected " + pixel(want);
}

std::vector<std::string> pictures_with_pam(const std::string& folder,
                                           const std::string& extension) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(data_path(folder))) {
    std::string path = entry.path().string();
    // The length is tested first because the subtraction in the next condition would wrap around
    // for a shorter path.
    if (path.size() > extension.size() &&
        path.compare(path.size() - extension.size(), extension.size(), extension) == 0 &&
        fs::exists(path + ".pam")) {
      found.push_back(path);
    }
  }
  // Directory iteration has no set order; sorting gives the same order of cases on each run.
  std::sort(found.begin(), found.end());
  return found;
}

void expect_picture(PictureReader read, const Bytes& file, int32_t width, int32_t height,
                    int32_t alpha, const Bytes& pixels) {
  ClearError();
  Decoded d = decode_with(read, file);
  // ASSERT leaves only this function, so expect_pictures still goes on to its next case.
  ASSERT_EQ(d.result, 1) << gErrorText;
  EXPECT_EQ(d.width, width);
  EXPECT_EQ(d.height, height);
  EXPECT_EQ(d.alpha, alpha);
  EXPECT_EQ(d.pixels, pixels);
}

void expect_refused(PictureReader read, const Bytes& file, const std::string& message) {
  ClearError();
  // This text must still stand before the reader's message afterwards, which shows that a refusal
  // adds to the error text and does not replace it.
  SetErrorMessage(1, "before: ");
  Decoded d = decode_with(read, file);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_EQ(std::string(gErrorText), "before: " + message);
  EXPECT_TRUE(d.pixels_released);
}

void expect_pictures(PictureReader read, std::span<const PictureCase> cases) {
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_picture(read, c.file, c.width, c.height, c.alpha, c.pixels);
  }
}

void expect_refusals(PictureReader read, std::span<const RefusalCase> cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(read, c.file, c.message);
  }
}

// Returns how many pictures were found, including those that failed, so that a caller can notice
// an empty folder, for which the loop checks nothing.
size_t expect_pictures_match_their_pam(const std::string& folder, const std::string& extension,
                                       PictureReader read, int32_t (*alpha_of)(const Bytes& file)) {
  std::vector<std::string> pictures = pictures_with_pam(folder, extension);
  for (const std::string& path : pictures) {
    SCOPED_TRACE(path);
    ClearError();
    Expected expected = read_pam(path + ".pam");
    Bytes file = read_file(path);
    Decoded d = decode_with(read, file);
    EXPECT_EQ(d.result, 1) << gErrorText;
    if (d.result != 1) continue;
    EXPECT_EQ(d.width, expected.width);
    EXPECT_EQ(d.height, expected.height);
    // The PAM does not tell which alpha value the reader should report, so the caller's function
    // works it out from the file's bytes.
    EXPECT_EQ(d.alpha, alpha_of(file));
    EXPECT_EQ(pixel_difference(d.pixels, expected.pixels, expected.width), "");
    // The same file is also loaded by its path, and must give the same pixels as the direct call
    // of the reader.
    ImagePtr image(LoadImage32(path.c_str()));
    EXPECT_NE(image, nullptr) << gErrorText;
    if (image) {
      EXPECT_EQ(Bytes(image->pixels, image->pixels + d.pixels.size()), d.pixels);
    }
  }
  return pictures.size();
}

namespace {

template <typename Image>
Bytes write_new_file(int (*write)(int, const Image*), const std::string& path, const Image* image,
                     int* result) {
  // The descriptor is opened and closed here, so write must leave it open. The result of write is
  // handed back unchecked, which lets tests expect a failure as well.
  int fd = open_binary_output(path);
  EXPECT_GE(fd, 0) << path;
  *result = write(fd, image);
  tarsio::platform::close(fd);
  return read_file(path);
}

template <typename Image>
void expect_each_refused(Image* (*load)(const char*), const TempDir& dir,
                         const std::vector<LoadRefusal>& files) {
  for (const LoadRefusal& f : files) {
    SCOPED_TRACE(f.name);
    ClearError();
    SetErrorMessage(1, "earlier; ");
    std::string path = dir.file(f.name);
    // Without this step the path names a file that was not created, which is how a row tests a
    // missing file.
    if (f.exists) write_file(path, f.content);
    EXPECT_EQ(load(path.c_str()), nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    std::string message = f.message;
    // The path depends on the temporary directory, so a row writes %s for it. Only the first %s is
    // replaced.
    if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, path);
    EXPECT_EQ(std::string(gErrorText), "earlier; " + message);
  }
}

}  // namespace

// The overloads keep the template inside this file and choose the image type from the signature of
// the loader.
void expect_loads_refused(Image32* (*load)(const char*), const TempDir& dir,
                          const std::vector<LoadRefusal>& files) {
  expect_each_refused(load, dir, files);
}

void expect_loads_refused(Image8* (*load)(const char*), const TempDir& dir,
                          const std::vector<LoadRefusal>& files) {
  expect_each_refused(load, dir, files);
}

Bytes written_by(int (*write)(int, const Image32*), const std::string& path, const Image32* image,
                 int* result) {
  return write_new_file(write, path, image, result);
}

Bytes written_by(int (*write)(int, const Image8*), const std::string& path, const Image8* image,
                 int* result) {
  return write_new_file(write, path, image, result);
}

// Gives the same pixels on every call: pixel 0 has blue 101, green 13, red 0, alpha 16. The alpha
// formula stays within 16 to 255; without alpha, 255 is stored.
Bytes source_pixels(bool with_alpha) {
  Bytes out;
  for (int i = 0; i < kSourceWidth * kSourceHeight; ++i) {
    int red = (37 * i) % 256, green = (91 * i + 13) % 256, blue = (29 * i + 101) % 256;
    int alpha = 16 + (53 * i) % 240;
    // Pixels 5 to 11 are seven equal ones in a row, while outside this run the red value differs
    // between neighbours.
    if (i >= 5 && i < 12) red = 200, green = 100, blue = 50, alpha = 128;
    out.insert(out.end(),
               {static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red),
                static_cast<uint8_t>(with_alpha ? alpha : 255)});
  }
  return out;
}

std::vector<size_t> every_place(size_t size) {
  std::vector<size_t> places(size);
  for (size_t at = 0; at < size; ++at)
    places[at] = at;
  return places;
}

// Takes the first 256 positions, the last four and evenly spaced ones between, which limits the
// work on large files. For 10000 bytes the stride is 1 + 19 = 20, so 260, 280 and so on follow;
// below 512 bytes the stride is 1 and every position is taken.
std::vector<size_t> sweep_places(size_t size) {
  std::vector<size_t> places;
  size_t stride = 1 + size / 512;
  for (size_t at = 0; at < size; ++at) {
    if (at < 256 || at % stride == 0 || size - at <= 4) places.push_back(at);
  }
  return places;
}

// No length may exceed the size of the file, as the copy is made by iterators.
void for_each_cut(const Bytes& file, const std::vector<size_t>& lengths,
                  const std::function<void(const Bytes& cut)>& check) {
  for (size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "cut at " << length);
    ClearError();
    check(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
  }
  // The last check may have left an error, which must not reach what the test does next.
  ClearError();
}

void for_each_damage(const Bytes& file, const std::vector<size_t>& places,
                     const std::function<void(const Bytes& damaged)>& check) {
  for (size_t at : places) {
    // Inverts all bits, the top bit or the lowest bit: 0x10 becomes 0xEF, 0x90 or 0x11. XOR with a
    // mask other than 0 changes the byte whatever its value.
    for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
      SCOPED_TRACE(testing::Message() << at << " ^ " << int{mask});
      ClearError();
      // Each check gets a fresh copy, so exactly one byte differs from the file.
      Bytes damaged = file;
      damaged[at] ^= mask;
      check(damaged);
    }
  }
  ClearError();
}

namespace {

// Tells whether the current error text begins with one of the known messages; searching back from
// position 0 can match only at the start. Details after the known part are thus free to vary, and
// an empty list accepts no failure.
bool known_failure(std::initializer_list<std::string> known) {
  std::string text = gErrorText;
  return std::any_of(known.begin(), known.end(),
                     [&](const std::string& m) { return text.rfind(m, 0) == 0; });
}

}  // namespace

// A cut file may still decode if the missing bytes were not needed, but then it must give the
// whole picture, never a partial one. Returns the number of refused cuts. The full length is not
// tried, since sweep_places stays below the size.
size_t expect_cuts_fail_or_give_the_whole(int (*read)(Image32*, MemFile*), const Bytes& file,
                                          const Expected& whole,
                                          std::initializer_list<std::string> known) {
  size_t failed = 0;
  for_each_cut(file, sweep_places(file.size()), [&](const Bytes& cut) {
    Decoded d = decode_with(read, cut);
    if (d.result == 0) {
      ++failed;
      EXPECT_TRUE(d.pixels_released);
      EXPECT_TRUE(known_failure(known)) << gErrorText;
      // Leaves only the lambda; the sweep goes on with the next cut.
      return;
    }
    EXPECT_EQ(d.width, whole.width);
    EXPECT_EQ(d.height, whole.height);
    EXPECT_EQ(d.pixels, whole.pixels);
  });
  return failed;
}

void expect_damage_never_crashes(int (*read)(Image32*, MemFile*), const Bytes& file,
                                 std::initializer_list<std::string> known) {
  for_each_damage(file, sweep_places(file.size()), [&](const Bytes& damaged) {
    Decoded d = decode_with(read, damaged);
    if (d.result == 1) {
      // A changed byte may simply be another colour or size, so the pixels are only checked to fit
      // the reported dimensions. The cast comes first so that the product is computed as size_t.
      EXPECT_EQ(d.pixels.size(), static_cast<size_t>(d.width) * d.height * 4);
      return;
    }
    EXPECT_TRUE(d.pixels_released);
    EXPECT_TRUE(known_failure(known)) << gErrorText;
  });
}

}  // namespace tarsio::test
