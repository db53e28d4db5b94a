/*
 * Checks the PCX reader and writer against pictures from other programs, against small files built
 * field by field, and against files that are cut or altered. Crafted files come from pcx(), where
 * a case names only the fields that differ from a one-pixel, 256-colour picture. decode8 runs
 * ReadPCX over a copy in memory and returns plain values, while ReadPCX32 is called directly or
 * through shared helpers. Outcomes are the return value together with the global gErrorCode and
 * gErrorText; the text accumulates, so loops that compare messages call ClearError first. Writer
 * tests compare WritePCX's bytes with expected_pcx and then read them back through decode8.
 */
#include "tarsio/pcx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "support/picture_files.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

namespace {

using tarsio::test::Bytes;
using tarsio::test::concat;
using tarsio::test::counting_palette;
using tarsio::test::data_path;
using tarsio::test::Image8Ptr;
using tarsio::test::ImagePtr;
using tarsio::test::literal;
using tarsio::test::memory_of;
using tarsio::test::pcx;
using tarsio::test::PcxFields;
using tarsio::test::read_file;
using tarsio::test::ScopedAllocationLimit;
using tarsio::test::TempDir;

// ReadPCX gives this for anything but 8 bits in one plane from version 5 on. ReadPCX32 reads more
// kinds but gives the same text for pairs it does not read, such as 2 bits in 2 planes.
constexpr const char kNot256[] = "ReadPCX:Can only 256 color PCX files (currently)";
constexpr const char kDataEnds[] = "Read256ColorPCX:Error reading file";
// Has no reader's name in front, unlike the other messages, so lists of known prefixes must
// include it separately.
constexpr const char kNoMemory[] = "Out of memory reading pcx";

// What ReadPCX made of a file.
struct Decoded8 {
  int result = 0;
  int32_t width = 0, height = 0;
  // Filled whether or not the read succeeded, whereas `pixels` stays empty after a failure.
  Bytes palette;
  Bytes pixels;
  // Kept apart from `pixels`, because an empty vector cannot tell a null pointer from an array
  // that was left allocated on failure.
  bool pixels_null = false;
};

// Leaves the global error state as ReadPCX set it, so callers can look at the code and text
// afterwards, and does not clear it beforehand.
Decoded8 decode8(const Bytes& file) {
  // The copy must outlive `memory`, which reads from it.
  Bytes copy = file;
  MemFile memory = memory_of(copy);
  // Zeroed, so that `pixels` is null unless ReadPCX sets it.
  Image8 image{};
  Decoded8 d;
  d.result = ReadPCX(&image, &memory);
  d.width = image.width;
  d.height = image.height;
  d.pixels_null = image.pixels == nullptr;
  d.palette.assign(image.palette, image.palette + 768);
  if (d.result != 0) {
    d.pixels.assign(image.pixels, image.pixels + static_cast<size_t>(image.width) * image.height);
  }
  // Everything needed has been copied by now. Freeing null does nothing, so a failed read needs no
  // case of its own.
  std::free(image.pixels);
  return d;
}

class PcxTest : public tarsio::test::ErrorStateTest {
 protected:
  TempDir dir_;
};

// --- pictures made by an independent encoder -----------------------------------------------------

// The source pictures of tests/data/pcx/make_fixtures.sh, as red, green, blue per pixel.
struct Source {
  const char* file;
  int32_t width, height;
  // Must return width * height triples, row by row from the top. Tests that only need the file do
  // not call it.
  Bytes (*rgb)();
};

Bytes colors_rgb() {
  Bytes out;
  // 17 x 15 is 255 pixels. Blue falls by one at each, so all colours differ and the palette needs
  // 255 entries. Pixel 1 is 53, 128, 254.
  for (int i = 0; i < 17 * 15; ++i) {
    out.insert(out.end(),
               {static_cast<uint8_t>((53 * i) % 256), static_cast<uint8_t>((97 * i + 31) % 256),
                static_cast<uint8_t>(255 - i)});
  }
  return out;
}

Bytes bands_rgb() {
  Bytes out;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 210; ++x) {
      // Three bands of 70 pixels. A run holds at most 63, so one band takes more than one run.
      // Band 2 in row 3 is 230, 140, 56.
      int band = x / 70;
      out.insert(out.end(),
                 {static_cast<uint8_t>(40 * band + 50 * y), static_cast<uint8_t>(200 - 30 * band),
                  static_cast<uint8_t>(17 * y + 5)});
    }
  }
  return out;
}

// The sizes must agree with the generators: 255 triples for the first, 840 for the second.
const Source kSources[] = {
    {"pcx/colors255.pcx", 17, 15, colors_rgb},
    {"pcx/bands.pcx", 210, 4, bands_rgb},
};

TEST_F(PcxTest, PicturesFromAnIndependentEncoderShowTheirSourceColours) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.file);
    Bytes rgb = s.rgb();
    Image8Ptr indexed(LoadImage8(data_path(s.file).c_str()));
    ASSERT_NE(indexed, nullptr) << gErrorText;
    ASSERT_EQ(indexed->width, s.width);
    ASSERT_EQ(indexed->height, s.height);
    // The encoder picks its own palette order: each index must stand for the source colour.
    Bytes shown;
    for (int32_t i = 0; i < s.width * s.height; ++i) {
      // A palette entry is 3 bytes, so index 2 starts at byte 6. Comparing colours instead of
      // indices keeps the test independent of the palette's order.
      const uint8_t* entry = indexed->palette + indexed->pixels[i] * 3;
      shown.insert(shown.end(), entry, entry + 3);
    }
    EXPECT_EQ(shown, rgb);

    ImagePtr truecolor(LoadImage32(data_path(s.file).c_str()));
    ASSERT_NE(truecolor, nullptr) << gErrorText;
    EXPECT_EQ(truecolor->width, s.width);
    EXPECT_EQ(truecolor->height, s.height);
    EXPECT_EQ(truecolor->alpha, 0);
    Bytes expected;
    // 32-bit pixels are stored blue, green, red, alpha, so the source triple 53, 128, 254 is
    // expected as 254, 128, 53, 255.
    for (size_t i = 0; i < rgb.size(); i += 3)
      expected.insert(expected.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 255});
    EXPECT_EQ(Bytes(truecolor->pixels, truecolor->pixels + expected.size()), expected);
  }
}

TEST_F(PcxTest, The8BitInterfaceReadsOnly256ColourPictures) {
  for (const char* name : {"pcx/rgb24.pcx", "pcx/mono1.pcx"}) {
    SCOPED_TRACE(name);
    ClearError();
    // The kind is refused from the header, so the loader gives null and not an image with
    // converted colours.
    EXPECT_EQ(LoadImage8(data_path(name).c_str()), nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_STREQ(gErrorText, kNot256);
  }
}

// Every kind of PCX file written by a real encoder (tests/data/pcx/make_fixtures.sh says which),
// beside the pixels an independent decoder reads from it.
TEST_F(PcxTest, EveryKindDecodesAsAnIndependentDecoderReadsIt) {
  // Only pictures with an alpha plane take their alpha from the file.
  auto alpha_of = [](const Bytes& file) { return file[3] == 8 && file[65] == 4 ? 1 : 0; };
  // The lower bound makes the test fail when the fixtures are not found, instead of passing with
  // nothing compared.
  EXPECT_GE(tarsio::test::expect_pictures_match_their_pam("pcx", ".pcx", ReadPCX32, alpha_of), 18u);
}

// The kinds besides 256 colours must be complete: a cut either fails with a clear message or takes
// only bytes after the picture; and damage never crashes.
TEST_F(PcxTest, CutAndDamagedFilesOfEveryKindAreRefusedClearly) {
  // A damaged file may fail for many reasons, so only the start of the message is fixed.
  const std::initializer_list<std::string> kKnown = {"ReadPCX:", "Read256ColorPCX:", kNoMemory};
  for (const std::string& path : tarsio::test::pictures_with_pam("pcx", ".pcx")) {
    SCOPED_TRACE(path);
    Bytes file = read_file(path);
    // Bytes 1, 3 and 65 of the header are the version, the bits per pixel and the number of
    // planes. This kind is left out of the cuts because its palette is looked for from the end of
    // the file: a cut may put a 12 in the marker's place and give a picture with wrong colours,
    // which is neither a failure nor the whole picture.
    bool indexed256 = file[3] == 8 && file[65] == 1 && file[1] >= 5;
    if (!indexed256) {
      tarsio::test::expect_cuts_fail_or_give_the_whole(
          ReadPCX32, file, tarsio::test::read_pam(path + ".pam"),
          {"ReadPCX:Couldn't read header info", "ReadPCX:Image data ends early"});
    }
    tarsio::test::expect_damage_never_crashes(ReadPCX32, file, kKnown);
  }
}

// The other kinds, crafted from the format's definition: one 2 x 1 or so picture each, whose
// colours show a wrong bit order, plane order or palette entry. The header's 16-colour palette is
// entry k = (k, 100 + k, 200 + k).
Bytes small_palette_pcx(PcxFields fields) {
  // Replaces whatever palette the caller set. `fields` is a copy, so the caller's own is
  // unchanged. The 16 entries of 3 bytes fill the header's 48.
  fields.header_palette.clear();
  for (uint8_t k = 0; k < 16; ++k)
    fields.header_palette.insert(fields.header_palette.end(),
                                 {k, static_cast<uint8_t>(100 + k), static_cast<uint8_t>(200 + k)});
  return pcx(fields);
}

Bytes entry(uint8_t k) {
  // In the order of ReadPCX32's pixels, blue first: entry(3) is 203, 103, 3, 255.
  return {static_cast<uint8_t>(200 + k), static_cast<uint8_t>(100 + k), k, 255};
}

TEST_F(PcxTest, DecodesCraftedPicturesOfTheOtherKinds) {
  const Bytes kWhite = {255, 255, 255, 255}, kBlack = {0, 0, 0, 255};
  using Case = tarsio::test::PictureCase;
  // In the 1-bit case 0xA0 is 10100000 and 0x40 starts with 01, which gives the ten pixels. With 3
  // planes, C1 C0 is one byte 0xC0, so the planes start 10, 11 and 01: pixel 0 is 1 + 2 = 3, pixel
  // 1 is 2 + 4 = 6. 0x1B is 00 01 10 11. In the 3-plane case the run C3 9 fills both reds and the
  // first green of line one; 1 is the second green and 2, 3 are the blues, so its pixels are 2, 9,
  // 9 and 3, 1, 9.
  const Case kCases[] = {
      {"1 bit: leftmost pixel in the high bit, 1 white, the header palette unused",
       small_palette_pcx({.version = 2,
                          .bits = 1,
                          .x_max = 9,
                          .bytes_per_line = 2,
                          .data = {0xA0, 0x40},
                          .palette = false}),
       10, 1, 0,
       concat({kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite})},
      {"1 bit in 3 planes: plane k gives bit k of the index",
       small_palette_pcx({.bits = 1,
                          .planes = 3,
                          .x_max = 1,
                          .bytes_per_line = 1,
                          .data = {0x80, 0xC1, 0xC0, 0x40},
                          .palette = false}),
       2, 1, 0, concat({entry(3), entry(6)})},
      {"2 bits: four pixels a byte, high bits first",
       small_palette_pcx(
           {.bits = 2, .x_max = 4, .bytes_per_line = 2, .data = {0x1B, 0x80}, .palette = false}),
       5, 1, 0, concat({entry(0), entry(1), entry(2), entry(3), entry(2)})},
      {"4 bits: high nibble first",
       small_palette_pcx({.bits = 4,
                          .x_max = 2,
                          .bytes_per_line = 2,
                          .data = {0x5A, 0xC1, 0xF0},
                          .palette = false}),
       3, 1, 0, concat({entry(5), entry(10), entry(15)})},
      {"8 bits in 3 planes, a run crossing from red into green",
       pcx({.planes = 3,
            .x_max = 1,
            .y_max = 1,
            .bytes_per_line = 2,
            .data = {0xC3, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0xC1, 0xEE},
            .palette = false}),
       2,
       2,
       0,
       {2, 9, 9, 255, 3, 1, 9, 255, 8, 6, 4, 255, 0xEE, 7, 5, 255}},
      {"8 bits in 4 planes: alpha as stored",
       pcx({.planes = 4,
            .x_max = 0,
            .bytes_per_line = 1,
            .data = {10, 20, 30, 40},
            .palette = false}),
       1,
       1,
       1,
       {30, 20, 10, 40}},
  };
  tarsio::test::expect_pictures(ReadPCX32, kCases);
}

TEST_F(PcxTest, RefusesDamagedFilesOfTheOtherKindsClearly) {
  using Case = tarsio::test::RefusalCase;
  // A scan line covers all planes: 3 planes of 2 bytes make 6, and 0xC7 asks for 7. These kinds
  // refuse such a run, while the 256-colour read cuts it. Five bytes are two and a half lines of
  // 2. A width of 17 at 1 bit needs 3 bytes, and the line has 2.
  const Case kCases[] = {
      {"a run passes the end of the scan line",
       pcx({.planes = 3, .x_max = 1, .bytes_per_line = 2, .data = {0xC7, 1}, .palette = false}),
       "ReadPCX:Run passes the end of a scan line"},
      {"the data ends inside a scan line",
       pcx({.bits = 1,
            .x_max = 15,
            .y_max = 2,
            .bytes_per_line = 2,
            .data = {1, 2, 3, 4, 5},
            .palette = false}),
       "ReadPCX:Image data ends early"},
      {"bytes per line too few for the width",
       pcx({.bits = 1, .x_max = 16, .bytes_per_line = 2, .data = {1, 2, 3}, .palette = false}),
       "ReadPCX:Bytes per line (2) too few for 17 pixels of 1 bits"},
      {"a huge picture over a few bytes, refused before anything is allocated",
       pcx({.planes = 4,
            .x_max = 65534,
            .y_max = 65535,
            .bytes_per_line = 65535,
            .data = {0xFF, 1},
            .palette = false}),
       "ReadPCX:Image data ends early"},
      {"8 bits in 2 planes: not read", pcx({.planes = 2, .data = {1, 2}}), kNot256},
      {"2 bits in 2 planes: not read", pcx({.bits = 2, .planes = 2, .data = {1, 2}}), kNot256},
      {"256 colours before version 5: not read", pcx({.version = 4, .data = {1}}), kNot256},
  };
  // Allows 1 MiB until the end of the test. If the huge picture were allocated before its data was
  // checked, the message would be about memory and the case would fail.
  tarsio::test::ScopedAllocationLimit limit(1 << 20);
  tarsio::test::expect_refusals(ReadPCX32, kCases);
}

// --- crafted files -------------------------------------------------------------------------------

TEST_F(PcxTest, DecodesCraftedPictures) {
  struct Case {
    const char* name;
    Bytes file;
    int32_t width, height;
    Bytes pixels;
  };
  // Sizes count both bounds, so x 10 to 19 is 10 pixels. A byte with both top bits set is a run:
  // its low six bits are the count and the next byte the value. Hence 0xBF is a pixel, but 0xC0
  // has to be written C1 C0. With 0xC5, 7 in a line of 3, three sevens are kept, two are dropped,
  // and line two starts at the byte 1. The gap holds two bytes of 12, which a search forward from
  // the data would take for the palette marker.
  const Case kCases[] = {
      {"x min 10 to x max 19 gives width 10",
       pcx({.x_min = 10,
            .x_max = 19,
            .bytes_per_line = 10,
            .data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}),
       10,
       1,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"y min 3 to y max 4 gives height 2",
       pcx({.y_min = 3, .y_max = 4, .data = {7, 8}}),
       1,
       2,
       {7, 8}},
      {"run C3 07", pcx({.x_max = 2, .bytes_per_line = 3, .data = {0xC3, 0x07}}), 3, 1, {7, 7, 7}},
      {"run of count 0 gives nothing and takes both bytes",
       pcx({.x_max = 2, .bytes_per_line = 3, .data = {0xC0, 0x07, 0xC3, 0x05}}),
       3,
       1,
       {5, 5, 5}},
      {"0xBF stands for itself",
       pcx({.x_max = 1, .bytes_per_line = 2, .data = {0xBF, 0xC1, 0xC0}}),
       2,
       1,
       {0xBF, 0xC0}},
      {"padding bytes of each line are dropped",
       pcx({.x_max = 2, .y_max = 1, .bytes_per_line = 4, .data = {1, 2, 3, 9, 4, 5, 6, 9}}),
       3,
       2,
       {1, 2, 3, 4, 5, 6}},
      {"bytes between data and palette are ignored",
       pcx({.x_max = 1, .bytes_per_line = 2, .data = {1, 2}, .gap = {0xC5, 12, 12, 0}}),
       2,
       1,
       {1, 2}},
      {"run longer than the line is cut at its end",
       pcx({.x_max = 2, .y_max = 1, .bytes_per_line = 3, .data = {0xC5, 7, 1, 2, 3}}),
       3,
       2,
       {7, 7, 7, 1, 2, 3}},
      {"run of 63 cut in a line of 4",
       pcx({.x_max = 3, .y_max = 1, .bytes_per_line = 4, .data = {0xFF, 9, 0xC2, 1, 0xC2, 2}}),
       4,
       2,
       {9, 9, 9, 9, 1, 1, 2, 2}},
      {"run into the padding",
       pcx({.x_max = 2, .y_max = 1, .bytes_per_line = 4, .data = {0xC4, 7, 0xC4, 8}}),
       3,
       2,
       {7, 7, 7, 8, 8, 8}},
      {"largest x bounds", pcx({.x_min = 65535, .x_max = 65535, .data = {4}}), 1, 1, {4}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearError();
    Decoded8 d = decode8(c.file);
    ASSERT_EQ(d.result, 1) << gErrorText;
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.pixels, c.pixels);
    // No case gives its own entries, so all of them carry the default palette, and a palette read
    // from a wrong place shows here.
    EXPECT_EQ(d.palette, counting_palette());
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

TEST_F(PcxTest, RefusesFilesWithTheirReason) {
  using Case = tarsio::test::RefusalCase;
  // Only its first 127 bytes are used, one fewer than the header needs.
  Bytes header = pcx({.palette = false});
  // Bounds are read unsigned, hence 65535 in the message, but bytes per line are signed, so 0xFFFE
  // is -2. In "data ends after a run header" 0xC4 promises four pixels and its value byte is
  // absent. The two palette messages differ on purpose: "(2)" means the file has no room for the
  // palette, the plain text that its marker is not 12.
  const Case kCases[] = {
      {"empty", {}, "ReadPCX:Couldn't read header info"},
      {"header cut at 127 bytes", Bytes(header.begin(), header.begin() + 127),
       "ReadPCX:Couldn't read header info"},
      {"encoding 0", pcx({.encoding = 0, .data = {1}}),
       "ReadPCX:Can't read PCX files with type 0 encoding (yet)"},
      {"encoding 2", pcx({.encoding = 2, .data = {1}}),
       "ReadPCX:Can't read PCX files with type 2 encoding (yet)"},
      {"4 bits", pcx({.bits = 4, .data = {1}}), kNot256},
      {"24 bits in 3 planes", pcx({.planes = 3, .data = {1}}), kNot256},
      {"version 3", pcx({.version = 3, .data = {1}}), kNot256},
      {"x max below x min", pcx({.x_min = 5, .x_max = 4, .data = {1}}),
       "ReadPCX:Bad picture bounds (x 5 to 4, y 0 to 0)"},
      {"y max below y min", pcx({.y_min = 65535, .y_max = 0, .data = {1}}),
       "ReadPCX:Bad picture bounds (x 0 to 0, y 65535 to 0)"},
      {"bytes per line 0", pcx({.bytes_per_line = 0, .data = {1}}),
       "Read256ColorPCX:Bad bytes per line (0) for width 1"},
      {"bytes per line negative", pcx({.x_max = 3, .bytes_per_line = 0xFFFE, .data = {1}}),
       "Read256ColorPCX:Bad bytes per line (-2) for width 4"},
      {"bytes per line below the width", pcx({.x_max = 2, .bytes_per_line = 2, .data = {1, 2}}),
       "Read256ColorPCX:Bad bytes per line (2) for width 3"},
      {"data ends inside a line",
       pcx({.x_max = 3, .bytes_per_line = 4, .data = {1, 2}, .palette = false}), kDataEnds},
      {"data ends after a run header",
       pcx({.x_max = 3, .bytes_per_line = 4, .data = {0xC4}, .palette = false}), kDataEnds},
      {"no room for the palette",
       pcx({.x_max = 1, .bytes_per_line = 2, .data = {1, 2}, .palette = false}),
       "Read256ColorPCX:Error reading palette (2)"},
      {"palette marker not 12",
       pcx({.x_max = 1, .bytes_per_line = 2, .data = {1, 2}, .marker = 11}),
       "Read256ColorPCX:Error reading palette"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearError();
    // Text that was there before must stay in front of the reader's own message.
    SetErrorMessage(1, "before: ");
    Decoded8 d = decode8(c.file);
    EXPECT_EQ(d.result, 0);
    // The image must not keep a pointer to an array after a failure, even when the decoding had
    // already begun.
    EXPECT_TRUE(d.pixels_null);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_EQ(std::string(gErrorText), std::string("before: ") + c.message);
  }
}

TEST_F(PcxTest, DataTooShortForTheHeaderIsRefusedBeforeAnyAllocation) {
  // 32766 x 65536 pixels need 2 GB; a few bytes of data cannot hold them, which is found without
  // asking for the memory (under the limit an allocation would report memory shortage instead).
  // Two runs of 63 are the shortest data of a line of 126 bytes: with exactly that much the lines
  // decode, and the file then fails only for want of a palette.
  ScopedAllocationLimit limit(1 << 20);
  using Case = tarsio::test::RefusalCase;
  // A line of 32766 bytes needs at least 521 runs, or 1042 bytes, far more than the first file has
  // for even one of its 65536 lines. Two lines of 126 need 8 bytes: the second case has 4 and is
  // refused early, while the third has exactly 8, passes the check, decodes, and only then misses
  // the palette.
  const Case kCases[] = {
      {"largest picture",
       pcx({.x_max = 32765, .y_max = 65535, .bytes_per_line = 32766, .data = {0xFF, 1, 0xFF, 1}}),
       kDataEnds},
      {"one line short of its data",
       pcx({.x_max = 125,
            .y_max = 1,
            .bytes_per_line = 126,
            .data = {0xFF, 1, 0xFF, 1},
            .palette = false}),
       kDataEnds},
      {"shortest data of two lines",
       pcx({.x_max = 125,
            .y_max = 1,
            .bytes_per_line = 126,
            .data = {0xFF, 1, 0xFF, 1, 0xFF, 2, 0xFF, 2},
            .palette = false}),
       "Read256ColorPCX:Error reading palette (2)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearError();
    Decoded8 d = decode8(c.file);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    // The text decides the test: kNoMemory here would mean that the array was asked for before the
    // data was measured.
    EXPECT_STREQ(gErrorText, c.message);
  }
}

TEST_F(PcxTest, MemoryShortageIsReportedWithCode1) {
  // 100 x 100 pixels, each line two runs of 50; and 10 x 1 pixels in a line of 100 bytes.
  Bytes data;
  // 0xF2 is 0xC0 + 50, so each line is fifty threes and fifty fours in 4 bytes of data.
  for (int line = 0; line < 100; ++line)
    data.insert(data.end(), {0xF2, 3, 0xF2, 4});
  Bytes square = pcx({.x_max = 99, .y_max = 99, .bytes_per_line = 100, .data = data});
  // Runs of 63 and 37 fill the 100 bytes, of which 10 are pixels and 90 padding.
  Bytes long_line = pcx({.x_max = 9, .bytes_per_line = 100, .data = {0xFF, 3, 0xE5, 3}});
  struct Case {
    const char* name;
    const Bytes* file;
    size_t limit;
    bool indexed_fails;  // the 8-bit read fails too, not only the 32-bit array
  };
  // Each limit stops one allocation. The square's index array is 10,000 bytes, over 5000. The long
  // line needs only 10 bytes of indices, but its line buffer of 100 is over 50. Under 20,000 the
  // indices of the square fit, so the 8-bit read works, but 40,000 bytes of 32-bit pixels do not.
  const Case kCases[] = {
      {"index array", &square, 5000, true},
      {"line buffer", &long_line, 50, true},
      {"32-bit array", &square, 20000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedAllocationLimit limit(c.limit);
    ClearError();
    Decoded8 d = decode8(*c.file);
    EXPECT_EQ(d.result, c.indexed_fails ? 0 : 1);
    if (c.indexed_fails) {
      EXPECT_TRUE(d.pixels_null);
      EXPECT_EQ(gErrorCode, TK_ERR_NOMEM);
      EXPECT_STREQ(gErrorText, kNoMemory);
    }
    // ReadPCX32 has to fail in all three cases, so the state left by the 8-bit read must go first,
    // or its text would stand in front.
    ClearError();
    Bytes copy = *c.file;
    MemFile memory = memory_of(copy);
    Image32 image{};
    EXPECT_EQ(ReadPCX32(&image, &memory), 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_NOMEM);
    EXPECT_STREQ(gErrorText, kNoMemory);
  }
}

TEST_F(PcxTest, TruecolorPixelsAreThePaletteEntriesWithAlpha255) {
  // The indices are 0, 255, 1 and 0xC0. The second and fourth need a run of one, as the bytes
  // alone would be read as run headers.
  Bytes file = pcx({.x_max = 3, .bytes_per_line = 4, .data = {0, 0xC1, 255, 1, 0xC1, 0xC0}});
  MemFile memory = memory_of(file);
  Image32 image{};
  image.alpha = 3;  // the reader sets the field to 0
  ASSERT_EQ(ReadPCX32(&image, &memory), 1) << gErrorText;
  // Takes the array over once the read is known to have worked, so that later failed checks do not
  // leak it.
  std::unique_ptr<uint8_t, decltype(&std::free)> owned(image.pixels, &std::free);
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(image.alpha, 0);
  Bytes palette = counting_palette();
  Bytes expected;
  // Entry k starts at byte 3 * k as red, green, blue and is turned round for the blue-first
  // pixels.
  for (size_t k : {0, 255, 1, 0xC0})
    expected.insert(expected.end(), {palette[3 * k + 2], palette[3 * k + 1], palette[3 * k], 255});
  EXPECT_EQ(Bytes(image.pixels, image.pixels + 16), expected);
}

TEST_F(PcxTest, TruncatedAndDamagedFilesNeverCrash) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.file);
    Bytes file = read_file(data_path(s.file));
    std::vector<size_t> places = tarsio::test::every_place(file.size());
    // A cut may still succeed, and then only the size of the result is checked. A cut that fails
    // must do so with TK_ERR_FAIL and without an array.
    tarsio::test::for_each_cut(file, places, [](const Bytes& cut) {
      Decoded8 d = decode8(cut);
      // The palette is looked for 769 bytes before the cut, where a 12 may happen to stand.
      if (d.result == 1) {
        EXPECT_EQ(d.pixels.size(), static_cast<size_t>(d.width) * d.height);
      } else {
        EXPECT_TRUE(d.pixels_null);
        EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
      }
    });
    tarsio::test::for_each_damage(file, places, [](const Bytes& damaged) {
      Decoded8 d = decode8(damaged);
      if (d.result == 1) {
        EXPECT_EQ(d.pixels.size(), static_cast<size_t>(d.width) * d.height);
      } else {
        EXPECT_TRUE(d.pixels_null);
        // After damage any error code is accepted, whereas a cut must give TK_ERR_FAIL.
        EXPECT_NE(gErrorCode, TK_ERR_NONE);
      }
    });
  }
}

// ReadPCX32 decodes each line straight into the 32-bit array, without ReadPCX's array of indices.
// Whatever a 256-colour file holds, it must give ReadPCX's picture seen through the palette, or
// fail with ReadPCX's code and message, and leave the memory file where ReadPCX leaves it.
TEST_F(PcxTest, TruecolorReadAgreesWithTheIndexedReadOnEveryFile) {
  // The crafted files end the reading at different points: runs into the padding, a gap before the
  // palette, a wrong marker, no palette, a run without its value, and a line shorter than the
  // width. Both readers must stop at the same point with the same words.
  std::vector<Bytes> files = {
      pcx({.x_max = 2, .y_max = 1, .bytes_per_line = 4, .data = {0xC4, 7, 0xC4, 0xC8}}),
      pcx({.x_max = 1, .bytes_per_line = 2, .data = {1, 2}, .gap = {0xC5, 12, 12, 0}}),
      pcx({.x_max = 1, .bytes_per_line = 2, .data = {1, 2}, .marker = 11}),
      pcx({.x_max = 1, .bytes_per_line = 2, .data = {1, 2}, .palette = false}),
      pcx({.x_max = 3, .bytes_per_line = 4, .data = {0xC4}, .palette = false}),
      pcx({.x_max = 2, .bytes_per_line = 2, .data = {1, 2}}),
      // The lines take the palette block's bytes as data and then run out; the marker is wrong too.
      pcx({.x_max = 1999, .bytes_per_line = 2000, .marker = 11}),
  };
  for (const Source& s : kSources) {
    Bytes file = read_file(data_path(s.file));
    // Gives each length from 0 to one byte less than the file. The whole pictures are compared
    // with their source colours in an earlier test.
    for (size_t length = 0; length < file.size(); ++length)
      files.emplace_back(file.begin(), file.begin() + length);
    for (size_t at = 0; at < file.size(); at += 3) {
      files.push_back(file);
      // Flipping all bits changes the byte whatever it was. Each file has one damaged byte, at
      // every third place.
      files.back()[at] ^= 0xFF;
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    // Files of the other kinds, which damage may make of a 256-colour file, have no 8-bit reading.
    const Bytes& f = files[i];
    // The size is tested first because byte 65 exists only in a file long enough. Files below 128
    // bytes are kept: both readers must refuse them for the incomplete header.
    if (f.size() >= 128 && !(f[3] == 8 && f[65] == 1 && f[1] >= 5)) continue;
    ClearError();
    // Each reader gets its own copy and memory file, so the second starts from the same bytes and
    // position as the first.
    Bytes copy8 = files[i];
    MemFile memory8 = memory_of(copy8);
    Image8 indexed{};
    int result8 = ReadPCX(&indexed, &memory8);
    // Owns the array on all ways out of the round, including a failed ASSERT and the `continue`. A
    // null pointer is not freed.
    std::unique_ptr<uint8_t, decltype(&std::free)> indices(indexed.pixels, &std::free);
    // Code and text are saved now because the ClearError before the second read wipes them.
    int32_t code8 = gErrorCode;
    std::string message8 = gErrorText;

    ClearError();
    Bytes copy32 = files[i];
    MemFile memory32 = memory_of(copy32);
    Image32 image{};
    int result32 = ReadPCX32(&image, &memory32);
    std::unique_ptr<uint8_t, decltype(&std::free)> pixels(image.pixels, &std::free);
    ASSERT_EQ(result32, result8);
    EXPECT_EQ(gErrorCode, code8);
    EXPECT_EQ(gErrorText, message8);
    // Holds for failures too, so the 32-bit read must not consume more or fewer bytes than the
    // 8-bit one before it gives up.
    EXPECT_EQ(memory32.remaining, memory8.remaining);
    if (result8 == 0) {
      // On failure there is no picture to compare, only the absence of an array.
      EXPECT_EQ(image.pixels, nullptr);
      continue;
    }
    ASSERT_EQ(image.width, indexed.width);
    ASSERT_EQ(image.height, indexed.height);
    EXPECT_EQ(image.alpha, 0);
    Bytes expected;
    for (size_t k = 0; k < static_cast<size_t>(indexed.width) * indexed.height; ++k) {
      const uint8_t* entry = indexed.palette + indices.get()[k] * 3;
      expected.insert(expected.end(), {entry[2], entry[1], entry[0], 255});
    }
    EXPECT_EQ(Bytes(image.pixels, image.pixels + expected.size()), expected);
  }
}

// --- writer --------------------------------------------------------------------------------------

struct OwnedImage8 {
  Image8 image{};
  Bytes pixels;
  OwnedImage8(int32_t width, int32_t height) : pixels(static_cast<size_t>(width) * height) {
    // Neighbouring pixels mostly differ, and the values pass through the range that needs runs of
    // one.
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<uint8_t>(i * 37 + i / 5);
    Bytes palette = counting_palette();
    std::copy(palette.begin(), palette.end(), image.palette);
    image.width = width;
    image.height = height;
    image.pixels = pixels.data();
  }
};

// The writer's output by the format's description.
Bytes expected_pcx(const Image8& image) {
  auto width = static_cast<size_t>(image.width), height = static_cast<size_t>(image.height);
  // The header stores the last column and row, so a height of 65536 is recorded as 65535 and just
  // fits 16 bits. Bytes per line are rounded up to an even number: 3 gives 4, and 4 stays 4. The
  // added byte of an odd line is 0xFF. The header's palette is the first 16 of the 256 entries, 48
  // bytes.
  return pcx({.x_max = static_cast<uint16_t>(width - 1),
              .y_max = static_cast<uint16_t>(height - 1),
              .bytes_per_line = static_cast<uint16_t>((width + 1) & ~size_t{1}),
              .data = tarsio::test::pcx_image_data(
                  Bytes(image.pixels, image.pixels + width * height), width, height, 0xFF),
              .h_dpi = 320,
              .v_dpi = 200,
              .header_palette = Bytes(image.palette, image.palette + 48),
              .entries = Bytes(image.palette, image.palette + 768)});
}

// WritePCX's return value goes out through `result`, as the function itself returns the file's
// bytes.
Bytes write_to_file(const TempDir& dir, const Image8* image, int* result) {
  return tarsio::test::written_by(WritePCX, dir.file("direct.pcx"), image, result);
}

TEST_F(PcxTest, ThreePixelLineGivesTheDocumentedBytes) {
  OwnedImage8 owned(3, 1);
  owned.pixels = {0x05, 0xC8, 0x10};
  // The assignment may have moved the vector's storage, so the pointer is taken afresh.
  owned.image.pixels = owned.pixels.data();
  int result = 0;
  Bytes file = write_to_file(dir_, &owned.image, &result);
  EXPECT_EQ(result, 1);
  // The header, the line, and a marker with 768 palette bytes. The line takes 6 bytes: 05 stands
  // for itself, C8 becomes C1 C8, 10 stands for itself, and the padding FF becomes C1 FF.
  ASSERT_EQ(file.size(), 128u + 6u + 769u);
  EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 134),
            (Bytes{0x05, 0xC1, 0xC8, 0x10, 0xC1, 0xFF}));
  // The last column 2 and the last row 0, low byte first. Bytes 66 and 67 below hold the 4 bytes
  // per line in the same way.
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 12), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(Bytes(file.begin() + 66, file.begin() + 68), (Bytes{4, 0}));
  // 128 + 6 = 134 is the marker's place, directly after the line.
  EXPECT_EQ(file[134], 12);
  EXPECT_EQ(Bytes(file.begin() + 135, file.end()), counting_palette());
}

TEST_F(PcxTest, WrittenPicturesFollowTheFormatAndReadBack) {
  struct Case {
    int32_t width, height;
  };
  // Odd and even widths, every index value, lines longer than the writer's segments, the widest and
  // the highest pictures the header records.
  const Case kCases[] = {{1, 1}, {2, 3}, {3, 2}, {256, 2}, {2049, 3}, {32766, 2}, {1, 65536}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    OwnedImage8 owned(c.width, c.height);
    // Kept to show that WritePCX leaves the caller's pixels as they were.
    Bytes before = owned.pixels;
    int result = 0;
    Bytes file = write_to_file(dir_, &owned.image, &result);
    EXPECT_EQ(result, 1);
    // Compared before reading back, because a mistake shared by writer and reader would pass the
    // round trip unseen.
    EXPECT_EQ(file, expected_pcx(owned.image));
    EXPECT_EQ(owned.pixels, before);
    Decoded8 d = decode8(file);
    ASSERT_EQ(d.result, 1) << gErrorText;
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.pixels, owned.pixels);
    EXPECT_EQ(d.palette, counting_palette());
  }
}

}  // namespace
