/*
 * Checks the TGA reader, writer and row flip against pictures with known pixels, files assembled
 * byte by byte, and cut or damaged copies. Files reach ReadTGA through decode, or through shared
 * helpers that take the reader as an argument; some tests go by path through LoadImage32 and
 * SaveImage32. Expected pixels are blue, green, red, alpha with the top row first, whatever order
 * the file stores. Failures show as a result of 0 with the reason in the globals gErrorCode and
 * gErrorText, which have to be read before another call replaces them. Writer output is compared
 * with a reference built here, then loaded again.
 */
#include "tarsio/tga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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
using tarsio::test::data_path;
using tarsio::test::kSourceHeight;
using tarsio::test::kSourceWidth;
using tarsio::test::read_file;
using tarsio::test::repeat;
using tarsio::test::source_pixels;
using tarsio::test::TempDir;
using tarsio::test::tga;

// The tests compare these texts with the reader's messages by content, so rewording one in the
// reader means changing it here as well.
constexpr const char kInvalid[] = "Invalid TGA file";
constexpr const char kUnsupportedType[] = "Unsupported TGA file type";
constexpr const char kOverflow[] = "Pixel overflow in targa decompression";
// Belongs to the kinds that must be complete. 24- and 32-bit true colour stored bottom row first
// and left to right is padded with 255 instead.
constexpr const char kDataEnds[] = "TGA pixel data ends early";
constexpr const char kMapEnds[] = "TGA colour map ends early";

// One pixel made entirely of missing bytes: each of its four channels reads as 255.
const Bytes kWhite = {255, 255, 255, 255};

using tarsio::test::Decoded;
using tarsio::test::ImagePtr;
using tarsio::test::OwnedImage;

// Returns the reader's result together with the pixels. The message stays behind in gErrorText, so
// callers check it before decoding again.
Decoded decode(const Bytes& file) {
  return tarsio::test::decode_with(ReadTGA, file);
}

using tarsio::test::ScopedAllocationLimit;

using TgaTest = tarsio::test::ErrorStateTest;

// --- pictures made by an independent encoder -----------------------------------------------------

struct Fixture {
  const char* name;
  // Selects both the expected alpha flag and the variant of the source pixels to compare with.
  bool alpha;
  // Decides what a cut file may do: plain data is padded and succeeds, while packets may also end
  // in kOverflow.
  bool run_length;
};
// A file added here must be at most 256 bytes, which DamagedBytesNeverCrash asserts, and must hold
// the shared source picture.
const Fixture kFixtures[] = {
    {"rgb24.tga", false, false},    {"rgb24_rle.tga", false, true}, {"rgba32.tga", true, false},
    {"rgba32_rle.tga", true, true}, {"rgb24_id.tga", false, false},
};

TEST_F(TgaTest, PicturesFromAnIndependentEncoderLoadAsTheirSource) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    // Loading by path covers the choice of reader as well as the decoding. ImagePtr owns the
    // image, so an assertion that leaves the test early does not leak it.
    ImagePtr image(LoadImage32(data_path(std::string("tga/") + f.name).c_str()));
    ASSERT_NE(image, nullptr) << gErrorText;
    EXPECT_EQ(image->width, kSourceWidth);
    EXPECT_EQ(image->height, kSourceHeight);
    EXPECT_EQ(image->alpha, f.alpha ? 1 : 0);
    EXPECT_EQ(Bytes(image->pixels, image->pixels + kSourceWidth * kSourceHeight * 4),
              source_pixels(f.alpha));
  }
}

// Whether a picture's alpha comes from the file, by its header: 32-bit true colour, 16-bit grey
// and alpha, or a map of 32-bit entries.
int32_t alpha_field(const Bytes& header) {
  // Run-length types are the plain types plus 8, so the mask folds them together: 9, 10 and 11
  // become 1, 2 and 3.
  int type = header[2] & 3, depth = header[16];
  // The depth of the pixel or map entry decides, not the alpha bit count in the descriptor. 16-bit
  // true colour therefore gives 0 even when bit 15 is set.
  bool alpha =
      (type == 2 && depth == 32) || (type == 3 && depth == 16) || (type == 1 && header[7] == 32);
  return alpha ? 1 : 0;
}

// Every kind of TGA file written by real encoders (tests/data/tga/make_fixtures.sh, and the seven
// encoders of make_encoder_fixtures.py in encoders/; variants.txt and encoders/DECODED.txt say
// which), beside the pixels independent decoders read from it.
TEST_F(TgaTest, EveryKindDecodesAsIndependentDecodersReadIt) {
  // The lower bound on the returned count keeps the test from passing when the fixtures are not
  // found.
  EXPECT_GE(tarsio::test::expect_pictures_match_their_pam("tga", ".tga", ReadTGA, alpha_field),
            70u);
  // Every picture of the encoders' folder has its expected pixels.
  for (const auto& entry : std::filesystem::directory_iterator(data_path("tga/encoders"))) {
    // extension() looks at the last suffix, so a.tga is taken and a.tga.pam is passed over. The
    // expected pixels are named by the whole picture name plus .pam.
    if (entry.path().extension() == ".tga") {
      EXPECT_TRUE(std::filesystem::exists(entry.path().string() + ".pam")) << entry.path();
    }
  }
}

// The kinds other than the classic ones (true colour of 24 or 32 bits, bottom row first, left to
// right) must be complete: a cut either fails with a clear message or takes only bytes after the
// picture (a footer); and damage never crashes.
TEST_F(TgaTest, CutAndDamagedFilesOfEveryKindAreRefusedClearly) {
  // "Unsupported bit depth (" and "TGA colour index " are beginnings of messages, since a number
  // from the damaged file follows them.
  const std::initializer_list<std::string> kKnown = {kInvalid,
                                                     kUnsupportedType,
                                                     kOverflow,
                                                     "Out of Memory loading tga",
                                                     "Unsupported bit depth (",
                                                     kDataEnds,
                                                     kMapEnds,
                                                     "TGA colour index "};
  // A damaged size field can claim up to 65535 x 65535 pixels, about 16 GiB at four bytes each.
  // The cap turns such a claim into the memory message in the list above.
  ScopedAllocationLimit limit(1 << 20);
  for (const std::string& path : tarsio::test::pictures_with_pam("tga", ".tga")) {
    SCOPED_TRACE(path);
    Bytes file = read_file(path);
    // Bits 0x10 and 0x20 of the descriptor mean right to left and top row first. A descriptor of
    // 0x08 holds just an alpha bit count, so that file still counts as classic.
    bool classic = (file[2] == 2 || file[2] == 10) && (file[16] == 24 || file[16] == 32) &&
                   (file[17] & 0x30) == 0;
    if (!classic) {
      // Classic files are left out because a cut one succeeds with 255 in the gaps, which neither
      // fails nor matches the whole picture.
      tarsio::test::expect_cuts_fail_or_give_the_whole(
          ReadTGA, file, tarsio::test::read_pam(path + ".pam"), {kInvalid, kDataEnds, kMapEnds});
    }
    tarsio::test::expect_damage_never_crashes(ReadTGA, file, kKnown);
  }
}

// --- crafted files -------------------------------------------------------------------------------

TEST_F(TgaTest, DecodesCraftedPictures) {
  using Case = tarsio::test::PictureCase;
  // Twelve different byte values, so that a swapped channel, pixel or row changes the result.
  const Bytes p1 = {1, 2, 3}, p2 = {4, 5, 6}, p3 = {7, 8, 9}, p4 = {10, 11, 12};
  // Fields are name, file, width, height, alpha flag and expected pixels. A packet header's low
  // seven bits plus one give the pixel count, and its top bit marks a run. In the case that
  // crosses rows, 0x01 brings p1 and p2 raw and 0x83 repeats p3 four times. The first three pixels
  // fill the bottom row, so the output is three times p3, then p1, p2, p3.
  const Case kCases[] = {
      {"24-bit rows are stored bottom up",
       tga({.width = 2, .height = 2, .data = concat({p1, p2, p3, p4})}),
       2,
       2,
       0,
       {7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255}},
      {"32-bit keeps the file's alpha with alpha bit count 0",
       tga({.depth = 32, .width = 2, .data = {1, 2, 3, 4, 5, 6, 7, 8}}),
       2,
       1,
       1,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"descriptor with eight alpha bits",
       tga({.depth = 32, .data = {1, 2, 3, 4}, .descriptor = 0x08}),
       1,
       1,
       1,
       {1, 2, 3, 4}},
      {"identification field is skipped",
       tga({.data = p1, .id = {0xAA, 0xBB, 0xCC}}),
       1,
       1,
       0,
       {1, 2, 3, 255}},
      {"a colour map in a true-colour file is skipped",
       tga({.data = concat({Bytes(6, 0xAA), p1}), .map_type = 1}),
       1,
       1,
       0,
       {1, 2, 3, 255}},
      {"top-left origin: the first stored row is the top one",
       tga({.width = 2, .height = 2, .data = concat({p1, p2, p3, p4}), .descriptor = 0x20}),
       2,
       2,
       0,
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
      {"right to left: each row is stored from its right end",
       tga({.width = 2, .height = 2, .data = concat({p1, p2, p3, p4}), .descriptor = 0x10}),
       2,
       2,
       0,
       {10, 11, 12, 255, 7, 8, 9, 255, 4, 5, 6, 255, 1, 2, 3, 255}},
      {"run packet repeats one pixel", tga({.type = 10, .width = 4, .data = concat({{0x83}, p1})}),
       4, 1, 0, repeat({1, 2, 3, 255}, 4)},
      {"raw packet holds distinct pixels",
       tga({.type = 10, .width = 4, .data = concat({{0x03}, p1, p2, p3, p4})}),
       4,
       1,
       0,
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
      {"run goes on over the end of a row",
       tga({.type = 10, .width = 3, .height = 2, .data = concat({{0x01}, p1, p2, {0x83}, p3})}), 3,
       2, 0, concat({repeat({7, 8, 9, 255}, 3), {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}})},
      {"32-bit packets carry their alpha",
       tga({.type = 10, .depth = 32, .width = 3, .data = {0x81, 1, 2, 3, 4, 0x80, 5, 6, 7, 8}}),
       3,
       1,
       1,
       {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"missing raw bytes read as 255", tga({.width = 2, .height = 2, .data = {1, 2, 3, 4}}), 2, 2,
       0, concat({kWhite, kWhite, {1, 2, 3, 255, 4, 255, 255, 255}})},
      {"missing 32-bit bytes read as 255",
       tga({.depth = 32, .data = {9, 8}}),
       1,
       1,
       1,
       {9, 8, 255, 255}},
      {"missing packet header is a run of 128 white pixels",
       tga({.type = 10, .width = 129, .data = concat({{0x80}, p1})}), 129, 1, 0,
       concat({{1, 2, 3, 255}, repeat(kWhite, 128)})},
      {"run pixel cut short", tga({.type = 10, .width = 2, .data = {0x81, 1}}), 2, 1, 0,
       repeat({1, 255, 255, 255}, 2)},
      {"raw packet cut short", tga({.type = 10, .width = 3, .data = {0x02, 1, 2, 3, 4}}), 3, 1, 0,
       concat({{1, 2, 3, 255, 4, 255, 255, 255}, kWhite})},
      {"width 0", tga({.width = 0, .height = 5}), 0, 5, 0, {}},
      {"height 0, run-length", tga({.type = 10, .width = 7, .height = 0}), 7, 0, 0, {}},
  };
  // The padding rule also reaches packet headers: a missing header reads as 0xFF, a run of 128,
  // and its missing colour is white. At width 129, the packet 0x80 supplies one pixel and the
  // missing one exactly fills the other 128.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tarsio::test::expect_picture(ReadTGA, c.file, c.width, c.height, c.alpha, c.pixels);
    // Padding is not reported: a picture with missing bytes leaves no error code behind.
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

// The kinds besides classic true colour, crafted from the format's definition.
TEST_F(TgaTest, DecodesCraftedPicturesOfTheOtherKinds) {
  // A map of 24-bit entries (blue, green, red) k * 10, k * 10 + 1, k * 10 + 2, for k = 0, 1, 2.
  const Bytes kMap24 = {0, 1, 2, 10, 11, 12, 20, 21, 22};
  using Case = tarsio::test::PictureCase;
  // Indices of 16 bits and 16-bit pixels are stored low byte first. In the run-length map case,
  // 0x82 repeats index 0x0101 three times and 0x00 brings one 0x0102; less the first index 0x100,
  // these are entries 1 and 2. Rows go bottom up, so entry 2 lands at the top right. In the 16-bit
  // case, 0x21 0x84 is 0x8421: each colour field is 1, and 255 / 31 rounds down to 8.
  const Case kCases[] = {
      {"colour-mapped, 8-bit indices, rows bottom up",
       tga({.type = 1,
            .depth = 8,
            .width = 2,
            .height = 2,
            .data = concat({kMap24, {2, 1, 0, 2}}),
            .map_type = 1,
            .map_length = 3}),
       2,
       2,
       0,
       {0, 1, 2, 255, 20, 21, 22, 255, 20, 21, 22, 255, 10, 11, 12, 255}},
      {"colour-mapped: index k takes entry k - first",
       tga({.type = 1,
            .depth = 8,
            .width = 2,
            .data = concat({kMap24, {5, 7}}),
            .map_type = 1,
            .map_first = 5,
            .map_length = 3}),
       2,
       1,
       0,
       {0, 1, 2, 255, 20, 21, 22, 255}},
      {"colour-mapped, 16-bit indices, run-length, a run crossing rows",
       tga({.type = 9,
            .depth = 16,
            .width = 2,
            .height = 2,
            .data = concat({kMap24, {0x82, 0x01, 0x01, 0x00, 0x02, 0x01}}),
            .map_type = 1,
            .map_first = 0x100,
            .map_length = 3}),
       2,
       2,
       0,
       {10, 11, 12, 255, 20, 21, 22, 255, 10, 11, 12, 255, 10, 11, 12, 255}},
      {"colour-mapped, 32-bit entries carry alpha",
       tga({.type = 1,
            .depth = 8,
            .data = {1, 2, 3, 4, 0},
            .map_type = 1,
            .map_length = 1,
            .map_bits = 32}),
       1,
       1,
       1,
       {1, 2, 3, 4}},
      {"colour-mapped, 15-bit entries",
       tga({.type = 1,
            .depth = 8,
            .data = {0x1F, 0x7C, 0},
            .map_type = 1,
            .map_length = 1,
            .map_bits = 15}),
       1,
       1,
       0,
       {255, 0, 255, 255}},
      {"16 bits: 5 bits each, v * 255 / 31, bit 15 not alpha",
       tga({.depth = 16, .width = 2, .data = {0x21, 0x84, 0xFF, 0x7F}}),
       2,
       1,
       0,
       {8, 8, 8, 255, 255, 255, 255, 255}},
      {"grey of 8 bits",
       tga({.type = 3, .depth = 8, .width = 2, .data = {7, 200}}),
       2,
       1,
       0,
       {7, 7, 7, 255, 200, 200, 200, 255}},
      {"grey and alpha of 16 bits, run-length, top-left",
       tga({.type = 11,
            .depth = 16,
            .width = 3,
            .data = {0x81, 9, 100, 0x00, 50, 60},
            .descriptor = 0x20}),
       3,
       1,
       1,
       {9, 9, 9, 100, 9, 9, 9, 100, 50, 50, 50, 60}},
      {"24 bits, top-left, run-length right to left",
       tga({.type = 10, .width = 3, .data = {0x82, 1, 2, 3}, .descriptor = 0x30}),
       3,
       1,
       0,
       {1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255}},
  };
  tarsio::test::expect_pictures(ReadTGA, kCases);
}

TEST_F(TgaTest, RefusesDamagedFilesOfTheOtherKindsClearly) {
  using Case = tarsio::test::RefusalCase;
  // A map left at the helper's default size has two entries of three bytes. With first index 5
  // these are entries 5 and 6, and the message uses the file's own numbering. Missing packet
  // headers are not padded for these kinds: three runs of 128 give 384 of the 600 pixels, then the
  // data counts as ended. In the overflow case, 0x82 asks for three pixels where two fit.
  const Case kCases[] = {
      {"an index below the map's first entry",
       tga({.type = 1, .depth = 8, .data = {0, 0, 0, 0, 0, 0, 4}, .map_type = 1, .map_first = 5}),
       "TGA colour index 4 outside the colour map (entries 5 to 6)"},
      {"an index past the map",
       tga({.type = 9, .depth = 8, .width = 2, .data = {0, 0, 0, 0, 0, 0, 0x81, 2}, .map_type = 1}),
       "TGA colour index 2 outside the colour map (entries 0 to 1)"},
      {"the colour map ends early", tga({.type = 1, .depth = 8, .data = {1, 2, 3}, .map_type = 1}),
       kMapEnds},
      {"a map of 12-bit entries is not read",
       tga({.type = 1, .depth = 8, .data = {0}, .map_type = 1, .map_bits = 12}), kUnsupportedType},
      {"a colour-mapped file without a map is not read", tga({.type = 1, .depth = 8, .data = {0}}),
       kUnsupportedType},
      {"run-length data ends early",
       tga({.type = 11,
            .depth = 8,
            .width = 300,
            .height = 2,
            .data = {0xFF, 1, 0xFF, 2, 0xFF, 3}}),
       kDataEnds},
      {"a packet passes the last pixel",
       tga({.type = 11, .depth = 8, .width = 2, .data = {0x82, 1}}), kOverflow},
      {"top-left true colour cut short", tga({.width = 2, .data = {1, 2, 3}, .descriptor = 0x20}),
       kDataEnds},
      // 65535 x 65535 pixels of grey need 4 GiB of data: refused before anything is allocated
      // (under the limit below an allocation would report memory shortage instead).
      {"a huge picture over a few bytes",
       tga({.type = 3, .depth = 8, .width = 65535, .height = 65535, .data = {1, 2, 3}}), kDataEnds},
  };
  ScopedAllocationLimit limit(1 << 20);
  tarsio::test::expect_refusals(ReadTGA, kCases);
}

TEST_F(TgaTest, RefusesFilesWithCode6AndAppendedMessage) {
  using Case = tarsio::test::RefusalCase;
  // The cut case takes 17 bytes of this, one short of the 18-byte header.
  Bytes header = tga({});
  // Either of the descriptor's top two bits is enough for refusal; 0xC8 sets both beside an alpha
  // count of 8. A bad depth is named by number for true colour, while grey of an unread depth
  // counts as an unsupported type. In the last case, the absent packet header reads as a run of
  // 128, which cannot fit in nine pixels.
  const Case kCases[] = {
      {"empty", {}, kInvalid},
      {"one byte", {0}, kInvalid},
      {"header cut at 17 bytes", Bytes(header.begin(), header.begin() + 17), kInvalid},
      {"interleaved", tga({.data = {1, 2, 3}, .descriptor = 0x40}), kInvalid},
      {"reserved bits", tga({.data = {1, 2, 3}, .descriptor = 0xC8}), kInvalid},
      {"no image data", tga({.type = 0}), kUnsupportedType},
      {"colour-mapped", tga({.type = 1}), kUnsupportedType},
      {"grey of 24 bits", tga({.type = 3, .depth = 24, .data = {1, 2, 3}}), kUnsupportedType},
      {"grey, no data", tga({.type = 3, .depth = 8}), kDataEnds},
      {"run-length colour-mapped", tga({.type = 9}), kUnsupportedType},
      {"run-length grey", tga({.type = 11, .depth = 32}), kUnsupportedType},
      {"16 bits, no data", tga({.depth = 16}), kDataEnds},
      {"8 bits", tga({.depth = 8, .data = {1}}), "Unsupported bit depth (8)"},
      {"0 bits", tga({.depth = 0}), "Unsupported bit depth (0)"},
      {"run-length 8 bits", tga({.type = 10, .depth = 8}), "Unsupported bit depth (8)"},
      {"run passes the end", tga({.type = 10, .width = 2, .height = 2, .data = {0x84, 1, 2, 3}}),
       kOverflow},
      {"second packet passes the end",
       tga({.type = 10, .width = 2, .height = 2, .data = {0x01, 1, 2, 3, 4, 5, 6, 0x02, 7, 8, 9}}),
       kOverflow},
      {"missing data is not a whole number of runs of 128", tga({.type = 10, .width = 9}),
       kOverflow},
  };
  tarsio::test::expect_refusals(ReadTGA, kCases);
}

TEST_F(TgaTest, PixelArrayThatCannotBeAllocatedFails) {
  struct Case {
    const char* name;
    Bytes file;
  };
  // The pixel array is asked for before type and depth are looked at.
  const Case kCases[] = {
      {"largest header", tga({.width = 65535, .height = 65535})},
      {"small picture", tga({.width = 100, .height = 100})},
      {"unsupported type", tga({.type = 3, .width = 100, .height = 100})},
  };
  // The small picture needs 100 x 100 x 4 = 40000 bytes, far above this limit, so the pixel array
  // is refused in these cases whatever their size.
  ScopedAllocationLimit limit(1000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases expect the same code and text, so one left over from the previous case would hide
    // a failure to report.
    ClearError();
    Decoded d = decode(c.file);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_STREQ(gErrorText, "Out of Memory loading tga");
  }
}

TEST_F(TgaTest, RawAndRunLengthDecodersRefuseUnusableRecords) {
  uint8_t data[] = {1, 2, 3};
  // The four calls below share this input, so a single check of remaining afterwards shows that
  // none of them consumed a byte.
  MemFile memory{data, data, 3, 3};
  Image32 no_pixels{1, 1, 0, nullptr};
  // The pixel pointer leads to data itself, so a stray write despite the negative width would show
  // in the final comparison.
  Image32 negative{-1, 1, 0, data};
  for (Image32* image : {&no_pixels, &negative}) {
    EXPECT_EQ(ReadRawTGA(image, &memory), 0);
    EXPECT_EQ(ReadRLETGA(image, &memory), 0);
  }
  EXPECT_EQ(memory.remaining, 3);
  EXPECT_EQ(Bytes(data, data + 3), (Bytes{1, 2, 3}));
}

// --- truncated and damaged files -----------------------------------------------------------------

// An uncompressed file cut at `length` bytes, by the format's rule that a byte asked for after the
// end reads as 255.
Bytes raw_cut_reference(const Bytes& file, size_t length) {
  // The pixels follow the 18-byte header and the identification field, whose length is byte 0. A
  // colour map is not counted, so the file must not have one.
  size_t start = 18 + size_t{file[0]};
  size_t depth = file[16] / 8;
  Bytes out;
  for (int y = 0; y < kSourceHeight; ++y) {
    for (int x = 0; x < kSourceWidth; ++x) {
      // Rows come out top first but are stored bottom first: y = 0 reads the last stored row. A
      // cut therefore takes the top of the picture before the bottom.
      size_t at = start + (static_cast<size_t>(kSourceHeight - 1 - y) * kSourceWidth + x) * depth;
      for (size_t i = 0; i < 4; ++i) {
        // Two reasons lead to 255: the fourth byte of a 24-bit pixel is not stored, and a byte at
        // or after the cut is missing. If just the first byte of a pixel survives, the result is
        // that byte and three times 255.
        bool present = i < depth && at + i < length;
        out.push_back(present ? file[at + i] : 255);
      }
    }
  }
  return out;
}

TEST_F(TgaTest, TruncatedFilesNeverCrashAndRawOnesReadMissingBytesAs255) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Bytes file = read_file(data_path(std::string("tga/") + f.name));
    tarsio::test::for_each_cut(file, tarsio::test::every_place(file.size()), [&](const Bytes& cut) {
      Decoded d = decode(cut);
      // Without a complete 18-byte header there is no size to pad to, so even a plain file must
      // fail here.
      if (cut.size() < 18) {
        EXPECT_EQ(d.result, 0);
        EXPECT_STREQ(gErrorText, kInvalid);
      } else if (!f.run_length) {
        // Success is required however little is left: a cut right after the header, or inside the
        // identification field, gives a picture of 255s. A failed assertion returns from this
        // lambda, not from the test.
        ASSERT_EQ(d.result, 1);
        EXPECT_EQ(d.pixels, raw_cut_reference(file, cut.size()));
      } else if (d.result == 0) {
        // A cut at a packet boundary makes the next header read as a run of 128, which overflows
        // when fewer pixels remain. A cut inside a packet can be padded to a full picture.
        EXPECT_STREQ(gErrorText, kOverflow);
      } else {
        EXPECT_EQ(d.pixels.size(), static_cast<size_t>(kSourceWidth * kSourceHeight * 4));
      }
    });
  }
}

TEST_F(TgaTest, DamagedBytesNeverCrash) {
  const std::initializer_list<std::string> kKnown = {
      kInvalid, kUnsupportedType, kOverflow, "Out of Memory loading tga",
      "Unsupported bit depth (" /* the depth follows */};
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Bytes file = read_file(data_path(std::string("tga/") + f.name));
    // Files this small are damaged at every byte.
    ASSERT_LE(file.size(), 256u);
    tarsio::test::expect_damage_never_crashes(ReadTGA, file, kKnown);
  }
}

// --- FlipRows
// --------------------------------------------------------------------------------------

TEST_F(TgaTest, FlipRowsReversesTheRowOrder) {
  // Covers nothing to swap (0 and 1), even counts, and odd counts whose middle row must stay in
  // place.
  for (int32_t rows : {0, 1, 2, 3, 4, 7}) {
    SCOPED_TRACE(rows);
    constexpr int32_t kRowBytes = 5;
    std::vector<Bytes> lines;
    Bytes block;
    for (int32_t r = 0; r < rows; ++r) {
      // Row r starts at r * 16 and its columns add 0 to 4, so row 2 holds 32 to 36. No value
      // occurs twice, and a misplaced byte is visible.
      Bytes line(kRowBytes, static_cast<uint8_t>(r * 16));
      for (int32_t i = 0; i < kRowBytes; ++i)
        line[i] = static_cast<uint8_t>(line[i] + i);
      lines.push_back(line);
      block.insert(block.end(), line.begin(), line.end());
    }
    // The expectation comes from reordering separate rows, so it does not depend on swapping
    // inside one block.
    std::reverse(lines.begin(), lines.end());
    Bytes expected;
    for (const Bytes& line : lines)
      expected.insert(expected.end(), line.begin(), line.end());
    block.push_back(0xEE);  // a guard byte after the rows
    expected.push_back(0xEE);
    // With no rows, the block holds just the guard byte, and the call must still report success.
    EXPECT_EQ(FlipRows(block.data(), kRowBytes, rows), 1);
    EXPECT_EQ(block, expected);
  }
}

TEST_F(TgaTest, FlipRowsWithoutScratchRowFailsAndChangesNothing) {
  Bytes block(200);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>(i);
  Bytes before = block;
  // Half of a 100-byte row, so a buffer for one row cannot be allocated. The comparison with
  // before then shows that the failure comes before any row is moved.
  ScopedAllocationLimit limit(50);
  EXPECT_EQ(FlipRows(block.data(), 100, 2), 0);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  // Spelled with a small m, unlike the message for the pixel array; the comparison is exact.
  EXPECT_STREQ(gErrorText, "Out of memory loading tga");
  EXPECT_EQ(block, before);
}

// --- writer ------------------------------------------------------------------------------------

// The writer's output by the format's definition: the 32-bit header, then the rows bottom up.
Bytes expected_tga(const Image32& image) {
  // Widening first keeps w * h * 4 out of 32-bit arithmetic. Both sizes must lie between 0 and
  // 65535, because the header fields below take 16 bits.
  auto w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
  Bytes bgra(image.pixels, image.pixels + w * h * 4);
  return tga({.depth = 32,
              .width = static_cast<uint16_t>(w),
              .height = static_cast<uint16_t>(h),
              .data = tarsio::test::tga_pixel_data(bgra, w, h, 32, false)});
}

// The file name is fixed, so a second call with the same directory replaces the earlier picture.
// The writer's return value comes back through result.
Bytes write_to_file(const TempDir& dir, const Image32& image, int* result) {
  return tarsio::test::written_by(WriteTGA, dir.file("direct.tga"), &image, result);
}

TEST_F(TgaTest, ThreeByTwoPictureGivesTheDocumentedBytes) {
  TempDir dir;
  OwnedImage owned(3, 2);
  int result = 0;
  Bytes file = write_to_file(dir, owned.image, &result);
  EXPECT_EQ(result, 1);
  // 18 header bytes and 3 x 2 pixels of four bytes make 42. This has to hold before the slices
  // below are taken, as they reach up to byte 30.
  ASSERT_EQ(file.size(), 42u);
  // Type 2, width 3 and height 2 with the low byte first, and 0x20 for 32 bits per pixel. The
  // descriptor stays 0, meaning bottom row first with no alpha count, and the reader still takes
  // the alpha because of the depth.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 18),
            (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 0x20, 0}));
  // A row is 12 bytes, so the second half of the pixels, the bottom row, comes first in the file.
  EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 30),
            Bytes(owned.pixels.begin() + 12, owned.pixels.end()));
  EXPECT_EQ(Bytes(file.begin() + 30, file.end()),
            Bytes(owned.pixels.begin(), owned.pixels.begin() + 12));
}

TEST_F(TgaTest, WriterPutsHeaderAndRowsBottomUpAndLeavesTheImageAlone) {
  struct Case {
    int32_t width, height;
  };
  // Sizes with fields above 255, rows much smaller and much larger than the writer's buffer, and
  // pictures without pixels.
  const Case kCases[] = {{300, 1},   {1, 300}, {200, 150}, {1, 20000},
                         {65535, 2}, {0, 0},   {0, 5},     {5, 0}};
  TempDir dir;
  // A size above 255 needs both header bytes: 300 is stored as 0x2C, 0x01. Rows range from 4 bytes
  // at width 1 to 262140 bytes at width 65535.
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    OwnedImage owned(c.width, c.height);
    Bytes before = owned.pixels;
    int result = 0;
    Bytes file = write_to_file(dir, owned.image, &result);
    // Pictures without pixels count as success too, and their file is the bare header with the
    // sizes as given.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(file, expected_tga(owned.image));
    EXPECT_EQ(owned.pixels, before);
    EXPECT_EQ(owned.image.width, c.width);
    EXPECT_EQ(owned.image.height, c.height);
  }
}

TEST_F(TgaTest, WriterNeedsNoMemoryOfItsOwn) {
  // The rows go out through a block on the stack: however little memory is left, the picture is
  // written whole.
  TempDir dir;
  OwnedImage owned(4, 4);
  // Neither success nor failure, so a result that was not set would be noticed.
  int result = -1;
  Bytes file;
  {
    // The limit ends with this block, so the checks after it run with normal allocation; file is
    // declared outside to outlive it.
    ScopedAllocationLimit limit(1);
    file = write_to_file(dir, owned.image, &result);
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(file.size(), 18u + 4 * 4 * 4);
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
}

TEST_F(TgaTest, SavedPicturesLoadAgainWithTheirAlpha) {
  TempDir dir;
  Bytes source = source_pixels(true);
  // Borrows the bytes of source, which must outlive it. Its alpha flag is 0 although the pixels
  // carry alpha.
  Image32 picture{kSourceWidth, kSourceHeight, 0, source.data()};
  OwnedImage odd(37, 11);
  for (const Image32* image : {&picture, &odd.image}) {
    // Both pictures use the same path, so the second save also has to replace a file of another
    // size.
    std::string path = dir.file("again.tga");
    ASSERT_EQ(SaveImage32(path.c_str(), image), 1);
    ImagePtr loaded(LoadImage32(path.c_str()));
    ASSERT_NE(loaded, nullptr) << gErrorText;
    EXPECT_EQ(loaded->width, image->width);
    EXPECT_EQ(loaded->height, image->height);
    // Holds for the picture flagged 0 as well: the saved file has 32-bit pixels, and the reader
    // takes that depth as having alpha.
    EXPECT_EQ(loaded->alpha, 1);
    size_t bytes = static_cast<size_t>(image->width) * image->height * 4;
    EXPECT_EQ(Bytes(loaded->pixels, loaded->pixels + bytes),
              Bytes(image->pixels, image->pixels + bytes));
  }
}

}  // namespace
