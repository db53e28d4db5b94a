// TGA pictures written by real encoders decode to what independent decoders read from them.
//
// tests/data/tga/encoders/ holds pictures written by ImageMagick, GraphicsMagick, Netpbm, FFmpeg,
// Pillow, stb_image_write and GIMP, each beside a PAM file (F.tga.pam) with the pixels that at
// least two other programs' TGA decoders read from it, none of them ours and none from the
// encoder's own project (tests/data/tga/make_encoder_fixtures.py made them all; DECODED.txt there
// says which decoders agree). The pictures of make_fixtures.sh that the first reader refused have
// such a PAM file beside them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "tarsio/error.h"
#include "tarsio/readgfx.h"
#include "tarsio/tga.h"
#include "test_support.hpp"

namespace {

using tarsio::test::Bytes;
using tarsio::test::data_path;
using tarsio::test::Decoded;
using tarsio::test::ImagePtr;
using tarsio::test::read_file;

// A picture as it must decode: blue, green, red, alpha bytes, rows from the top.
struct Expected {
  int32_t width = 0;
  int32_t height = 0;
  Bytes pixels;
};

// Reads a PAM file as the fixture script writes it (TUPLTYPE RGB_ALPHA, rows from the top).
// MAXVAL is 255, or 31 for pictures whose file holds 5-bit channels: those are widened as the
// reader widens them, x * 255 / 31 rounded down (so do Pillow, stb_image and ImageMagick; FFmpeg,
// GraphicsMagick and GIMP repeat the top bits instead, which is 1 more for some values).
Expected read_pam(const std::string& path) {
  Bytes file = read_file(path);
  const std::string kEnd = "ENDHDR\n";
  auto end = std::search(file.begin(), file.end(), kEnd.begin(), kEnd.end());
  EXPECT_NE(end, file.end()) << path;
  if (end == file.end()) return {};
  std::istringstream header(std::string(file.begin(), end));
  std::string word, tupltype;
  int width = -1, height = -1, depth = -1, maxval = -1;
  header >> word;
  EXPECT_EQ(word, "P7") << path;
  while (header >> word) {
    if (word == "WIDTH") header >> width;
    else if (word == "HEIGHT") header >> height;
    else if (word == "DEPTH") header >> depth;
    else if (word == "MAXVAL") header >> maxval;
    else if (word == "TUPLTYPE") header >> tupltype;
    else ADD_FAILURE() << path << ": unexpected PAM header field " << word;
  }
  EXPECT_EQ(depth, 4) << path;
  EXPECT_EQ(tupltype, "RGB_ALPHA") << path;
  EXPECT_TRUE(maxval == 255 || maxval == 31) << path << ": maxval " << maxval;
  Bytes data(end + static_cast<std::ptrdiff_t>(kEnd.size()), file.end());
  EXPECT_EQ(data.size(), static_cast<size_t>(width) * static_cast<size_t>(height) * 4) << path;
  Expected out;
  if (width < 0 || height < 0 || maxval <= 0 ||
      data.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return out;
  }
  out.width = width;
  out.height = height;
  out.pixels.resize(data.size());
  for (size_t i = 0; i < data.size(); i += 4) {
    auto widen = [&](unsigned char v) { return static_cast<unsigned char>(v * 255 / maxval); };
    out.pixels[i] = widen(data[i + 2]);
    out.pixels[i + 1] = widen(data[i + 1]);
    out.pixels[i + 2] = widen(data[i]);
    out.pixels[i + 3] = widen(data[i + 3]);
  }
  return out;
}

// Empty when the pixels are equal, otherwise where they first differ.
std::string first_difference(const Bytes& got, const Bytes& want, int32_t width) {
  if (got.size() != want.size()) {
    return "pixel bytes: " + std::to_string(got.size()) + ", expected " +
           std::to_string(want.size());
  }
  auto [at, _] = std::mismatch(got.begin(), got.end(), want.begin());
  if (at == got.end()) return {};
  size_t index = static_cast<size_t>(at - got.begin()) / 4;
  size_t w = static_cast<size_t>(std::max(width, 1));
  auto pixel = [&](const Bytes& p) {
    std::ostringstream s;
    s << "(b " << int{p[index * 4]} << ", g " << int{p[index * 4 + 1]} << ", r "
      << int{p[index * 4 + 2]} << ", a " << int{p[index * 4 + 3]} << ")";
    return s.str();
  };
  size_t differing = 0;
  for (size_t i = 0; i < got.size(); i += 4) {
    if (!std::equal(got.begin() + static_cast<std::ptrdiff_t>(i),
                    got.begin() + static_cast<std::ptrdiff_t>(i + 4),
                    want.begin() + static_cast<std::ptrdiff_t>(i))) {
      ++differing;
    }
  }
  return std::to_string(differing) + " pixels differ, the first at x " +
         std::to_string(index % w) + ", y " + std::to_string(index / w) + ": " + pixel(got) +
         ", expected " + pixel(want);
}

struct Fixture {
  const char* name;  // below tests/data/, without ".tga"
  int32_t alpha;     // the record's alpha field: 1 where the file's pixels carry alpha
};

// Every picture in tests/data/tga/encoders/ (the test below checks that none is left out), then
// the earlier ones.
const Fixture kFixtures[] = {
    {"tga/encoders/imagemagick-rgb24", 0},
    {"tga/encoders/imagemagick-rgba32-rle", 1},
    {"tga/encoders/imagemagick-rgba32-top-left", 1},
    {"tga/encoders/imagemagick-rgba32-top-right", 1},
    {"tga/encoders/imagemagick-rgba32-bottom-right-rle", 1},
    {"tga/encoders/imagemagick-rgb16", 0},
    {"tga/encoders/imagemagick-rgb16-rle", 0},
    {"tga/encoders/imagemagick-palette8", 0},
    {"tga/encoders/imagemagick-palette8-rle", 0},
    {"tga/encoders/imagemagick-grey8-rle", 0},
    {"tga/encoders/graphicsmagick-rgba32", 1},
    {"tga/encoders/graphicsmagick-rgb24", 0},
    {"tga/encoders/graphicsmagick-grey8", 0},
    {"tga/encoders/netpbm-rgba32-rle", 1},
    {"tga/encoders/netpbm-rgb24", 0},
    {"tga/encoders/netpbm-palette8-rle", 0},
    {"tga/encoders/netpbm-palette8-map15", 0},
    {"tga/encoders/netpbm-palette8-map15-rle", 0},
    {"tga/encoders/netpbm-grey8-rle", 0},
    {"tga/encoders/ffmpeg-rgba32-top-left", 1},
    {"tga/encoders/ffmpeg-rgba32-top-left-rle", 1},
    {"tga/encoders/ffmpeg-rgb24-top-left-rle", 0},
    {"tga/encoders/ffmpeg-rgb16-top-left", 0},
    {"tga/encoders/ffmpeg-rgb16-top-left-rle", 0},
    {"tga/encoders/ffmpeg-grey8-top-left", 0},
    {"tga/encoders/ffmpeg-grey8-top-left-rle", 0},
    {"tga/encoders/ffmpeg-palette8-top-left-rle", 0},
    {"tga/encoders/pillow-rgba32", 1},
    {"tga/encoders/pillow-rgb24-top-left-rle", 0},
    {"tga/encoders/pillow-grey8-rle", 0},
    {"tga/encoders/pillow-greyalpha16", 1},
    {"tga/encoders/pillow-greyalpha16-top-left-rle", 1},
    {"tga/encoders/pillow-palette8", 0},
    {"tga/encoders/pillow-palette8-rle", 0},
    {"tga/encoders/stb-rgba32-rle", 1},
    {"tga/encoders/stb-rgb24", 0},
    {"tga/encoders/stb-rgb24-rle-flipped", 0},
    {"tga/encoders/stb-grey8-rle", 0},
    {"tga/encoders/stb-greyalpha16", 1},
    {"tga/encoders/stb-greyalpha16-rle", 1},
    {"tga/encoders/gimp-rgba32-rle", 1},
    {"tga/encoders/gimp-rgb24", 0},
    {"tga/encoders/gimp-greyalpha16-rle", 1},
    {"tga/encoders/gimp-palette8-map32", 1},
    {"tga/encoders/gimp-palette8-map32-rle", 1},
    // make_fixtures.sh (ImageMagick): top-left origin, grey, colour-mapped.
    {"tga/rgb24_top_left", 0},
    {"tga/gray8", 0},
    {"tga/palette8", 0},
};

class TgaEncodersTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearError(); }
  void TearDown() override { ClearError(); }
};

TEST_F(TgaEncodersTest, ReadTgaDecodesWhatIndependentDecodersRead) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    ClearError();
    Expected want = read_pam(data_path(std::string(f.name) + ".tga.pam"));
    Decoded d = tarsio::test::decode_with(ReadTGA,
                                          read_file(data_path(std::string(f.name) + ".tga")));
    ASSERT_EQ(d.result, 1) << gErrorText;
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    EXPECT_EQ(d.width, want.width);
    EXPECT_EQ(d.height, want.height);
    EXPECT_EQ(d.alpha, f.alpha);
    EXPECT_EQ(first_difference(d.pixels, want.pixels, want.width), "");
  }
}

TEST_F(TgaEncodersTest, LoadImageGivesTheSamePictures) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    ClearError();
    Expected want = read_pam(data_path(std::string(f.name) + ".tga.pam"));
    ImagePtr image(LoadImage32(data_path(std::string(f.name) + ".tga").c_str()));
    ASSERT_NE(image, nullptr) << gErrorText;
    EXPECT_EQ(image->width, want.width);
    EXPECT_EQ(image->height, want.height);
    EXPECT_EQ(image->alpha, f.alpha);
    Bytes pixels(image->pixels, image->pixels + static_cast<size_t>(image->width) *
                                                    static_cast<size_t>(image->height) * 4);
    EXPECT_EQ(first_difference(pixels, want.pixels, want.width), "");
  }
}

TEST_F(TgaEncodersTest, EveryPictureOfTheEncoderFolderIsTested) {
  std::set<std::string> listed;
  for (const Fixture& f : kFixtures)
    listed.insert(f.name);
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(data_path("tga/encoders"))) {
    std::filesystem::path file = entry.path().filename();
    if (file.extension() == ".tga") present.insert("tga/encoders/" + file.stem().string());
  }
  EXPECT_FALSE(present.empty());
  for (const std::string& name : present) {
    EXPECT_EQ(listed.count(name), 1u) << name << ".tga is not in kFixtures";
    EXPECT_TRUE(std::filesystem::exists(data_path(name + ".tga.pam")))
        << name << ".tga.pam is missing";
  }
}

}  // namespace
