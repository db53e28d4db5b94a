#include "tarsio/psd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "support/picture_files.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

namespace {

using tarsio::test::be16;
using tarsio::test::be32;
using tarsio::test::Bytes;
using tarsio::test::concat;
using tarsio::test::data_path;
using tarsio::test::kSourceHeight;
using tarsio::test::kSourceWidth;
using tarsio::test::memory_of;
using tarsio::test::psd;
using tarsio::test::psd_header;
using tarsio::test::read_file;
using tarsio::test::source_pixels;

constexpr const char kBadHeader[] = "loadPhotoshop:Bad Header";
constexpr const char kModeMissing[] = "Error reading mode data";
constexpr const char kResourceMissing[] = "Error reading resource data";
constexpr const char kReservedMissing[] = "Error reading reserved data";
constexpr const char kCompressionMissing[] = "Error reading compression type";
constexpr const char kNoMemory[] = "Out of memory reading photoshop file";
constexpr const char kBadData[] = "Error reading pic data";
constexpr const char kImageEnds[] = "loadPhotoshop:Image data ends early";
constexpr const char kRunPastRow[] = "loadPhotoshop:Run-length packet passes the end of a row";

// The beginnings of every message the reader fails with.
const std::initializer_list<std::string> kKnownFailures = {
    kBadHeader,
    "loadPhotoshop:Cannot identify signature (",
    "loadPhotoshop:Bad version number (",
    "loadPhotoshop:Wrong number of channels (",
    "loadPhotoshop:Wrong depth (",
    "loadPhotoshop:Wrong Mode (not RGB(",
    "loadPhotoshop:Picture of ",
    "loadPhotoshop:Colour table of ",
    kModeMissing,
    kResourceMissing,
    kReservedMissing,
    kCompressionMissing,
    kNoMemory,
    kBadData,
    kImageEnds,
    kRunPastRow};

using tarsio::test::Decoded;
using tarsio::test::ImagePtr;

Decoded decode(const Bytes& file) {
  return tarsio::test::decode_with(loadPhotoshop, file);
}

using tarsio::test::ScopedAllocationLimit;

using PsdTest = tarsio::test::ErrorStateTest;

// --- pictures made by an independent encoder -----------------------------------------------------

struct Fixture {
  const char* name;
  bool alpha;
  bool run_length;
};
const Fixture kFixtures[] = {
    {"rgb_raw.psd", false, false},
    {"rgb_rle.psd", false, true},
    {"rgba_raw.psd", true, false},
    {"rgba_rle.psd", true, true},
};

Bytes fixture(const char* name) {
  return read_file(data_path(std::string("psd/") + name));
}

TEST_F(PsdTest, PicturesFromAnIndependentEncoderLoadAsTheirSource) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    ImagePtr image(LoadImage32(data_path(std::string("psd/") + f.name).c_str()));
    ASSERT_NE(image, nullptr) << gErrorText;
    EXPECT_EQ(image->width, kSourceWidth);
    EXPECT_EQ(image->height, kSourceHeight);
    EXPECT_EQ(image->alpha, f.alpha ? 1 : 0);
    EXPECT_EQ(Bytes(image->pixels, image->pixels + kSourceWidth * kSourceHeight * 4),
              source_pixels(f.alpha));
  }
}

// Every kind of PSD file written by a real encoder (tests/data/psd/make_fixtures.sh says which,
// and which files it had to alter), beside the pixels an independent decoder reads from it.
TEST_F(PsdTest, EveryKindDecodesAsAnIndependentDecoderReadsIt) {
  // The alpha field counts the channels beyond the mode's colour channels.
  auto alpha_of = [](const Bytes& file) {
    int channels = file[12] << 8 | file[13], mode = file[24] << 8 | file[25];
    int32_t extra = channels - (mode == 3 ? 3 : mode == 4 ? 4 : 1);
    // An indexed picture's transparency index (image resource 1047) counts as alpha.
    const Bytes kTransparencyIndex = {'8', 'B', 'I', 'M', 0x04, 0x17};
    bool transparent = std::search(file.begin(), file.end(), kTransparencyIndex.begin(),
                                   kTransparencyIndex.end()) != file.end();
    return mode == 2 && extra == 0 && transparent ? 1 : extra;
  };
  EXPECT_GE(tarsio::test::expect_pictures_match_their_pam("psd", ".psd", loadPhotoshop, alpha_of),
            27u);
}

// The kinds besides 8-bit RGB must be complete: every cut fails with a clear message; and damage
// never crashes.
TEST_F(PsdTest, CutAndDamagedFilesOfEveryKindAreRefusedClearly) {
  ScopedAllocationLimit limit(1 << 20);
  for (const std::string& path : tarsio::test::pictures_with_pam("psd", ".psd")) {
    SCOPED_TRACE(path);
    Bytes file = read_file(path);
    tarsio::test::expect_cuts_fail_or_give_the_whole(
        loadPhotoshop, file, tarsio::test::read_pam(path + ".pam"),
        {kBadHeader, kModeMissing, kResourceMissing, kReservedMissing, kCompressionMissing,
         kImageEnds, "loadPhotoshop:Colour table of "});
    tarsio::test::expect_damage_never_crashes(loadPhotoshop, file, kKnownFailures);
  }
}

// --- crafted files -------------------------------------------------------------------------------

// A picture of `width` x `height` by a formula, as raw channel data (red, green, blue planes) and
// as the pixels it must decode to.
struct Planes {
  Bytes data;
  Bytes pixels;
};

Planes formula_planes(uint32_t width, uint32_t height) {
  size_t count = static_cast<size_t>(width) * height;
  Planes p{Bytes(count * 3), Bytes(count * 4)};
  for (size_t i = 0; i < count; ++i) {
    uint8_t red = static_cast<uint8_t>(i * 7 + i / 256), green = static_cast<uint8_t>(i / 3 + 11);
    uint8_t blue = static_cast<uint8_t>(255 - i % 253);
    p.data[i] = red;
    p.data[count + i] = green;
    p.data[2 * count + i] = blue;
    p.pixels[i * 4] = blue;
    p.pixels[i * 4 + 1] = green;
    p.pixels[i * 4 + 2] = red;
    p.pixels[i * 4 + 3] = 255;
  }
  return p;
}

TEST_F(PsdTest, DecodesCraftedPictures) {
  using Case = tarsio::test::PictureCase;
  const Bytes kRed = {10, 20}, kGreen = {30, 40}, kBlue = {50, 60}, kAlpha = {70, 80};
  const Bytes kTwoPixels = {50, 30, 10, 70, 60, 40, 20, 80};
  // Three channels of one row of 3: FE 07 gives 07 07 07; 02 01 02 03 gives 01 02 03; 80 is a
  // packet of nothing, so 80 00 05 gives just 05 (and likewise for the next two bytes).
  const Bytes kPackets = {0xFE, 7, 2, 1, 2, 3, 0x80, 0, 5, 0x80, 0, 6, 0, 8};
  const Bytes kPacketPixels = {5, 1, 7, 255, 6, 2, 7, 255, 8, 3, 7, 255};
  Planes wide = formula_planes(40000, 1);
  Planes tall = formula_planes(1, 40000);
  const Case kCases[] = {
      {"raw RGB: channels in turn",
       psd({.width = 2, .data = concat({kRed, kGreen, kBlue})}),
       2,
       1,
       0,
       {50, 30, 10, 255, 60, 40, 20, 255}},
      {"a fourth channel is alpha",
       psd({.width = 2, .channels = 4, .data = concat({kRed, kGreen, kBlue, kAlpha})}), 2, 1, 1,
       kTwoPixels},
      {"a fifth channel counts in the alpha field and is not read",
       psd({.width = 2, .channels = 5, .data = concat({kRed, kGreen, kBlue, kAlpha, {1, 2}})}), 2,
       1, 2, kTwoPixels},
      {"a fifth channel's data need not be there",
       psd({.width = 2, .channels = 5, .data = concat({kRed, kGreen, kBlue, kAlpha})}), 2, 1, 2,
       kTwoPixels},
      {"rows run from the top",
       psd({.width = 1, .height = 2, .data = {1, 2, 3, 4, 5, 6}}),
       1,
       2,
       0,
       {5, 3, 1, 255, 6, 4, 2, 255}},
      {"sections are passed over by their lengths",
       psd({.width = 2,
            .data = concat({kRed, kGreen, kBlue}),
            .sections = {Bytes(3, 0xAA), Bytes(9, 0xBB), Bytes(1, 0xCC)}}),
       2,
       1,
       0,
       {50, 30, 10, 255, 60, 40, 20, 255}},
      {"run-length packets",
       psd({.width = 3, .compression = 1, .data = concat({Bytes(3 * 2, 0), kPackets})}), 3, 1, 0,
       kPacketPixels},
      {"compression 2 is run-length",
       psd({.width = 3, .compression = 2, .data = concat({Bytes(3 * 2, 0), kPackets})}), 3, 1, 0,
       kPacketPixels},
      {"compression 0xFFFF is run-length",
       psd({.width = 3, .compression = 0xFFFF, .data = concat({Bytes(3 * 2, 0), kPackets})}), 3, 1,
       0, kPacketPixels},
      {"run-length rows from the top, a row ending once it has its width",
       psd({.width = 2,
            .height = 2,
            .compression = 1,
            .data = concat({Bytes(3 * 2 * 2, 0),
                            {0xFF, 1, 0, 2, 0, 3},   // red: a run of 2, then a row of 1 and 1
                            {1, 4, 5, 0xFF, 6},      // green
                            {0xFF, 7, 0xFF, 8}})}),  // blue
       2,
       2,
       0,
       {7, 4, 1, 255, 7, 5, 1, 255, 8, 6, 2, 255, 8, 6, 3, 255}},
      {"the row table counts every channel, alpha the last one read",
       psd({.width = 1,
            .height = 2,
            .channels = 5,
            .compression = 1,
            .data = concat(
                {Bytes(5 * 2 * 2, 0xEE), {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}})}),
       1,
       2,
       2,
       {5, 3, 1, 7, 6, 4, 2, 8}},
      {"width 0", psd({.width = 0, .height = 3}), 0, 3, 0, {}},
      {"height 0, run-length", psd({.width = 9, .height = 0, .compression = 1}), 9, 0, 0, {}},
      // Rows without pixels hold nothing: no pass over them, however many are claimed.
      {"width 0, the most rows, run-length",
       psd({.width = 0, .height = 0x7FFFFFFF, .compression = 1}),
       0,
       0x7FFFFFFF,
       0,
       {}},
      {"width 0, the most rows, raw",
       psd({.width = 0, .height = 0x7FFFFFFF}),
       0,
       0x7FFFFFFF,
       0,
       {}},
      // Rows and columns are counted wider than 16 bits.
      {"raw, 40000 columns", psd({.width = 40000, .data = wide.data}), 40000, 1, 0, wide.pixels},
      {"raw, 40000 rows", psd({.width = 1, .height = 40000, .data = tall.data}), 1, 40000, 0,
       tall.pixels},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tarsio::test::expect_picture(loadPhotoshop, c.file, c.width, c.height, c.alpha, c.pixels);
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

// The kinds besides 8-bit RGB, crafted from the format's definition.
TEST_F(PsdTest, DecodesCraftedPicturesOfTheOtherKinds) {
  // An indexed picture's colour table: red i, green 255 - i, blue i / 2.
  Bytes table(768);
  for (size_t i = 0; i < 256; ++i) {
    table[i] = static_cast<uint8_t>(i);
    table[256 + i] = static_cast<uint8_t>(255 - i);
    table[512 + i] = static_cast<uint8_t>(i / 2);
  }
  // Resources: a named block whose name and data need padding, then the transparency index 5.
  const Bytes kResources = concat({{'8', 'B', 'I', 'M'},
                                   be16(1034),
                                   {3, 'a', 'b', 'c'},
                                   be32(3),
                                   {1, 2, 3, 0},
                                   {'8', 'B', 'I', 'M'},
                                   be16(1047),
                                   {0, 0},
                                   be32(2),
                                   be16(5)});
  // A block that passes the section's end stops the search (its index would make 6 transparent).
  const Bytes kOverlong = concat({{'8', 'B', 'I', 'M'}, be16(1047), {0, 0}, be32(1000), be16(6)});
  const Bytes kWhite = {255, 255, 255, 255}, kBlack = {0, 0, 0, 255};
  using Case = tarsio::test::PictureCase;
  const Case kCases[] = {
      {"bitmap: 1 is black, leftmost pixel in the high bit, the last byte's spare bits unused",
       psd({.width = 10, .channels = 1, .data = {0xA0, 0x7F}, .depth = 1, .mode = 0}), 10, 1, 0,
       concat({kBlack, kWhite, kBlack, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack})},
      {"bitmap, run-length",
       psd({.width = 9,
            .channels = 1,
            .compression = 1,
            .data = concat({be16(3), {0x01, 0xFF, 0x00}}),
            .depth = 1,
            .mode = 0}),
       9, 1, 0, concat({kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite})},
      {"grey of 16 bits, rounded to 8",
       psd({.width = 5,
            .channels = 1,
            .data = concat({be16(0x80), be16(0x81), be16(0x7FFF), be16(0x8000), be16(0xFFFF)}),
            .depth = 16,
            .mode = 1}),
       5,
       1,
       0,
       {0, 0, 0, 255, 1, 1, 1, 255, 127, 127, 127, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
      {"grey and alpha, further channels unused",
       psd({.width = 2, .channels = 3, .data = {10, 20, 30, 40, 50, 60}, .mode = 1}),
       2,
       1,
       2,
       {10, 10, 10, 30, 20, 20, 20, 40}},
      {"duotone reads as grey, its ink data unused",
       psd({.width = 1, .channels = 1, .data = {77}, .sections = {Bytes(24, 9)}, .mode = 8}),
       1,
       1,
       0,
       {77, 77, 77, 255}},
      {"indexed, with a transparency index: alpha from the file",
       psd({.width = 2, .channels = 1, .data = {5, 6}, .sections = {table, kResources}, .mode = 2}),
       2,
       1,
       1,
       {2, 250, 5, 0, 3, 249, 6, 255}},
      {"indexed, a resource block passing the section's end is not read",
       psd({.width = 2, .channels = 1, .data = {5, 6}, .sections = {table, kOverlong}, .mode = 2}),
       2,
       1,
       0,
       {2, 250, 5, 255, 3, 249, 6, 255}},
      {"CMYK: no ink at 255, each colour its ink times black",
       psd({.width = 1, .channels = 4, .data = {255, 128, 0, 200}, .mode = 4}),
       1,
       1,
       0,
       {0, 100, 200, 255}},
      {"CMYK of 16 bits with alpha: computed at 16 bits, then rounded to 8",
       psd({.width = 1,
            .channels = 5,
            .data = concat({be16(0xFFFF), be16(0x4000), be16(0), be16(0x8000), be16(0xC8C8)}),
            .depth = 16,
            .mode = 4}),
       1,
       1,
       1,
       {0, 32, 128, 200}},
      {"RGB of 16 bits",
       psd({.width = 1, .data = concat({be16(0xFFFF), be16(0x8000), be16(0x81)}), .depth = 16}),
       1,
       1,
       0,
       {1, 128, 255, 255}},
  };
  tarsio::test::expect_pictures(loadPhotoshop, kCases);
}

// Fails with `message` appended after earlier text, code 6, and no pixel array left.
void expect_refused(const Bytes& file, const std::string& message) {
  tarsio::test::expect_refused(loadPhotoshop, file, message);
}

TEST_F(PsdTest, RefusesFilesWithCode6AndAppendedMessage) {
  using Case = tarsio::test::RefusalCase;
  Bytes header = psd_header({});
  Bytes sections = concat({be32(0), be32(0), be32(0)});
  const Case kCases[] = {
      {"empty", {}, kBadHeader},
      {"header cut at 25 bytes", Bytes(header.begin(), header.end() - 1), kBadHeader},
      {"signature of a resource block", psd({.signature = 0x3842494D}),
       "loadPhotoshop:Cannot identify signature (3842494d)"},
      {"signature with the top bit set", psd({.signature = 0x80000001}),
       "loadPhotoshop:Cannot identify signature (80000001)"},
      {"version 2", psd({.version = 2}), "loadPhotoshop:Bad version number (2)"},
      {"version 0xFFFF", psd({.version = 0xFFFF}), "loadPhotoshop:Bad version number (65535)"},
      {"2 channels", psd({.channels = 2}), "loadPhotoshop:Wrong number of channels (2)"},
      {"2 channels and 16 bits: the channels first", psd({.channels = 2, .depth = 16}),
       "loadPhotoshop:Wrong number of channels (2)"},
      // Kinds that are not read keep the first reader's messages, its tests in its order.
      {"32-bit floating point", psd({.depth = 32}), "loadPhotoshop:Wrong depth (32)"},
      {"1 bit, grey: the depth first", psd({.depth = 1, .mode = 1}),
       "loadPhotoshop:Wrong depth (1)"},
      {"multichannel", psd({.mode = 7}), "loadPhotoshop:Wrong Mode (not RGB(7))"},
      {"Lab", psd({.mode = 9}), "loadPhotoshop:Wrong Mode (not RGB(9))"},
      {"bitmap of two channels", psd({.channels = 2, .depth = 1, .mode = 0}),
       "loadPhotoshop:Wrong number of channels (2)"},
      {"indexed of 16 bits", psd({.depth = 16, .mode = 2}), "loadPhotoshop:Wrong depth (16)"},
      {"CMYK of three channels", psd({.channels = 3, .mode = 4}),
       "loadPhotoshop:Wrong Mode (not RGB(4))"},
      // The kinds read besides 8-bit RGB say what is wrong with a damaged file.
      {"16 bits, no data", psd({.depth = 16}), kImageEnds},
      {"grey, no data", psd({.mode = 1}), kImageEnds},
      {"CMYK, data one byte short", psd({.channels = 4, .data = {1, 2, 3}, .mode = 4}), kImageEnds},
      {"indexed without its colour table", psd({.channels = 1, .data = {0}, .mode = 2}),
       "loadPhotoshop:Colour table of 0 bytes in an indexed file, not 768"},
      {"grey of 30001 columns", psd({.width = 30001, .channels = 1, .mode = 1}),
       "loadPhotoshop:Picture of 30001 x 1 pixels is larger than 30000 pixels a side"},
      {"grey, a run-length packet passes the end of a row",
       psd({.width = 2, .channels = 1, .compression = 1, .data = {0, 2, 0xFE, 9}, .mode = 1}),
       kRunPastRow},
      {"header alone", header, kModeMissing},
      {"first length cut short", concat({header, {0, 0, 0}}), kModeMissing},
      {"second length missing", concat({header, be32(0)}), kResourceMissing},
      {"third length missing", concat({header, be32(0), be32(0)}), kReservedMissing},
      {"compression missing", concat({header, sections}), kCompressionMissing},
      {"compression cut short", concat({header, sections, {0}}), kCompressionMissing},
      {"a section past the end: the next length is missing",
       concat({header, be32(0), be32(1000), Bytes(20, 0)}), kReservedMissing},
      {"raw data one byte short", psd({.width = 2, .data = {1, 2, 3, 4, 5}}), kBadData},
      {"raw alpha channel one byte short", psd({.width = 2, .channels = 4, .data = Bytes(7, 9)}),
       kBadData},
      {"row table cut short", psd({.width = 1, .compression = 1, .data = {0, 0, 0}}), kBadData},
      {"run-length data ends before a header",
       psd({.width = 1, .compression = 1, .data = concat({Bytes(6, 0), {0, 1, 0, 2}})}), kBadData},
      {"run-length data ends before a repeated byte",
       psd({.width = 2, .compression = 1, .data = concat({Bytes(6, 0), {0xFF, 1, 0xFF, 2, 0xFF}})}),
       kBadData},
      {"run-length data ends inside a literal packet",
       psd({.width = 2, .compression = 1, .data = concat({Bytes(6, 0), {1, 1, 2, 1, 3, 4, 1, 5}})}),
       kBadData},
  };
  tarsio::test::expect_refusals(loadPhotoshop, kCases);
}

TEST_F(PsdTest, PixelArrayThatCannotBeHadFails) {
  struct Case {
    const char* name;
    uint32_t width, height;
  };
  const Case kCases[] = {
      {"small picture beyond the limit", 100, 100},
      // 4 * 2^30 * 4 bytes is 0 when counted in 32 bits.
      {"size that wraps to 0 in 32 bits", 0x40000000, 4},
      {"size beyond 64 bits", 0x7FFFFFFF, 0x7FFFFFFF},
      {"width beyond what the record holds", 0x80000000, 1},
      {"height beyond what the record holds", 1, 0xFFFFFFFF},
  };
  ScopedAllocationLimit limit(1000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_refused(psd({.width = c.width, .height = c.height, .data = Bytes(64, 1)}), kNoMemory);
  }
}

// --- hazards in crafted files --------------------------------------------------------------------

TEST_F(PsdTest, SectionLengthsNeverMoveThePositionBack) {
  // Section lengths of 2^31 and more, taken as signed 32-bit distances, would step back. Where the
  // second section holds two zero bytes, stepping back by a third length of 0xFFFFFFFA (-6) would
  // read those as raw compression and the length's own bytes as the pixel, loading a white pixel.
  // Moving forward finds the end, and the next read reports it.
  struct Case {
    const char* name;
    std::array<uint32_t, 3> lengths;
    const char* message;
  };
  const Case kCases[] = {
      {"first length 2^31", {0x80000000, 2, 0xFFFFFFFA}, kResourceMissing},
      {"second length 2^32 - 4", {0, 0xFFFFFFFC, 0xFFFFFFFA}, kReservedMissing},
      {"third length 2^32 - 6", {0, 2, 0xFFFFFFFA}, kCompressionMissing},
      {"third length 2^32 - 1", {0, 2, 0xFFFFFFFF}, kCompressionMissing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes file = psd_header({});
    for (size_t i = 0; i < 3; ++i) {
      file = concat({file, be32(c.lengths[i])});
      if (c.lengths[i] == 2) file = concat({file, {0, 0}});
    }
    expect_refused(file, c.message);
  }
}

TEST_F(PsdTest, RowTableSizeIsCountedWithoutOverflow) {
  // 65535 channels * 32769 rows * 2 bytes is 2^32 + 65534: counted in 32 bits the table would end
  // 65534 bytes on, where well-formed rows follow. It really runs past the end of the file.
  constexpr uint32_t kRows = 32769;
  Bytes rows;
  for (uint32_t i = 0; i < 4 * kRows; ++i)
    rows.insert(rows.end(), {0, static_cast<uint8_t>(i)});
  Bytes file = psd({.width = 1,
                    .height = kRows,
                    .channels = 65535,
                    .compression = 1,
                    .data = concat({Bytes(65534, 0), rows})});
  expect_refused(file, kBadData);
}

TEST_F(PsdTest, PacketsPastTheLastRowNeverWriteOutsideThePicture) {
  struct Case {
    const char* name;
    uint32_t width, height;
    Bytes red;  // the first channel's packets; green and blue follow well-formed
  };
  // A packet that overruns its row carries the rest of the channel along, so the last row of that
  // channel must pass the end of the picture.
  const Case kCases[] = {
      {"run past the only row", 2, 1, {0xFE, 7}},
      {"literal past the only row", 2, 1, {2, 1, 2, 3}},
      {"longest run on a one-pixel picture", 1, 1, {0x81, 7}},
      {"overrun in the first row reaches past the last", 2, 2, {0xFE, 7, 1, 8, 9}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes good;
    for (uint32_t row = 0; row < 2 * c.height; ++row)
      good.insert(good.end(), {static_cast<uint8_t>(257 - c.width), 5});
    Bytes table(3 * c.height * 2, 0);
    expect_refused(psd({.width = c.width,
                        .height = c.height,
                        .compression = 1,
                        .data = concat({table, c.red, good})}),
                   kBadData);
  }
}

TEST_F(PsdTest, UnpackChannelWritesOnlyItsPlaces) {
  struct Case {
    const char* name;
    Bytes data;
    int32_t width, rows, step;
    int result;
    Bytes block;  // the destination block after the call; it starts as 0xEE bytes
    int left;     // bytes left in the data afterwards, or -1 where that is not pinned down
  };
  const uint8_t E = 0xEE;
  const Case kCases[] = {
      {"run", {0xFE, 7}, 3, 1, 1, 0, {7, 7, 7, E}, 0},
      {"literal", {2, 1, 2, 3}, 3, 1, 1, 0, {1, 2, 3, E}, 0},
      {"no-op packet", {0x80, 0, 5}, 1, 1, 1, 0, {5, E}, 0},
      {"longest run and literal", concat({{0x81, 9, 127}, Bytes(128, 4)}), 256, 1, 1, 0,
       concat({Bytes(128, 9), Bytes(128, 4), {E}}), 0},
      {"rows one after the other, the rest of the data left",
       {1, 10, 11, 0xFF, 12, 99},
       2,
       2,
       1,
       0,
       {10, 11, 12, 12, E},
       1},
      {"step 4 leaves the other bytes alone",
       {0xFF, 3, 0, 4},
       3,
       1,
       4,
       0,
       {3, E, E, E, 3, E, E, E, 4, E, E, E},
       0},
      {"overrun spills into the next row, whose packet then passes the end",
       {0xFE, 7, 1, 8, 9},
       2,
       2,
       1,
       1,
       {7, 7, 7, E, E},
       -1},
      {"run past the end is not stored", {0xFD, 7}, 2, 1, 1, 1, {E, E, E}, -1},
      {"literal past the end is not stored", {2, 1, 2, 3}, 2, 1, 1, 1, {E, E, E}, -1},
      {"data ends inside a literal: what came is kept", {2, 1, 2}, 3, 1, 1, 1, {1, 2, E, E}, 0},
      {"data ends before a repeated byte", {0xFE}, 3, 1, 1, 1, {E, E, E, E}, 0},
      {"no data", {}, 1, 1, 1, 1, {E, E}, 0},
      {"width 0 reads nothing", {1, 2}, 0, 5, 1, 0, {E}, 2},
      {"rows below 0 read nothing", {1, 2}, 3, -1, 1, 0, {E}, 2},
      {"step 0 is refused", {0, 1}, 1, 1, 0, 1, {E}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.data;
    MemFile memory = memory_of(data);
    Bytes block(c.block.size(), E);
    EXPECT_EQ(unpackPhotoshopChannel(block.data(), &memory, c.width, c.rows, c.step), c.result);
    EXPECT_EQ(block, c.block);
    if (c.left >= 0) {
      EXPECT_EQ(memory.remaining, c.left);
    }
  }
}

// Where the picture data of a file with an intact header and sections begins: after the
// compression value.
size_t data_start(const Bytes& file) {
  size_t at = 26;
  for (int section = 0; section < 3; ++section)
    at += 4 + (size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 |
               file[at + 3]);
  return at + 2;
}

// The picture of a file with an intact header, decoded channel after channel: raw planes, or
// unpackPhotoshopChannel once per channel. Empty when the data does not hold the picture.
Bytes channel_after_channel(const Bytes& file) {
  auto be = [&](size_t at, int bytes) {
    size_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value = value << 8 | file[at + i];
    return value;
  };
  size_t channels = be(12, 2), height = be(14, 4), width = be(18, 4);
  size_t start = data_start(file);
  size_t compression = be(start - 2, 2);
  Bytes copy = file;
  MemFile memory = memory_of(copy);
  MemSeek(&memory, static_cast<int32_t>(start), 0);
  const size_t kByte[] = {2, 1, 0, 3};
  size_t count = width * height;
  Bytes pixels(count * 4, 0xEE);
  size_t decoded = std::min<size_t>(channels, 4);
  if (compression == 0) {
    for (size_t c = 0; c < decoded; ++c) {
      if (static_cast<size_t>(memory.remaining) < count) return {};
      for (size_t i = 0; i < count; ++i)
        pixels[i * 4 + kByte[c]] = static_cast<uint8_t>(MemGetc(&memory));
    }
  } else {
    MemSeek(&memory, static_cast<int32_t>(channels * height * 2), 1);
    for (size_t c = 0; c < decoded; ++c) {
      if (unpackPhotoshopChannel(pixels.data() + kByte[c], &memory, static_cast<int32_t>(width),
                                 static_cast<int32_t>(height), 4) != 0) {
        return {};
      }
    }
  }
  if (decoded == 3) {
    for (size_t i = 0; i < count; ++i)
      pixels[i * 4 + 3] = 255;
  }
  return pixels;
}

// loadPhotoshop decodes all channels of a row together. Decoding channel after channel must give
// the same picture, and fail on the same files: those whose data ends early or whose packets pass
// a row's end, in whichever channel and row.
TEST_F(PsdTest, RowByRowDecodingAgreesWithChannelAfterChannel) {
  Bytes table5(5 * 2 * 2, 0);
  Bytes row_of_two = {0xFF, 6};
  std::vector<Bytes> files = {
      // Five channels: the fifth is never read, even when its data is missing.
      psd({.width = 2,
           .height = 2,
           .channels = 5,
           .compression = 1,
           .data = concat({table5,
                           {1, 1, 2, 0xFF, 3, 0x80, 0xFF, 4, 0xFF, 5, 0xFF, 6},
                           row_of_two,
                           row_of_two,
                           row_of_two})}),
      // A packet that passes its row in the last channel.
      psd({.width = 2,
           .height = 1,
           .compression = 1,
           .data = concat({Bytes(6, 0), row_of_two, row_of_two, {0xFE, 9}})}),
      // Raw planes one byte short in the last channel.
      psd({.width = 2, .height = 2, .data = Bytes(11, 7)}),
  };
  for (const Fixture& f : kFixtures) {
    Bytes file = fixture(f.name);
    size_t start = data_start(file);
    for (size_t length = start; length < file.size(); ++length)
      files.emplace_back(file.begin(), file.begin() + length);
    for (size_t at = start; at < file.size(); ++at) {
      for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x01}}) {
        files.push_back(file);
        files.back()[at] ^= mask;
      }
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    ClearError();
    Bytes expected = channel_after_channel(files[i]);
    Decoded d = decode(files[i]);
    if (expected.empty()) {
      EXPECT_EQ(d.result, 0);
      EXPECT_TRUE(d.pixels_released);
      EXPECT_STREQ(gErrorText, kBadData);
      continue;
    }
    ASSERT_EQ(d.result, 1) << gErrorText;
    EXPECT_EQ(d.pixels, expected);
  }
}

// --- truncated and damaged files -----------------------------------------------------------------

// What a file cut at `length` bytes fails with: the message of the first field it cuts into
// (header, the three section lengths, the compression value), else that of the picture data.
std::string cut_message(const Bytes& file, size_t length) {
  if (length < 26) return kBadHeader;
  size_t at = 26;
  for (const char* missing : {kModeMissing, kResourceMissing, kReservedMissing}) {
    if (length < at + 4) return missing;
    at += 4 + (size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 |
               file[at + 3]);
  }
  if (length < at + 2) return kCompressionMissing;
  return kBadData;
}

TEST_F(PsdTest, EveryCutOfAFixtureFailsWithTheMessageOfWhereItIsCut) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Bytes file = fixture(f.name);
    tarsio::test::for_each_cut(file, tarsio::test::every_place(file.size()), [&](const Bytes& cut) {
      // ImageMagick closes every run-length row with 0x80, a packet of nothing. A row is complete
      // before it, so the last one is never read: the picture loads without it.
      if (f.run_length && cut.size() == file.size() - 1) {
        ASSERT_EQ(file.back(), 0x80);
        Decoded d = decode(cut);
        ASSERT_EQ(d.result, 1) << gErrorText;
        EXPECT_EQ(d.pixels, source_pixels(f.alpha));
        return;
      }
      expect_refused(cut, cut_message(file, cut.size()));
    });
  }
}

TEST_F(PsdTest, DamagedBytesNeverCrash) {
  // Damaged sizes may ask for large pixel arrays; the limit turns them into refusals.
  ScopedAllocationLimit limit(1 << 20);
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    tarsio::test::expect_damage_never_crashes(loadPhotoshop, fixture(f.name), kKnownFailures);
  }
}

}  // namespace
