/*
 * Exercises the QIM picture reader and writer and the chunk lists beside them. Files assembled
 * from header and chunk helpers take one of two routes: decode runs them through ReadQIM, which
 * stops once it has what a picture needs, while ReadQIMChunks reads a file on disk into a list
 * that WriteQIMChunks must turn back into the same bytes. Pictures in memory hold blue first and
 * files red first, so bgra stands between the two. Failures take three forms: a plain return of 0,
 * a return with gErrorText set, and an end of the process, which the QimDeathTest cases check.
 */
#include "tarsio/readqim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "support/picture_files.hpp"
#include "tarsio/error.h"
#include "tarsio/lists.h"
#include "tarsio/platform.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

namespace {

using tarsio::test::Bytes;
using tarsio::test::CapturedStdout;
using tarsio::test::concat;
using tarsio::test::data_path;
using tarsio::test::le16;
using tarsio::test::le32;
using tarsio::test::literal;
using tarsio::test::OwnedImage;
using tarsio::test::qim_chunk;
using tarsio::test::qim_header;
using tarsio::test::read_file;
using tarsio::test::ScopedAllocationLimit;
using tarsio::test::TempDir;
using tarsio::test::write_file;

// --- building files by the format's description --------------------------------------------------

uint32_t tag(const char* text) {
  // The bytes are copied in memory order, the same way a tag lies in a chunk, so the value can be
  // compared with QIMChunk::tag directly. The text must have at least four bytes; a terminator is
  // not copied.
  uint32_t value;
  std::memcpy(&value, text, 4);
  return value;
}

// Pixel bytes blue, green, red, alpha from red, green, blue, alpha quadruples.
Bytes bgra(const Bytes& rgba) {
  // Swapping bytes 0 and 2 of each pixel undoes itself, so the same helper also turns memory order
  // into file order in expected_qim.
  return tarsio::test::swap_red_and_blue(rgba);
}

// Source pixels as red, green, blue, alpha, kept below 0x40 so that no byte of them reads as a
// tag letter when a damaged length makes the reader look for a chunk inside them.
Bytes source_rgba(size_t pixels) {
  Bytes out;
  for (size_t i = 0; i < pixels; ++i) {
    // Pixel 0 is 0, 3, 1, 0 and pixel 1 is 7, 8, 12, 1. The remainders 64 and 61 cap the bytes at
    // 63 and 60, below 'A' (65).
    out.insert(out.end(), {static_cast<uint8_t>(i * 7 % 64), static_cast<uint8_t>((i * 5 + 3) % 64),
                           static_cast<uint8_t>((i * 11 + 1) % 64), static_cast<uint8_t>(i % 61)});
  }
  return out;
}

// --- reading through a memory file --------------------------------------------------------------

using tarsio::test::Decoded;
using tarsio::test::ImagePtr;

Decoded decode(const Bytes& file) {
  return tarsio::test::decode_with(ReadQIM, file);
}

// Lets a chunk list be released when an ASSERT leaves a test early. unique_ptr does not call it
// for a null pointer, so a failed read needs no extra care.
struct QimFileFree {
  void operator()(QIMFile* file) const { FreeQIMFile(file); }
};
using QimFilePtr = std::unique_ptr<QIMFile, QimFileFree>;

// The tags of the list, in list order.
std::vector<std::string> tags_of(QIMFile* file) {
  std::vector<std::string> tags;
  // The list ends in a tail node whose next is null and which carries no chunk, so the loop must
  // stop on it rather than after it. In an empty list head is already that node and the result is
  // empty.
  for (Node* node = file->list->list.head; node->next != nullptr; node = node->next) {
    // The cast from the list node back to its ChunkNode holds only while the Node is the first
    // member of ChunkNode.
    const QIMChunk* c = reinterpret_cast<ChunkNode*>(node)->chunk;
    // The tag has no terminating zero, so the length 4 has to be given.
    tags.emplace_back(reinterpret_cast<const char*>(&c->tag), 4);
  }
  return tags;
}

// The death tests are plain TESTs outside this fixture, so the one that needs files makes a
// TempDir of its own.
class QimTest : public tarsio::test::ErrorStateTest {
 protected:
  TempDir dir_;
};

// --- committed files
// ------------------------------------------------------------------------------

// The pictures of tests/data/qim/make_fixtures.py, as blue, green, red, alpha; i = y * 7 + x.
Bytes rgba_source() {
  Bytes out;
  for (int i = 0; i < 35; ++i) {
    // Pixel 1 is 130, 104, 37, 69. Green wraps from pixel 3 on: 91 * 3 + 13 = 286 gives 30. Alpha
    // stays within 16 to 255, so no pixel is fully transparent.
    out.insert(
        out.end(),
        {static_cast<uint8_t>((29 * i + 101) % 256), static_cast<uint8_t>((91 * i + 13) % 256),
         static_cast<uint8_t>((37 * i) % 256), static_cast<uint8_t>(16 + (53 * i) % 240)});
  }
  return out;
}

// Palette entry k: red 40 k, green 255 - 30 k, blue 17 k.
Bytes entry_bgr(int k) {
  // The bytes come out blue first, ready for a comparison with loaded pixels: entry 1 is 17, 225,
  // 40. Callers pass k from 0 to 5, where all three products fit a byte; entry 5 is 85, 105, 200.
  return {static_cast<uint8_t>(17 * k), static_cast<uint8_t>(255 - 30 * k),
          static_cast<uint8_t>(40 * k)};
}

// Pixel i uses entry i % 6, and the odd entries are transparent. Pixel 7 has k = 1 and so gives
// 17, 225, 40, 0.
Bytes pcon_source() {
  Bytes out;
  for (int i = 0; i < 35; ++i) {
    int k = i % 6;
    out = concat({out, entry_bgr(k), {static_cast<uint8_t>(k % 2 != 0 ? 0 : 255)}});
  }
  return out;
}

// Stepping the index by 5 modulo 6 walks the palette backwards: 0, 5, 4, 3, 2, 1, and again. Alpha
// is a value per entry here, from 5 to 205, so pixel 1 with k = 5 gives 85, 105, 200, 205.
Bytes pcn2_source() {
  Bytes out;
  for (int i = 0; i < 35; ++i) {
    int k = (i * 5) % 6;
    out = concat({out, entry_bgr(k), {static_cast<uint8_t>(40 * k + 5)}});
  }
  return out;
}

// Loads each file twice, once as a picture and once as a chunk list. The list has to keep chunks
// that add nothing to the picture, such as NOTE, or the copy would differ from the original.
TEST_F(QimTest, CommittedFilesLoadAsTheirSourceAndListBackByteForByte) {
  struct Case {
    const char* name;
    Bytes (*pixels)();
    std::vector<std::string> tags;
  };
  const Case kCases[] = {
      {"rgba.qim", rgba_source, {"QIMG", "INVP", "RGBA"}},
      {"pcon.qim", pcon_source, {"QIMG", "PNDX", "PCON", "NOTE"}},
      {"pcn2.qim", pcn2_source, {"QIMG", "PNDX", "PCN2"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = data_path(std::string("qim/") + c.name);
    ImagePtr image(LoadImage32(path.c_str()));
    ASSERT_NE(image, nullptr) << gErrorText;
    EXPECT_EQ(image->width, 7);
    EXPECT_EQ(image->height, 5);
    EXPECT_EQ(image->alpha, 4);
    EXPECT_EQ(Bytes(image->pixels, image->pixels + 35 * 4), c.pixels());

    QimFilePtr chunks(ReadQIMChunks(path.c_str()));
    ASSERT_NE(chunks, nullptr) << gErrorText;
    EXPECT_EQ(tags_of(chunks.get()), c.tags);
    std::string copy = dir_.file(c.name);
    ASSERT_EQ(WriteQIMChunks(copy.c_str(), chunks.get()), 1);
    EXPECT_EQ(read_file(copy), read_file(path));
  }
}

// --- ReadQIM -------------------------------------------------------------------------------------

TEST_F(QimTest, ReadsPicturesFromTheirChunks) {
  const Bytes two = {3, 2, 1, 4, 7, 6, 5, 8};  // red, green, blue, alpha
  const Bytes six = source_rgba(6);
  // Palettes: PCON entries red, green, blue, flags; PCN2 entries red, green, blue, alpha, unused.
  const Bytes pcon = {10, 20, 30, 0x80, 11, 21, 31, 0x7F, 12, 22, 32, 0xFF};
  // An entry takes five bytes, so entry 1 starts at byte 5 and reads 50, 60, 70, 80. The fifth
  // bytes, 99 and 98, must not turn up in any pixel.
  const Bytes pcn2 = {10, 20, 30, 40, 99, 50, 60, 70, 80, 98};
  struct Case {
    const char* name;
    Bytes file;
    int32_t width, height;
    Bytes pixels;  // blue, green, red, alpha
  };
  // The PCON flags give alpha from their top bit: 0x80 and 0xFF yield 0, 0x7F yields 255. Chunks
  // may come in any order, and reading ends as soon as the set is complete, which is why a second
  // RGBA chunk after a full picture neither ends the process nor counts as too short. With both
  // palettes present before the indices, index 1 gives 31, 21, 11, 255 from PCON and not the PCN2
  // colours.
  const Case kCases[] = {
      {"header and pixels", concat({qim_header(2, 1), qim_chunk("RGBA", two)}), 2, 1, bgra(two)},
      {"other header constant", concat({qim_header(2, 1, 0xDEADBEEF), qim_chunk("RGBA", two)}), 2,
       1, bgra(two)},
      {"pixels before header", concat({qim_chunk("RGBA", two), qim_header(2, 1)}), 2, 1, bgra(two)},
      {"unknown chunk passed over by its length",
       concat({qim_header(3, 2), qim_chunk("XTRA", Bytes(13, 'R')), qim_chunk("RGBA", six)}), 3, 2,
       bgra(six)},
      {"empty unknown chunk and INVP passed over",
       concat({qim_chunk("ABCD", {}), qim_header(3, 2), qim_chunk("INVP", {1, 2, 3}),
               qim_chunk("RGBA", six)}),
       3, 2, bgra(six)},
      {"header chunk longer than 8 bytes",
       concat({qim_chunk("QIMG", concat({le32(0x1234ABCD), le16(2), le16(1), {9, 9, 9}})),
               qim_chunk("RGBA", two)}),
       2, 1, bgra(two)},
      {"pixels chunk longer than the picture", concat({qim_header(1, 1), qim_chunk("RGBA", two)}),
       1, 1, bgra({3, 2, 1, 4})},
      {"second pixels chunk is never looked at",
       concat({qim_header(2, 1), qim_chunk("RGBA", two), qim_chunk("RGBA", {1})}), 2, 1, bgra(two)},
      {"odd number of indices, PCON flags",
       concat({qim_header(3, 1), qim_chunk("PNDX", {0, 1, 2}), qim_chunk("PCON", pcon)}),
       3,
       1,
       {30, 20, 10, 0, 31, 21, 11, 255, 32, 22, 12, 0}},
      {"PCN2 alpha from the file",
       concat({qim_header(3, 1), qim_chunk("PNDX", {1, 0, 1}), qim_chunk("PCN2", pcn2)}),
       3,
       1,
       {70, 60, 50, 80, 30, 20, 10, 40, 70, 60, 50, 80}},
      {"PCON used when both palettes come before the set is complete",
       concat({qim_header(1, 1), qim_chunk("PCN2", pcn2), qim_chunk("PCON", pcon),
               qim_chunk("PNDX", {1})}),
       1,
       1,
       {31, 21, 11, 255}},
      {"RGBA wins over indices",
       concat({qim_header(2, 1), qim_chunk("PNDX", {0, 0}), qim_chunk("RGBA", two)}), 2, 1,
       bgra(two)},
      {"picture without pixels", concat({qim_header(0, 7), qim_chunk("RGBA", {})}), 0, 7, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tarsio::test::expect_picture(ReadQIM, c.file, c.width, c.height, 4, c.pixels);
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

// A file that simply lacks a needed chunk is told apart from a damaged one: the caller gets 0 and
// no reason. A chunk header cut to 6 of its 8 bytes counts as the end of the chunks, so it belongs
// here too.
TEST_F(QimTest, MissingChunksFailWithoutTouchingTheErrorState) {
  const Bytes pcon = {1, 2, 3, 0};
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case kCases[] = {
      {"empty", {}},
      {"no header chunk", concat({qim_chunk("PNDX", {0}), qim_chunk("PCON", pcon)})},
      {"header only", qim_header(1, 1)},
      {"indices without palette", concat({qim_header(1, 1), qim_chunk("PNDX", {0})})},
      {"palette without indices", concat({qim_header(1, 1), qim_chunk("PCON", pcon)})},
      {"chunk header cut short", concat({qim_header(1, 1), Bytes{'R', 'G', 'B', 'A', 4, 0}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearError();
    // A marker text. It must still be there after the read, which shows that this failure path
    // writes no message of its own.
    SetErrorMessage(1, "before");
    Decoded d = decode(c.file);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.pixels_released);
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    EXPECT_STREQ(gErrorText, "before");
  }
}

// Unlike a missing chunk, a chunk whose contents contradict its length, the header or the palette
// leaves a message naming the fault and the numbers involved.
TEST_F(QimTest, DamagedFilesAreRefusedWithTheirReason) {
  const Bytes pcon = {1, 2, 3, 0, 4, 5, 6, 0};        // two entries
  // Entries are counted in whole units, 4 bytes for PCON and 5 for PCN2, so both arrays allow
  // indices 0 and 1 only. A PCON chunk of 7 bytes has 7 / 4 = 1 entry, and index 1 is already out
  // of range.
  const Bytes pcn2 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};  // two entries
  using Case = tarsio::test::RefusalCase;
  const Case kCases[] = {
      {"pixel chunk runs past the end",
       concat({qim_header(2, 1), qim_chunk("RGBA", {1, 2, 3, 4}, 8)}),
       "QIM chunk 'RGBA' runs past the end of the file"},
      {"unknown chunk runs past the end", concat({qim_header(1, 1), qim_chunk("XTRA", {1}, 2)}),
       "QIM chunk 'XTRA' runs past the end of the file"},
      // A length of 2 GB or more would move a signed seek backwards onto the same header again.
      {"length 0xFFFFFFF8", concat({qim_header(1, 1), qim_chunk("XTRA", {}, 0xFFFFFFF8)}),
       "QIM chunk 'XTRA' runs past the end of the file"},
      {"length 0x80000000", concat({qim_chunk("XTRA", {}, 0x80000000), qim_header(1, 1)}),
       "QIM chunk 'XTRA' runs past the end of the file"},
      {"unprintable tag", concat({qim_chunk(std::string("\x01Q\0\xFF", 4).c_str(), {}, 5)}),
       "QIM chunk '?Q?"
       "?' runs past the end of the file"},
      {"header chunk of 7 bytes",
       concat(
           {qim_chunk("QIMG", {0xCD, 0xAB, 0x34, 0x12, 2, 0, 1}), qim_chunk("RGBA", Bytes(8, 1))}),
       "QIM header chunk of 7 bytes is too short"},
      {"header chunk of no bytes", qim_chunk("QIMG", {}),
       "QIM header chunk of 0 bytes is too short"},
      {"pixel chunk shorter than the picture",
       concat({qim_header(2, 2), qim_chunk("RGBA", Bytes(15, 1))}),
       "QIM RGBA chunk of 15 bytes is too short for 2 x 2 pixels"},
      {"largest header over a few pixels",
       concat({qim_header(65535, 65535), qim_chunk("RGBA", Bytes(4, 1))}),
       "QIM RGBA chunk of 4 bytes is too short for 65535 x 65535 pixels"},
      {"index chunk shorter than the picture",
       concat({qim_header(3, 1), qim_chunk("PNDX", {0, 1}), qim_chunk("PCON", pcon)}),
       "QIM PNDX chunk of 2 bytes is too short for 3 x 1 pixels"},
      {"index beyond the PCON entries",
       concat({qim_header(3, 1), qim_chunk("PNDX", {0, 2, 1}), qim_chunk("PCON", pcon)}),
       "QIM palette index 2 beyond the 2 entries of its PCON chunk"},
      {"index beyond the PCN2 entries",
       concat({qim_header(2, 1), qim_chunk("PNDX", {1, 255}), qim_chunk("PCN2", pcn2)}),
       "QIM palette index 255 beyond the 2 entries of its PCN2 chunk"},
      {"palette entry cut short",
       concat({qim_header(1, 1), qim_chunk("PNDX", {1}), qim_chunk("PCON", {1, 2, 3, 0, 4, 5, 6})}),
       "QIM palette index 1 beyond the 1 entries of its PCON chunk"},
  };
  tarsio::test::expect_refusals(ReadQIM, kCases);
}

TEST_F(QimTest, PixelArrayThatCannotBeAllocatedFails) {
  // The chunk holds all 900 pixels, so nothing but memory can stop the read: the pixel array needs
  // 30 * 30 * 4 = 3600 bytes against a limit of 1000.
  Bytes file = concat({qim_header(30, 30), qim_chunk("RGBA", source_rgba(900))});
  ScopedAllocationLimit limit(1000);
  Decoded d = decode(file);
  EXPECT_EQ(d.result, 0);
  EXPECT_TRUE(d.pixels_released);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_STREQ(gErrorText, "Out of memory reading qim");
}

// A repeated chunk counts as a broken assertion rather than as a damaged file, so the reader does
// not return to its caller.
TEST(QimDeathTest, SecondChunkOfAKindEndsTheProcessWithAnAssertionReport) {
  const Bytes pixels = {1, 2, 3, 4};
  const Bytes pcon = {1, 2, 3, 0};
  struct Case {
    const char* message;
    Bytes file;
  };
  // In each file the repeat comes before the reader has a complete set, because it would stop
  // reading after that and not see the second chunk. The RGBA case therefore puts its header last,
  // and the PNDX case its palette.
  const Case kCases[] = {
      {"Multiple QIMG chunks in file",
       concat({qim_header(1, 1), qim_header(1, 1), qim_chunk("RGBA", pixels)})},
      {"Multiple RGBA chunks in file",
       concat({qim_chunk("RGBA", pixels), qim_chunk("RGBA", pixels), qim_header(1, 1)})},
      {"Multiple PNDX chunks in file", concat({qim_header(1, 1), qim_chunk("PNDX", {0}),
                                               qim_chunk("PNDX", {0}), qim_chunk("PCON", pcon)})},
      {"Multiple PCON chunks in file", concat({qim_chunk("PCON", pcon), qim_chunk("PCON", pcon),
                                               qim_header(1, 1), qim_chunk("PNDX", {0})})},
      {"Multiple PCN2 chunks in file", concat({qim_chunk("PCN2", {1, 2, 3, 4, 5}), qim_header(1, 1),
                                               qim_chunk("PCN2", {1, 2, 3, 4, 5})})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    // The pattern is anchored at both ends, so no other output is allowed. Only the number after
    // "at" is matched loosely: moving code within readqim.cpp keeps this passing, while changing
    // its path or the message does not.
    EXPECT_PRINTS_AND_EXITS(
        decode(c.file), 1,
        "^" +
            literal("ASSERTION FAILURE (In <unknown> in  "
                    "lib/tarsio/readqim.cpp at ") +
            tarsio::test::kDigitsRegex +
            literal(std::string("): ") + c.message + "\n       Call chain: \n") + "$");
  }
}

// Every cut and every damaged byte of a valid file ends in a picture or a refusal, never a crash.
TEST_F(QimTest, TruncatedAndDamagedFilesNeverCrash) {
  // Both files fit exactly: 15 pixels for 5 x 3, and 20 palette bytes for four entries with
  // indices 0 to 3. Damage that enlarges the picture or raises an index therefore leads to a
  // refusal. The filler bytes stay below the letters, as in source_rgba.
  const Bytes files[] = {
      concat({qim_header(5, 3), qim_chunk("XTRA", {9, 9}), qim_chunk("RGBA", source_rgba(15))}),
      concat({qim_header(4, 2), qim_chunk("PNDX", {0, 1, 2, 3, 3, 2, 1, 0}),
              qim_chunk("PCN2", Bytes(20, 0x21))}),
  };
  auto check = [](const Bytes& file) {
    Decoded d = decode(file);
    if (d.result == 1) {
      // The cast comes first so that the product is formed in size_t; a damaged header can hold
      // sides large enough to overflow an int.
      EXPECT_EQ(d.pixels.size(), static_cast<size_t>(d.width) * d.height * 4);
    } else {
      EXPECT_TRUE(d.pixels_released);
    }
  };
  for (const Bytes& file : files) {
    // Every cut, the whole file among them.
    tarsio::test::for_each_cut(file, tarsio::test::every_place(file.size() + 1), check);
    // There is one place fewer than for the cuts: a cut may keep 0 up to size() bytes, but the
    // last byte that can be damaged is at size() - 1.
    tarsio::test::for_each_damage(file, tarsio::test::every_place(file.size()), check);
  }
}

// --- WriteQIM ------------------------------------------------------------------------------------

// A written file by the format's description: header chunk, then red, green, blue, alpha pixels.
Bytes expected_qim(const Image32& image) {
  size_t count = static_cast<size_t>(image.width) * image.height;
  return tarsio::test::qim(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                           bgra(Bytes(image.pixels, image.pixels + count * 4)));
}

// The value WriteQIM returns goes out through result, the file's bytes through the return value.
// Calls on the same directory share one file name, so a later picture takes the place of an
// earlier one.
Bytes write_to_file(const TempDir& dir, const Image32* image, int* result) {
  return tarsio::test::written_by(WriteQIM, dir.file("direct.qim"), image, result);
}

// Spells the file out by hand instead of using the shared helpers, so a mistake made in both the
// helpers and the writer would still show.
TEST_F(QimTest, TwoPixelPictureGivesTheDocumentedBytes) {
  uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
  Image32 image{2, 1, 0, pixels};
  int result = 0;
  Bytes file = write_to_file(dir_, &image, &result);
  EXPECT_EQ(result, 1);
  // The header's length of 8 covers the constant (4), the width (2) and the height (2). The pixel
  // 1, 2, 3, 4 in memory is stored as 3, 2, 1, 4: red and blue change places, alpha stays.
  EXPECT_EQ(file, (Bytes{'Q', 'I', 'M', 'G', 8, 0, 0, 0, 0xCD, 0xAB, 0x34, 0x12, 2, 0, 1, 0,
                         'R', 'G', 'B', 'A', 8, 0, 0, 0, 3,    2,    1,    4,    7, 6, 5, 8}));
  Decoded d = decode(file);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.width, 2);
  EXPECT_EQ(d.height, 1);
  EXPECT_EQ(d.alpha, 4);
  EXPECT_EQ(d.pixels, Bytes(pixels, pixels + 8));
}

TEST_F(QimTest, WriterOutputFollowsTheFormatAndLeavesTheImageAlone) {
  struct Case {
    int32_t width, height;
  };
  // Sizes with fields above 255, pictures larger than the writer's blocks, and no pixels at all.
  const Case kCases[] = {{300, 2}, {1, 300}, {129, 77}, {65535, 1}, {0, 0}, {0, 9}, {9, 0}};
  // 300 is 0x012C and needs both bytes of its field, and 65535 is the largest side the field can
  // hold. A picture with a zero side is still written successfully, with its other side kept in
  // the header.
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    OwnedImage owned(c.width, c.height);
    // A copy from before the call shows that the writer does not swap red and blue in the caller's
    // own pixels.
    Bytes before = owned.pixels;
    int result = 0;
    Bytes file = write_to_file(dir_, &owned.image, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(file, expected_qim(owned.image));
    EXPECT_EQ(owned.pixels, before);
  }
}

// The image layer has to choose this format from the extension whatever its case, both when saving
// and when loading.
TEST_F(QimTest, SavedPicturesLoadAgainThroughTheImageLayer) {
  struct Case {
    const char* name;
    int32_t width, height;
  };
  const Case kCases[] = {{"a.qim", 1, 1}, {"B.QIM", 37, 11}, {"c.Qim", 260, 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OwnedImage owned(c.width, c.height);
    std::string path = dir_.file(c.name);
    ASSERT_EQ(SaveImage32(path.c_str(), &owned.image), 1);
    EXPECT_EQ(read_file(path), expected_qim(owned.image));
    ImagePtr loaded(LoadImage32(path.c_str()));
    ASSERT_NE(loaded, nullptr) << gErrorText;
    EXPECT_EQ(loaded->width, c.width);
    EXPECT_EQ(loaded->height, c.height);
    EXPECT_EQ(loaded->alpha, 4);
    EXPECT_EQ(Bytes(loaded->pixels, loaded->pixels + owned.pixels.size()), owned.pixels);
  }
}

TEST_F(QimTest, NumbersAreWrittenLittleEndian) {
  struct Case {
    bool is_long;
    uint32_t value;
    Bytes bytes;
  };
  const Case kCases[] = {
      {true, 0x1234ABCD, {0xCD, 0xAB, 0x34, 0x12}},
      {true, 0, {0, 0, 0, 0}},
      {true, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
      {false, 0x0102, {0x02, 0x01}},
      {false, 0xABCD1234, {0x34, 0x12}},  // only the low 16 bits
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.is_long << " " << c.value);
    std::string path = dir_.file("number.bin");
    int fd = tarsio::test::open_binary_output(path);
    ASSERT_GE(fd, 0);
    // Both functions return the number of bytes written, 4 for WriteLong and 2 for WriteShort.
    // WriteShort takes a wider value and drops the upper half.
    int written = c.is_long ? WriteLong(fd, c.value) : WriteShort(fd, c.value);
    tarsio::platform::close(fd);
    EXPECT_EQ(written, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(read_file(path), c.bytes);
  }
}

TEST_F(QimTest, PrintTagShowsTheFourBytesInMemoryOrder) {
  for (const char* text : {"QIMG", "PCN2", "a b!"}) {
    SCOPED_TRACE(text);
    CapturedStdout captured;
    PrintTag(tag(text));
    // An exact comparison: PrintTag adds neither quotes nor a newline, and a space or punctuation
    // mark goes out as it is.
    EXPECT_EQ(captured.finish(), text);
  }
}

// --- chunk lists ---------------------------------------------------------------------------------

Bytes data_of(const QIMChunk* c) {
  // A chunk's data follows its record directly in the same block, so c + 1 is the first data byte.
  // It holds length bytes and may hold none.
  const auto* data = reinterpret_cast<const uint8_t*>(c + 1);
  return Bytes(data, data + c->length);
}

TEST_F(QimTest, ChunkListHoldsEveryChunkAndWritesTheSameBytesBack) {
  uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
  Image32 image{2, 1, 0, pixels};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> tags;
    const char *qimg, *rgba, *pcon, *invp;  // the tag each pointer must find, or null
  };
  // The list judges no contents: unknown tags, an empty palette and a file with no chunks at all
  // are accepted. PNDX and PCN2 may repeat because the record has no pointer for them, although
  // ReadQIM ends the process on the same repeats.
  const Case kCases[] = {
      {"every kind",
       concat({qim_header(2, 1), qim_chunk("INVP", {7}), qim_chunk("PNDX", {0, 1}),
               qim_chunk("PCON", {1, 2, 3, 0}), qim_chunk("RGBA", Bytes(8, 5)),
               qim_chunk("XTRA", {}), qim_chunk("PCN2", {1, 2, 3, 4, 5})}),
       {"QIMG", "INVP", "PNDX", "PCON", "RGBA", "XTRA", "PCN2"},
       "QIMG",
       "RGBA",
       "PCON",
       "INVP"},
      {"repeated kinds without pointer",
       concat({qim_chunk("PNDX", {1}), qim_chunk("PNDX", {2, 3}), qim_chunk("PCN2", {}),
               qim_chunk("PCN2", {9})}),
       {"PNDX", "PNDX", "PCN2", "PCN2"},
       nullptr,
       nullptr,
       nullptr,
       nullptr},
      {"empty file", {}, {}, nullptr, nullptr, nullptr, nullptr},
      {"written by WriteQIM",
       expected_qim(image),
       {"QIMG", "RGBA"},
       "QIMG",
       "RGBA",
       nullptr,
       nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string in = dir_.file("in.qim");
    write_file(in, c.file);
    QimFilePtr file(ReadQIMChunks(in.c_str()));
    ASSERT_NE(file, nullptr) << gErrorText;
    // The list pointer refers to a list inside the record itself, so it is valid only as long as
    // the record stays where it is.
    EXPECT_EQ(file->list, &file->chunks);
    EXPECT_EQ(tags_of(file.get()), c.tags);
    struct Pointer {
      QIMChunk* chunk;
      const char* tag;
    };
    for (Pointer p : {Pointer{file->qimg, c.qimg}, Pointer{file->rgba, c.rgba},
                      Pointer{file->pcon, c.pcon}, Pointer{file->invp, c.invp}}) {
      if (p.tag == nullptr) {
        EXPECT_EQ(p.chunk, nullptr);
      } else {
        ChunkNode* found = FindChunk(file.get(), tag(p.tag));
        ASSERT_NE(found, nullptr) << p.tag;
        // The pointer must be the very chunk held by the list, not a copy, since both names refer
        // to one piece of memory.
        EXPECT_EQ(p.chunk, found->chunk) << p.tag;
      }
    }
    std::string out = dir_.file("out.qim");
    EXPECT_EQ(WriteQIMChunks(out.c_str(), file.get()), 1);
    EXPECT_EQ(read_file(out), c.file);
  }
}

TEST_F(QimTest, FindChunkReturnsTheFirstInListOrder) {
  QimFilePtr file(NewQIMFile());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FindChunk(file.get(), tag("PNDX")), nullptr);
  // A new chunk belongs to no list until AddTail. From then on it goes away with the file, and
  // nothing else here releases it.
  ChunkNode* first = NewChunk(tag("PNDX"), 1);
  ChunkNode* other = NewChunk(tag("RGBA"), 0);
  ChunkNode* second = NewChunk(tag("PNDX"), 2);
  for (ChunkNode* node : {first, other, second}) {
    ASSERT_NE(node, nullptr);
    AddTail(&file->list->list, &node->node);
  }
  EXPECT_EQ(FindChunk(file.get(), tag("PNDX")), first);
  EXPECT_EQ(FindChunk(file.get(), tag("RGBA")), other);
  EXPECT_EQ(FindChunk(file.get(), tag("QIMG")), nullptr);
  EXPECT_EQ(first->chunk->tag, tag("PNDX"));
  EXPECT_EQ(second->chunk->length, 2u);
  EXPECT_EQ(first->node.name, nullptr);
}

// One bad chunk discards the whole list, including a sound header read before it. The message
// names the file, not the tag as ReadQIM does.
TEST_F(QimTest, ChunkListsOfDamagedFilesAreRefusedWhole) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case kCases[] = {
      {"last chunk cut short", concat({qim_header(1, 1), qim_chunk("RGBA", {1, 2, 3}, 4)})},
      {"length far beyond the file", concat({qim_chunk("XTRA", {}, 0xFFFFFFFF), qim_header(1, 1)})},
      {"only a header that promises data", qim_chunk("PNDX", {}, 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The previous case leaves its error set, so without this a case that reported nothing could
    // still pass.
    ClearError();
    std::string path = dir_.file("damaged.qim");
    write_file(path, c.file);
    EXPECT_EQ(ReadQIMChunks(path.c_str()), nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_EQ(std::string(gErrorText), "Truncated chunk in qim file '" + path + "'");
  }
}

TEST_F(QimTest, ChunkHeaderCutShortEndsTheList) {
  Bytes whole = concat({qim_header(1, 1), qim_chunk("RGBA", {1, 2, 3, 4})});
  std::string path = dir_.file("tail.qim");
  // Five bytes are too few for a chunk header of 8. They end the list without an error and leave
  // no trace in it, whereas a full header with missing data refuses the file.
  write_file(path, concat({whole, Bytes{'X', 'T', 'R', 'A', 0}}));
  QimFilePtr file(ReadQIMChunks(path.c_str()));
  ASSERT_NE(file, nullptr) << gErrorText;
  EXPECT_EQ(tags_of(file.get()), (std::vector<std::string>{"QIMG", "RGBA"}));
  EXPECT_EQ(data_of(file->rgba), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
}

TEST_F(QimTest, MemoryShortageWhileBuildingChunkLists) {
  // The record and the nodes are small; a chunk buffer of 2000 bytes is beyond the limit. What was
  // read before is released (the sanitizer build reports any leak).
  std::string path = dir_.file("big.qim");
  write_file(path, concat({qim_header(1, 1), qim_chunk("XTRA", Bytes(2000, 1)),
                           qim_chunk("RGBA", {1, 2, 3, 4})}));
  ScopedAllocationLimit limit(512);
  EXPECT_EQ(ReadQIMChunks(path.c_str()), nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_STREQ(gErrorText, "Out of memory reading qim");

  // Cleared before each further call so that the code and text checked afterwards come from that
  // call alone.
  ClearError();
  EXPECT_EQ(NewChunk(tag("RGBA"), 2000), nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_STREQ(gErrorText, "Out of memory reading qim");

  ClearError();
  // Narrows the limit further, because the record itself would still fit into 512 bytes. The two
  // limits are undone in reverse order when the test ends.
  ScopedAllocationLimit tiny(8);
  EXPECT_EQ(NewQIMFile(), nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_STREQ(gErrorText, "Out of memory reading qim");
}

TEST(QimDeathTest, ChunkListFailuresThatEndTheProcess) {
  TempDir dir;
  // A second chunk of a kind the record points at.
  const Bytes pixels = {1, 2, 3, 4};
  struct Case {
    const char* message;
    Bytes file;
  };
  // ReadQIMChunks goes on to the end of the file, so a second header after a complete picture is
  // caught here, where ReadQIM would have stopped. Repeats need not be neighbours, and an empty
  // chunk counts as the first of its kind: PCON with no bytes followed by PCON with four still
  // ends the process.
  const Case kCases[] = {
      {"Multiple QIMG chunks in file",
       concat({qim_header(1, 1), qim_chunk("RGBA", pixels), qim_header(1, 1)})},
      {"Multiple RGBA chunks in file",
       concat({qim_chunk("RGBA", pixels), qim_chunk("RGBA", pixels)})},
      {"Multiple PCON chunks in file", concat({qim_chunk("PCON", {}), qim_chunk("PCON", pixels)})},
      {"Multiple INVP chunks in file",
       concat({qim_chunk("INVP", {1}), qim_chunk("XTRA", {}), qim_chunk("INVP", {})})},
  };
  std::string path = dir.file("twice.qim");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    write_file(path, c.file);
    EXPECT_PRINTS_AND_EXITS(
        ReadQIMChunks(path.c_str()), 1,
        "^" +
            literal("ASSERTION FAILURE (In <unknown> in  "
                    "lib/tarsio/readqim.cpp at ") +
            tarsio::test::kDigitsRegex +
            literal(std::string("): ") + c.message + "\n       Call chain: \n") + "$");
  }
  std::string missing = dir.file("missing.qim");
  EXPECT_PRINTS_AND_EXITS(ReadQIMChunks(missing.c_str()), 1,
                          "^" + literal("Couldn't open " + missing + "\n") + "$");
  std::string unreachable = dir.file("no/such/dir/out.qim");
  // The null list is not reached: the output file is opened first, and that failure ends the
  // process.
  EXPECT_PRINTS_AND_EXITS(WriteQIMChunks(unreachable.c_str(), nullptr), 1,
                          "^" + literal("Couldn't open " + unreachable + "\n") + "$");
  // Out of memory: the OrExit forms end quietly, a node that cannot be had ends with its message.
  EXPECT_PRINTS_AND_EXITS(
      {
        tarsio::platform::set_allocation_limit(512);
        NewChunkOrExit(tag("RGBA"), 2000);
      },
      1, "^$");
  // The limit is set inside the statement so that it applies to the process that is to end, and
  // the checks after it run without one.
  EXPECT_PRINTS_AND_EXITS(
      {
        tarsio::platform::set_allocation_limit(8);
        NewQIMFileOrExit();
      },
      1, "^$");
  // NewChunk has two outcomes when memory runs out: with 2000 data bytes under a limit of 512 it
  // returns null, but when even its node does not fit it ends the process, although it is not an
  // OrExit form.
  EXPECT_PRINTS_AND_EXITS(
      {
        tarsio::platform::set_allocation_limit(8);
        NewChunk(tag("RGBA"), 0);
      },
      1, "^" + literal("Out of memory: couldn't allocate node chunk\n") + "$");
}

}  // namespace
