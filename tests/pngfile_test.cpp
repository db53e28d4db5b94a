#include "tarsio/pngfile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "tarsio/error.h"
#include "tarsio/imagerows.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

namespace {

using tarsio::test::Bytes;
using tarsio::test::data_path;
using tarsio::test::Decoded;
using tarsio::test::ImagePtr;
using tarsio::test::OwnedImage;
using tarsio::test::read_file;
using tarsio::test::ScopedAllocationLimit;
using tarsio::test::TempDir;

using PngTest = tarsio::test::ErrorStateTest;

constexpr const char kNotPng[] = "Not a PNG file";
constexpr const char kBadCrc[] = "PNG chunk is damaged (its CRC does not match)";
constexpr const char kFileEnds[] = "PNG file ends early";
constexpr const char kDataEnds[] = "PNG image data ends early";
constexpr const char kBadData[] = "PNG image data is damaged (";
constexpr const char kBadIndex[] = "PNG colour index ";
constexpr const char kInvalid[] = "Invalid PNG file (";
constexpr const char kNoMemory[] = "Out of memory";  // the pixel array's, or a chunk's

// The alpha field a PNG loads with: 1 with an alpha channel (colour types 4 and 6) or a tRNS
// chunk before the image data.
int32_t alpha_field(const Bytes& file) {
  uint8_t colour_type = file[25];
  if (colour_type == 4 || colour_type == 6) return 1;
  for (size_t at = 8; at + 8 <= file.size();) {
    uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                      uint32_t{file[at + 2]} << 8 | file[at + 3];
    std::string type(file.begin() + static_cast<long>(at) + 4,
                     file.begin() + static_cast<long>(at) + 8);
    if (type == "tRNS") return 1;
    if (type == "IDAT") return 0;
    at += 12 + size_t{length};
  }
  return 0;
}

// --- pictures made by independent encoders
// --------------------------------------------------------

TEST_F(PngTest, EveryKindDecodesAsIndependentDecodersReadIt) {
  // Every colour type and depth, plain and interlaced, from seven encoders (tests/data/png).
  EXPECT_GE(tarsio::test::expect_pictures_match_their_pam("png", ".png", ReadPNG, alpha_field),
            70u);
}

TEST_F(PngTest, CutAndDamagedFilesAreRefusedClearly) {
  // The whole file is checked up to IEND, so every cut fails; damage never crashes.
  const std::initializer_list<std::string> kKnown = {kNotPng,  kBadCrc,   kFileEnds, kDataEnds,
                                                     kBadData, kBadIndex, kInvalid,  kNoMemory};
  ScopedAllocationLimit limit(1 << 20);
  for (const char* name :
       {"gray4_optipng_interlaced.png", "palette4_trns_pillow.png", "rgba16_netpbm_interlaced.png",
        "rgb8_key_pillow.png", "apng_pillow.png", "rgba8_chunks_after_idat.png"}) {
    SCOPED_TRACE(name);
    std::string path = data_path("png/") + name;
    Bytes file = read_file(path);
    size_t failed = tarsio::test::expect_cuts_fail_or_give_the_whole(
        ReadPNG, file, tarsio::test::read_pam(path + ".pam"), {kNotPng, kFileEnds, kDataEnds});
    EXPECT_EQ(failed, tarsio::test::sweep_places(file.size()).size());
    tarsio::test::expect_damage_never_crashes(ReadPNG, file, kKnown);
  }
}

TEST_F(PngTest, DamagedFilesAreRefusedWithTheirReason) {
  // Crafted from valid pictures (tests/data/png/damaged/README.txt says how).
  struct Case {
    const char* file;
    const char* message;  // empty: read, the damage being in an ancillary chunk
  };
  const Case kCases[] = {
      {"bad_signature.png", kNotPng},
      {"crc_ihdr.png", kBadCrc},
      {"crc_plte.png", kBadCrc},
      {"crc_idat.png", kBadCrc},
      {"crc_iend.png", kBadCrc},
      {"crc_text_before_idat.png", ""},
      {"crc_text_after_idat.png", ""},
      {"truncated_in_idat.png", kFileEnds},
      {"no_iend.png", kFileEnds},
      {"zlib_bad_block_type.png", "PNG image data is damaged (IDAT stream error)"},
      {"zlib_bad_data.png", "PNG image data is damaged (IDAT stream error)"},
      {"zlib_bad_adler.png", "PNG image data is damaged (IDAT stream error)"},
      {"zlib_short.png", kDataEnds},
      {"bad_filter_type.png", "PNG image data is damaged (invalid scanline filter)"},
      {"palette_index_beyond.png", "PNG colour index 4 outside the palette of 4 colours"},
      {"no_idat.png", "Invalid PNG file (invalid chunk position)"},
      {"no_plte.png", "Invalid PNG file (missing PLTE for indexed image)"},
      {"idat_before_plte.png", "Invalid PNG file (missing PLTE for indexed image)"},
      {"width_zero.png", "Invalid PNG file (invalid image width)"},
      {"height_zero.png", "Invalid PNG file (invalid image height)"},
      {"rgb_depth4.png", "Invalid PNG file (invalid bit depth)"},
      {"palette_depth16.png", "Invalid PNG file (invalid bit depth)"},
      {"bad_interlace_method.png", "Invalid PNG file (invalid interlace method)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    Bytes file = read_file(data_path("png/damaged/") + c.file);
    if (c.message[0] == '\0') {
      ClearError();
      Decoded d = tarsio::test::decode_with(ReadPNG, file);
      EXPECT_EQ(d.result, 1) << gErrorText;
      EXPECT_EQ(gErrorCode, TK_ERR_NONE);
      continue;
    }
    tarsio::test::expect_refused(ReadPNG, file, c.message);
  }
}

TEST_F(PngTest, PixelArrayThatCannotBeHadFails) {
  // 13 x 7 pixels under a limit of 100 bytes: the picture is good, its memory is not to be had.
  Bytes file = read_file(data_path("png/gray8_fixed_huffman.png"));
  ScopedAllocationLimit limit(100);
  ClearError();
  Decoded d = tarsio::test::decode_with(ReadPNG, file);
  EXPECT_EQ(d.result, 0);
  EXPECT_TRUE(d.pixels_released);
  EXPECT_TRUE(gErrorCode == TK_ERR_FAIL || gErrorCode == TK_ERR_NOMEM) << gErrorCode;
  EXPECT_TRUE(std::strstr(gErrorText, "Out of memory") != nullptr) << gErrorText;
}

// --- the writer ---------------------------------------------------------------------------------

// Writes `image` with WritePNG into a new file and reads it back.
Decoded round_trip(const TempDir& dir, const Image32& image, Bytes* written = nullptr) {
  int result = 0;
  Bytes file = tarsio::test::written_by(WritePNG, dir.file("out.png"), &image, &result);
  EXPECT_EQ(result, 1) << gErrorText;
  if (written != nullptr) *written = file;
  return tarsio::test::decode_with(ReadPNG, file);
}

TEST_F(PngTest, WriterKeepsAlphaOnlyWhenThePictureHasIt) {
  TempDir dir;
  OwnedImage owned(5, 3);
  // With alpha: RGBA, every byte back as it was. Without: RGB, the alpha bytes read back as 255.
  for (int32_t alpha : {1, 0}) {
    SCOPED_TRACE(alpha);
    owned.image.alpha = alpha;
    Bytes file;
    Decoded d = round_trip(dir, owned.image, &file);
    ASSERT_EQ(d.result, 1) << gErrorText;
    EXPECT_EQ(file[24], 8);                   // bits a sample
    EXPECT_EQ(file[25], alpha != 0 ? 6 : 2);  // RGBA or RGB
    EXPECT_EQ(d.alpha, alpha);
    Bytes expected = owned.pixels;
    for (size_t i = 3; alpha == 0 && i < expected.size(); i += 4)
      expected[i] = 255;
    EXPECT_EQ(d.pixels, expected);
  }
}

TEST_F(PngTest, WriterSplitsTallAndWidePicturesIntoBlocksThatReadBackWhole) {
  // The rows are deflated in blocks of about a megabyte on several threads: pictures of one block,
  // of blocks filled exactly, of a last block part full, and rows larger than a block.
  TempDir dir;
  struct Case {
    int32_t width, height;
  };
  const Case kCases[] = {{1, 1}, {1, 70000}, {256, 1024}, {256, 1025}, {300000, 2}, {777, 999}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    OwnedImage owned(c.width, c.height, 13, 997);
    owned.image.alpha = 1;
    Decoded d = round_trip(dir, owned.image);
    ASSERT_EQ(d.result, 1) << gErrorText;
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_TRUE(d.pixels == owned.pixels);
  }
}

// The lengths of a PNG file's IDAT chunks, in order.
std::vector<size_t> image_data_chunks(const Bytes& file) {
  std::vector<size_t> lengths;
  for (size_t at = 8; at + 12 <= file.size();) {
    size_t length = size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 |
                    size_t{file[at + 2]} << 8 | file[at + 3];
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) lengths.push_back(length);
    at += 12 + length;
  }
  return lengths;
}

TEST_F(PngTest, WriterAtEveryLevelWritesPicturesThatReadBackWhole) {
  // A level asked for is zlib's, stored blocks (0) among them, besides the writer's own choice
  // (-1); the zlib header names the kind of level as zlib's own stream would. A picture of one
  // pixel, one of several blocks, and rows longer than a block (deflated in slices). A picture of
  // one block is one piece: a single IDAT chunk.
  TempDir dir;
  struct Case {
    int32_t width, height;
    size_t blocks;  // IDAT chunks expected, 0 for more than one
  };
  const Case kCases[] = {{1, 1, 1}, {256, 1025, 0}, {300000, 2, 0}};
  for (int level : {-1, 0, 1, 6, 9}) {
    // zlib's own header for the level (its default for -1).
    Bytes zlib_stream(64);
    uLongf zlib_size = static_cast<uLongf>(zlib_stream.size());
    const Bytef kByte[] = {'x'};
    ASSERT_EQ(compress2(zlib_stream.data(), &zlib_size, kByte, 1, level), Z_OK);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << c.width << " x " << c.height);
      OwnedImage owned(c.width, c.height, 13, 997);
      std::string path = dir.file("level.png");
      ImageOutputOptions options;
      DefaultImageOutputOptions(&options);
      options.level = level;
      ImageOutput* output = OpenImageOutputWithOptions(path.c_str(), &options);
      ASSERT_NE(output, nullptr);
      ASSERT_EQ(StartImageOutput(output, c.width, c.height, &options), 1) << gErrorText;
      size_t row_bytes = static_cast<size_t>(c.width) * 4;
      for (int32_t r = 0; r < c.height; ++r)
        ASSERT_EQ(WriteImageRow(output, r, owned.pixels.data() + r * row_bytes), 1);
      ASSERT_EQ(FinishImageOutput(output), 1) << gErrorText;
      Bytes file = read_file(path);
      ASSERT_GT(file.size(), 43u);
      EXPECT_EQ(file[41], zlib_stream[0]);  // the first IDAT's data follows the signature and IHDR
      EXPECT_EQ(file[42], zlib_stream[1]);
      if (c.blocks != 0) {
        EXPECT_EQ(image_data_chunks(file).size(), c.blocks);
      }
      Decoded d = tarsio::test::decode_with(ReadPNG, file);
      ASSERT_EQ(d.result, 1) << gErrorText;
      EXPECT_TRUE(d.pixels == owned.pixels);
    }
  }
}

TEST_F(PngTest, RowsLongerThanABlockAreWrittenInPiecesAndReadBackWhole) {
  // A row of 20 million pixels (80 MB), and rows of 6 MB under each other (filtered against the
  // row above): each row is deflated a slice of about a megabyte at a time, as it comes, so no
  // IDAT chunk holds much more than a megabyte. The pixels are a formula's, of runs and noise.
  TempDir dir;
  auto pixel = [](int64_t x, int32_t y) {
    uint32_t hash = static_cast<uint32_t>(x) * 2654435761u;
    return std::array<uint8_t, 4>{
        static_cast<uint8_t>(x % 251), static_cast<uint8_t>(x / 4096 + y * 3),
        static_cast<uint8_t>((hash >> 24) & 0xF0), static_cast<uint8_t>(255 - y)};
  };
  struct Case {
    int32_t width, height;
  };
  const Case kCases[] = {{20000000, 1}, {1500000, 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    std::string path = dir.file("long.png");
    size_t row_bytes = static_cast<size_t>(c.width) * 4;
    Bytes row(row_bytes);
    ImageOutput* output = CreateImageOutput(path.c_str(), c.width, c.height);
    ASSERT_NE(output, nullptr) << gErrorText;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int64_t x = 0; x < c.width; ++x)
        std::memcpy(row.data() + x * 4, pixel(x, y).data(), 4);
      ASSERT_EQ(WriteImageRow(output, y, row.data()), 1);
    }
    ASSERT_EQ(FinishImageOutput(output), 1) << gErrorText;
    std::vector<size_t> chunks = image_data_chunks(read_file(path));
    EXPECT_GT(chunks.size(), row_bytes * c.height / (size_t{2} << 20));
    EXPECT_LE(*std::max_element(chunks.begin(), chunks.end()), size_t{2} << 20);
    ImageRows* rows = OpenImageRowsInOrder(path.c_str(), IMAGE_ROWS_TOP_FIRST);
    ASSERT_NE(rows, nullptr) << gErrorText;
    ASSERT_EQ(ImageRowsWidth(rows), c.width);
    ASSERT_EQ(ImageRowsHeight(rows), c.height);
    for (int32_t y = NextImageRow(rows); y >= 0; y = NextImageRow(rows)) {
      ASSERT_EQ(ReadImageRow(rows, row.data()), 1) << gErrorText;
      for (int64_t x = 0; x < c.width; ++x) {
        ASSERT_EQ(0, std::memcmp(row.data() + x * 4, pixel(x, y).data(), 4)) << x << "," << y;
      }
    }
    EXPECT_EQ(FinishImageRows(rows), 1) << gErrorText;
    CloseImageRows(rows);
  }
}

TEST_F(PngTest, RowsNeverWrittenAreZeroBytesInAWholeFile) {
  // A PNG takes its rows in order; those never written before the finish are written as zeros, so
  // the file is whole.
  TempDir dir;
  std::string path = dir.file("part.png");
  ImageOutput* output = CreateImageOutput(path.c_str(), 2, 3);
  ASSERT_NE(output, nullptr) << gErrorText;
  EXPECT_EQ(ImageOutputOrder(path.c_str()), IMAGE_ROWS_TOP_FIRST);
  const uint8_t top[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(WriteImageRow(output, 0, top), 1);
  EXPECT_EQ(FinishImageOutput(output), 1) << gErrorText;
  ImagePtr back(LoadImage32(path.c_str()));
  ASSERT_NE(back, nullptr) << gErrorText;
  Bytes expected(top, top + 8);
  expected.resize(2 * 3 * 4, 0);
  EXPECT_EQ(Bytes(back->pixels, back->pixels + expected.size()), expected);
}

TEST_F(PngTest, WriterRefusesPicturesWithoutPixels) {
  TempDir dir;
  for (auto [width, height] : {std::pair{0, 5}, std::pair{5, 0}}) {
    OwnedImage owned(width, height);
    ClearError();
    int result = -1;
    Bytes file = tarsio::test::written_by(WritePNG, dir.file("none.png"), &owned.image, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(gErrorText, "Picture of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels cannot be saved as png");
  }
}

// --- rows ----------------------------------------------------------------------------------------

TEST_F(PngTest, RowsComeInEitherOrderAsTheWholePictureHasThem) {
  // Plain pictures run one way (their rows turn round through a scratch file); interlaced ones are
  // held whole.
  for (const char* name :
       {"rgba8_pillow.png", "rgb16_netpbm_interlaced.png", "palette2_netpbm.png"}) {
    SCOPED_TRACE(name);
    std::string path = data_path("png/") + name;
    ImagePtr whole(LoadImage32(path.c_str()));
    ASSERT_NE(whole, nullptr) << gErrorText;
    size_t row_bytes = static_cast<size_t>(whole->width) * 4;
    for (int32_t order : {IMAGE_ROWS_TOP_FIRST, IMAGE_ROWS_BOTTOM_FIRST}) {
      SCOPED_TRACE(order);
      ImageRows* rows = OpenImageRowsInOrder(path.c_str(), order);
      ASSERT_NE(rows, nullptr) << gErrorText;
      std::vector<int32_t> seen;
      Bytes row(row_bytes);
      for (int32_t r = NextImageRow(rows); r >= 0; r = NextImageRow(rows)) {
        seen.push_back(r);
        ASSERT_EQ(ReadImageRow(rows, row.data()), 1) << gErrorText;
        EXPECT_EQ(0, std::memcmp(row.data(), whole->pixels + static_cast<size_t>(r) * row_bytes,
                                 row_bytes));
      }
      EXPECT_EQ(FinishImageRows(rows), 1);
      CloseImageRows(rows);
      ASSERT_EQ(seen.size(), static_cast<size_t>(whole->height));
      EXPECT_EQ(seen.front(), order == IMAGE_ROWS_TOP_FIRST ? 0 : whole->height - 1);
    }
  }
}

TEST_F(PngTest, ALargeInterlacedPictureIsHeldInAScratchFileNotInMemory) {
  // 4200 x 2200 pixels (37 MB as an image's), more than the reader holds in memory: its passes go
  // to a scratch file, and memory stays at a few rows whichever way the rows are read. The pixels
  // are those of the formula the picture was drawn from (tests/data/large/make_interlaced.py).
  std::string path = data_path("large/interlaced.png");
  auto expected = [](int x, int y) {
    return std::array<uint8_t, 4>{static_cast<uint8_t>(x % 7 == 0 ? 255 : 0),
                                  static_cast<uint8_t>((y / 200) * 23 % 256),
                                  static_cast<uint8_t>((x / 300) * 17 % 256), 255};
  };
  ScopedAllocationLimit limit(size_t{4} << 20);
  for (int32_t order : {IMAGE_ROWS_TOP_FIRST, IMAGE_ROWS_BOTTOM_FIRST}) {
    SCOPED_TRACE(order);
    ImageRows* rows = OpenImageRowsInOrder(path.c_str(), order);
    ASSERT_NE(rows, nullptr) << gErrorText;
    ASSERT_EQ(ImageRowsWidth(rows), 4200);
    ASSERT_EQ(ImageRowsHeight(rows), 2200);
    Bytes row(4200 * 4);
    int32_t checked = 0;
    for (int32_t r = NextImageRow(rows); r >= 0; r = NextImageRow(rows)) {
      ASSERT_EQ(ReadImageRow(rows, r % 97 == 0 ? row.data() : nullptr), 1) << gErrorText;
      if (r % 97 != 0) continue;
      for (int x = 0; x < 4200; ++x) {
        ASSERT_EQ(0, std::memcmp(row.data() + x * 4, expected(x, r).data(), 4)) << x << "," << r;
      }
      ++checked;
    }
    EXPECT_EQ(checked, 23);
    EXPECT_EQ(FinishImageRows(rows), 1) << gErrorText;
    CloseImageRows(rows);
  }
}

}  // namespace
