/*
 * Checks the PIC reader against pictures whose pixels are known beforehand, and against files it
 * must refuse. One formula, source_rgba, feeds both the encoder that builds a file and the pixel
 * array expected back, so the two sides must change together. Small byte-by-byte files then pin
 * down single rules of packets, runs and missing data, with the exact error text for each refusal.
 * The last tests cut and damage the encoded pictures: a read may succeed or fail, but must end in
 * a consistent state. Only the first test goes through a file on disk and LoadImage32; the others
 * hand bytes to ReadPIC.
 */
#include "tarsio/pic.h"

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

using tarsio::test::append;
using tarsio::test::Bytes;
using tarsio::test::concat;
using tarsio::test::pic;
using tarsio::test::pic_chain;
using tarsio::test::repeat;
using tarsio::test::TempDir;
using tarsio::test::write_file;
using Packet = tarsio::test::PicPacket;

// These texts are compared with what the reader leaves in gErrorText, so a change of wording there
// has to be repeated here.
constexpr const char kInvalid[] = "Invalid PIC file";
constexpr const char kInvalidPacket[] = "Invalid PIC file (2)";
constexpr const char kTooMany[] = "Too Many Channels";
constexpr const char kBadSize[] = "Invalid PIC file (3), bad size";
constexpr const char kNoMemory[] = "Out of Memory loading tga";
constexpr const char kBadFlags[] = "bad channel flags\n";
constexpr const char kShortRun[] = "error reading file";
constexpr const char kLongRun[] = "error reading file (2)";
// Expected not just for literal packets that are too long, but also for packet types 1 and 3 and
// for a count byte asked for after the data has ended.
constexpr const char kLiteral[] = "error reading file (3)";

constexpr uint8_t kRed = tarsio::test::kPicRed, kGreen = tarsio::test::kPicGreen,
                  kBlue = tarsio::test::kPicBlue, kAlpha = tarsio::test::kPicAlpha;
constexpr uint8_t kRgb = tarsio::test::kPicRgb;

using tarsio::test::Decoded;
using tarsio::test::ImagePtr;

Decoded decode(const Bytes& file) {
  return tarsio::test::decode_with(ReadPIC, file);
}

using tarsio::test::ScopedAllocationLimit;

using PicTest = tarsio::test::ErrorStateTest;

// --- pictures encoded by the format's description ------------------------------------------------

// The source picture: 150 x 4 pixels by a formula, as red, green, blue, alpha. Row 1 holds a band
// of 140 equal pixels (a long run) and row 2 pairs of equal pixels (short runs); the rest changes
// from pixel to pixel (literal packets).
constexpr int kWidth = 150;
// At least three rows are needed, as source_rgba treats rows 1 and 2 specially; rows 0 and 3 are
// left to the plain formula.
constexpr int kHeight = 4;

std::array<uint8_t, 4> source_rgba(int x, int y) {
  // 145 - 5 = 140 equal pixels, more than a short run can hold: 0x81 stands for two pixels, so
  // 0xFF stands for 128.
  if (y == 1 && x >= 5 && x < 145) return {200, 100, 50, 128};
  // Rounding x down to even gives both pixels of a pair the same index and so the same colour.
  if (y == 2) x -= x % 2;
  int i = y * kWidth + x;
  // The casts keep the low 8 bits, while alpha stays within 16 to 255. Pixel (3, 2) takes x = 2,
  // so i = 302: red is 11174 mod 256 = 166 and alpha is 16 + 16006 mod 240 = 182.
  return {static_cast<uint8_t>(37 * i), static_cast<uint8_t>(91 * i + 13),
          static_cast<uint8_t>(29 * i + 101), static_cast<uint8_t>(16 + (53 * i) % 240)};
}

// The decoded source: blue, green, red, alpha per pixel, 255 in every channel no packet carries.
Bytes source_pixels(uint8_t carried) {
  Bytes out;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      auto [r, g, b, a] = source_rgba(x, y);
      // Blue goes first here although source_rgba returns red first, because this is the order of
      // the loaded image, not of the file.
      out.insert(out.end(),
                 {(carried & kBlue) ? b : uint8_t{255}, (carried & kGreen) ? g : uint8_t{255},
                  (carried & kRed) ? r : uint8_t{255}, (carried & kAlpha) ? a : uint8_t{255}});
    }
  }
  return out;
}

// The channel bytes of pixel (x, y) that a packet with `mask` holds, red, green, blue, alpha.
Bytes channel_bytes(uint8_t mask, int x, int y) {
  auto rgba = source_rgba(x, y);
  Bytes out;
  // The order of this array matches the order of source_rgba's result, so index c picks the mask
  // bit and its value together. The file order of channels is therefore fixed, whatever the mask.
  const uint8_t bits[] = {kRed, kGreen, kBlue, kAlpha};
  for (int c = 0; c < 4; ++c) {
    if (mask & bits[c]) out.push_back(rgba[c]);
  }
  return out;
}

// The source picture in the channel packets `packets`: uncompressed, or in mixed run-length form.
Bytes encode(const std::vector<Packet>& packets) {
  Bytes data;
  // Rows are the outer loop because the file holds the data of all packets for one row before
  // anything of the next row. Swapping the loops would give a file that stores whole planes, which
  // the reader would take apart wrongly.
  for (int y = 0; y < kHeight; ++y) {
    for (const Packet& p : packets) {
      Bytes row;
      for (int x = 0; x < kWidth; ++x)
        append(row, channel_bytes(p.mask, x, y));
      // row.size() / kWidth is the number of channels in the mask, 3 for kRgb, and so the size of
      // the pixel that runs repeat. Type 2 selects the mixed run-length form, anything else plain
      // bytes.
      append(data, tarsio::test::pic_row(row, kWidth, row.size() / kWidth, p.type == 2));
    }
  }
  return pic({.width = kWidth, .height = kHeight, .packets = packets, .data = data});
}

struct Layout {
  const char* name;
  std::vector<Packet> packets;
};

std::vector<Layout> layouts() {
  return {
      {"RGBA uncompressed", pic_chain({{0, kRgb | kAlpha}})},
      {"RGB mixed run-length", pic_chain({{2, kRgb}})},
      {"RGB mixed run-length, then alpha uncompressed", pic_chain({{2, kRgb}, {0, kAlpha}})},
      {"each channel apart, alternating types",
       pic_chain({{2, kRed}, {0, kGreen}, {2, kBlue}, {2, kAlpha}})},
      {"green and alpha only, mixed run-length", pic_chain({{2, kGreen | kAlpha}})},
  };
}

TEST_F(PicTest, PicturesEncodedByTheFormatLoadAsTheirSource) {
  TempDir dir;
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    // The union of all packet masks decides both the expected alpha field and which channels must
    // come back as 255.
    uint8_t carried = 0;
    for (const Packet& p : l.packets)
      carried |= p.mask;
    std::string path = dir.file("picture.pic");
    write_file(path, encode(l.packets));
    ImagePtr image(LoadImage32(path.c_str()));
    ASSERT_NE(image, nullptr) << gErrorText;
    EXPECT_EQ(image->width, kWidth);
    EXPECT_EQ(image->height, kHeight);
    EXPECT_EQ(image->alpha, (carried & kAlpha) ? 1 : 0);
    EXPECT_EQ(Bytes(image->pixels, image->pixels + kWidth * kHeight * 4), source_pixels(carried));
  }
}

// --- crafted files -------------------------------------------------------------------------------

TEST_F(PicTest, DecodesCraftedPictures) {
  using Case = tarsio::test::PictureCase;
  // Pixels in file order, red first; they come back reversed with alpha 255 added, so p1 is
  // expected as 3, 2, 1, 255.
  const Bytes p1 = {1, 2, 3}, p2 = {4, 5, 6};
  // Sizes left out of pic() give a picture of 1 x 1. In the case of the run past its row, 0x82
  // writes three pixels into a row of two, spilling into row 1; row 1 then still starts at its own
  // first pixel, and its literal replaces the spilled one.
  const Case kCases[] = {
      {"uncompressed RGB; alpha stays 255",
       pic({.width = 2, .data = {10, 20, 30, 40, 50, 60}}),
       2,
       1,
       0,
       {30, 20, 10, 255, 60, 50, 40, 255}},
      {"colour of the whole row, then its alpha",
       pic({.width = 2,
            .height = 2,
            .packets = pic_chain({{0, kRgb}, {0, kAlpha}}),
            .data = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}}),
       2,
       2,
       1,
       {3, 2, 1, 7, 6, 5, 4, 8, 13, 12, 11, 17, 16, 15, 14, 18}},
      {"four packets, the last not chained",
       pic({.packets = pic_chain({{0, kRed}, {0, kGreen}, {0, kBlue}, {0, kAlpha}}),
            .data = {1, 2, 3, 4}}),
       1,
       1,
       1,
       {3, 2, 1, 4}},
      {"channels no packet carries are 255",
       pic({.width = 2, .packets = pic_chain({{0, kGreen}}), .data = {7, 8}}),
       2,
       1,
       0,
       {255, 7, 255, 255, 255, 8, 255, 255}},
      {"the later packet wins a channel both carry",
       pic({.packets = pic_chain({{0, kRgb}, {0, kRed}}), .data = {1, 2, 3, 9}}),
       1,
       1,
       0,
       {3, 2, 9, 255}},
      {"bits per channel are not examined",
       pic({.packets = {{0, 0, kRgb, 16}}, .data = {1, 2, 3}}),
       1,
       1,
       0,
       {3, 2, 1, 255}},
      {"short run 81: two equal pixels",
       pic({.width = 2, .packets = pic_chain({{2, kRgb}}), .data = concat({{0x81}, p1})}), 2, 1, 0,
       repeat({3, 2, 1, 255}, 2)},
      {"long run 80 01 00: 256 equal pixels",
       pic({.width = 256, .packets = pic_chain({{2, kRgb}}), .data = concat({{0x80, 1, 0}, p1})}),
       256, 1, 0, repeat({3, 2, 1, 255}, 256)},
      {"literal 01: two pixels",
       pic({.width = 2, .packets = pic_chain({{2, kRgb}}), .data = concat({{0x01}, p1, p2})}),
       2,
       1,
       0,
       {3, 2, 1, 255, 6, 5, 4, 255}},
      {"long run of no pixels uses up its bytes",
       pic({.width = 2,
            .packets = pic_chain({{2, kRgb}}),
            .data = concat({{0x80, 0, 0}, p1, {0x81}, p2})}),
       2, 1, 0, repeat({6, 5, 4, 255}, 2)},
      {"a run past an earlier row is overwritten by the next row",
       pic({.width = 2,
            .height = 2,
            .packets = pic_chain({{2, kRgb}}),
            .data = concat({{0x82}, p1, {0x01}, p2, {7, 8, 9}})}),
       2,
       2,
       0,
       {3, 2, 1, 255, 3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}},
      {"missing uncompressed bytes read as 255",
       pic({.width = 2, .data = {10, 20, 30, 40}}),
       2,
       1,
       0,
       {30, 20, 10, 255, 255, 255, 40, 255}},
      {"a run whose channel bytes are missing is white",
       pic({.width = 2, .packets = pic_chain({{2, kRgb}}), .data = {0x81, 10}}),
       2,
       1,
       0,
       {255, 255, 10, 255, 255, 255, 10, 255}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tarsio::test::expect_picture(ReadPIC, c.file, c.width, c.height, c.alpha, c.pixels);
    // Missing pixel bytes are filled with 255 without an error, so the cases with short data must
    // leave the code clear too.
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

// Fails with `message` appended after earlier text, code 6, and no pixel array left.
void expect_refused(const Bytes& file, const std::string& message) {
  tarsio::test::expect_refused(ReadPIC, file, message);
}

TEST_F(PicTest, RefusesFilesWithCode6AndAppendedMessage) {
  using Case = tarsio::test::RefusalCase;
  const auto mixed = pic_chain({{2, kRgb}});
  // With no channel packets this is the bare 104-byte header, so dropping its last byte gives the
  // 103-byte case.
  Bytes header = pic({.packets = {}});
  // Each size is a signed 16-bit number, so 0x8000 is -32768 and 0xFFFF is -1. Runs are measured
  // against the end of the picture: in the last case 0x81 fills row 0, then 0x82 asks for three
  // pixels where two remain.
  const Case kCases[] = {
      {"empty", {}, kInvalid},
      {"header cut at 103 bytes", Bytes(header.begin(), header.end() - 1), kInvalid},
      {"no channel packet", header, kInvalidPacket},
      {"channel packet cut short", concat({header, {0, 8, 0}}), kInvalidPacket},
      {"chained packet missing", pic({.packets = {{1, 0, kRgb}}}), kInvalidPacket},
      {"four packets, all chained",
       pic({.packets = {{1, 0, kRed}, {1, 0, kGreen}, {1, 0, kBlue}, {1, 0, kAlpha}}}), kTooMany},
      {"width 0", pic({.width = 0}), kBadSize},
      {"height 0", pic({.height = 0}), kBadSize},
      {"width 0x8000, negative", pic({.width = 0x8000}), kBadSize},
      {"height 0xFFFF, negative", pic({.height = 0xFFFF}), kBadSize},
      {"mask 0", pic({.packets = pic_chain({{0, 0}}), .data = {1}}), kBadFlags},
      {"mask 0 is tested before the type", pic({.packets = pic_chain({{1, 0}})}), kBadFlags},
      {"mask 0 in the second packet",
       pic({.packets = pic_chain({{0, kRgb}, {0, 0}}), .data = {1, 2, 3}}), kBadFlags},
      {"packet type 1", pic({.packets = pic_chain({{1, kRgb}}), .data = {1, 2, 3}}), kLiteral},
      {"packet type 3", pic({.packets = pic_chain({{3, kRgb}}), .data = {1, 2, 3}}), kLiteral},
      {"short run past the last pixel",
       pic({.width = 2, .packets = mixed, .data = {0x82, 1, 2, 3}}), kShortRun},
      {"long run past the last pixel",
       pic({.width = 2, .packets = mixed, .data = {0x80, 0, 3, 1, 2, 3}}), kLongRun},
      {"literal past the last pixel",
       pic({.width = 2, .packets = mixed, .data = {2, 1, 2, 3, 4, 5, 6, 7, 8, 9}}), kLiteral},
      {"short run past the last row's end",
       pic({.width = 2, .height = 2, .packets = mixed, .data = {0x81, 1, 2, 3, 0x82, 4, 5, 6}}),
       kShortRun},
  };
  tarsio::test::expect_refusals(ReadPIC, kCases);
}

TEST_F(PicTest, MixedRunLengthRowsStopWhenTheDataEnds) {
  // A count asked for after the end of the data would describe a packet of no pixels, again and
  // again: each of these must end, and with a failure.
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  };
  // The picture has 2 x 2 pixels. With {0, 1, 2, 3} a literal of one pixel leaves row 0 half full
  // and no count byte follows; with 0x81 row 0 is full and row 1 finds none. A long run whose two
  // count bytes are incomplete gets the long run's message instead.
  const Case kCases[] = {
      {"no data at all", {}, kLiteral},
      {"count byte after the end, inside the row", {0, 1, 2, 3}, kLiteral},
      {"count byte after the end, on the next row", {0x81, 1, 2, 3}, kLiteral},
      {"long run of 0 pixels, then the end", {0x80, 0, 0}, kLiteral},
      {"long runs of 0 pixels with their pixel, then the end", repeat({0x80, 0, 0, 1, 2, 3}, 50),
       kLiteral},
      {"long run count cut after its high byte", {0x80, 0}, kLongRun},
      {"long run count missing", {0x80}, kLongRun},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_refused(
        pic({.width = 2, .height = 2, .packets = pic_chain({{2, kRgb}}), .data = c.data}),
        c.message);
  }
}

TEST_F(PicTest, PixelArrayThatCannotBeAllocatedFails) {
  struct Case {
    const char* name;
    uint16_t width, height;
  };
  // The largest picture needs 32767 x 32767 x 4 = 4294705156 bytes, beyond a signed 32-bit number;
  // the small one needs 40000, over the limit of 1000 set below.
  const Case kCases[] = {
      {"largest picture", 32767, 32767},
      {"small picture beyond the limit", 100, 100},
  };
  ScopedAllocationLimit limit(1000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_refused(pic({.width = c.width, .height = c.height, .data = {1, 2, 3}}), kNoMemory);
  }
}

// --- truncated and damaged files -----------------------------------------------------------------

TEST_F(PicTest, TruncatedUncompressedPictureReadsMissingBytesAs255) {
  // One uncompressed packet with all four channels makes every pixel four consecutive file bytes,
  // which lets the loop below compute where each channel lies.
  const std::vector<Packet> packets = pic_chain({{0, kRgb | kAlpha}});
  Bytes file = encode(packets);
  Bytes full = source_pixels(kRgb | kAlpha);
  // The 104-byte header and a single 4-byte channel packet.
  constexpr size_t kDataStart = 104 + 4;
  tarsio::test::for_each_cut(file, tarsio::test::every_place(file.size()), [&](const Bytes& cut) {
    if (cut.size() < 104) {
      expect_refused(cut, kInvalid);
      return;
    }
    if (cut.size() < kDataStart) {
      expect_refused(cut, kInvalidPacket);
      return;
    }
    // File bytes run red, green, blue, alpha per pixel; the image holds blue, green, red, alpha.
    Bytes expected = full;
    for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; ++i) {
      const size_t byte_of_channel[] = {2, 1, 0, 3};
      for (size_t c = 0; c < 4; ++c) {
        // A cut to 110 bytes keeps bytes 108 and 109, the red and green of pixel 0. Its blue would
        // be byte 110, so expected[0] becomes 255, and alpha in expected[3] likewise.
        if (kDataStart + i * 4 + c >= cut.size()) expected[i * 4 + byte_of_channel[c]] = 255;
      }
    }
    Decoded d = decode(cut);
    // Inside a lambda a failed ASSERT leaves only this call, so the remaining cuts are still
    // tried.
    ASSERT_EQ(d.result, 1) << gErrorText;
    EXPECT_EQ(d.pixels, expected);
  });
}

TEST_F(PicTest, TruncatedAndDamagedPicturesNeverCrashOrHang) {
  // Held as std::string so that std::find compares characters, not pointers. A new message in the
  // reader has to be added here, or damaged files that trigger it fail the test.
  const std::string kKnown[] = {kInvalid,  kInvalidPacket, kTooMany, kBadSize, kNoMemory,
                                kBadFlags, kShortRun,      kLongRun, kLiteral};
  // Damaged sizes may ask for large pixel arrays; the limit turns them into refusals.
  ScopedAllocationLimit limit(1 << 20);
  auto check = [&](const Bytes& file) {
    Decoded d = decode(file);
    if (d.result == 1) {
      // A damaged header may change the size, so the pixels are checked against the size that was
      // read, not against kWidth and kHeight.
      EXPECT_EQ(d.pixels.size(), static_cast<size_t>(d.width) * d.height * 4);
      return;
    }
    EXPECT_TRUE(d.pixels_released);
    EXPECT_NE(std::find(std::begin(kKnown), std::end(kKnown), std::string(gErrorText)),
              std::end(kKnown))
        << gErrorText;
  };
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    Bytes file = encode(l.packets);
    // Every byte is a place to cut or damage, the header and channel packets included, which is
    // affordable because the picture is small.
    std::vector<size_t> places = tarsio::test::every_place(file.size());
    tarsio::test::for_each_cut(file, places, check);
    tarsio::test::for_each_damage(file, places, check);
  }
}

}  // namespace
