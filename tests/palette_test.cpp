// 8-bit images by extension (LoadImage8, SaveImage8) and palette files (LoadPalette, FreePalette).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "support/picture_files.hpp"
#include "tarsio/error.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

namespace {

using tarsio::test::Bytes;
using tarsio::test::concat;
using tarsio::test::counting_bytes;
using tarsio::test::data_path;
using tarsio::test::Image8Ptr;
using tarsio::test::literal;
using tarsio::test::qim_chunk;
using tarsio::test::read_file;
using tarsio::test::TempDir;
using tarsio::test::write_file;

// Put in front of the chunks in some cases below. Other cases start straight with a chunk, and
// LoadPalette is expected to read both forms.
const Bytes kQimHeader = tarsio::test::qim_header(1, 1);

// A palette table as LoadPalette hands it out: `entries` entries of red, green, blue, alpha,
// the rest zero.
Bytes table(const Bytes& rgba) {
  Bytes out = rgba;
  // The table is 1024 bytes, 256 entries of 4, whatever the count is. Two entries fill 8 bytes and
  // the other 1016 become zero.
  out.resize(1024, 0);
  return out;
}

// Red, green, blue entries with alpha 255 from consecutive triples.
Bytes opaque(const Bytes& rgb, size_t entries) {
  // The caller must pass at least 3 * entries bytes, as nothing here checks it. Surplus bytes are
  // ignored: 7 bytes with 2 entries use bytes 0 to 5 and leave the seventh.
  Bytes out;
  for (size_t i = 0; i < entries; ++i)
    out.insert(out.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255});
  return out;
}

// Red, green, blue, alpha entries from consecutive 5-byte entries (the fifth byte is not used).
Bytes with_alpha(const Bytes& entries, size_t count) {
  Bytes out;
  // `count` may be smaller than the number of entries given. The "many.qim" case passes 300
  // entries and takes the first 256, the most a table holds.
  for (size_t i = 0; i < count; ++i)
    out.insert(out.end(), entries.begin() + 5 * i, entries.begin() + 5 * i + 4);
  return out;
}

// The palette of tests/data/qim/pcn2.qim, written from the format description by
// tests/data/qim/make_fixtures.py: entry k (0 to 5) is red 40 k, green 255 - 30 k, blue 17 k,
// alpha 40 k + 5.
Bytes committed_pcn2_entries() {
  Bytes out;
  // The last entry, k = 5, is 200, 105, 85, 205, so every value fits a byte without wrapping.
  for (int k = 0; k < 6; ++k) {
    out.insert(out.end(), {static_cast<uint8_t>(40 * k), static_cast<uint8_t>(255 - 30 * k),
                           static_cast<uint8_t>(17 * k), static_cast<uint8_t>(40 * k + 5)});
  }
  return out;
}

// Each test gets a fresh fixture object and so a directory of its own, which is why a "missing"
// file name needs no cleaning up first.
class PaletteTest : public tarsio::test::ErrorStateTest {
 protected:
  TempDir dir_;
};

// --- 8-bit images by extension -------------------------------------------------------------------

TEST_F(PaletteTest, PcxIsChosenWhateverTheCaseOfTheExtension) {
  // One picture is written under three spellings, so only the case of the extension differs
  // between the rounds.
  Bytes file = read_file(data_path("pcx/colors255.pcx"));
  for (const char* name : {"PICTURE.PCX", "picture.pcx", "Mixed.pCx"}) {
    SCOPED_TRACE(name);
    std::string path = dir_.file(name);
    write_file(path, file);
    Image8Ptr image(LoadImage8(path.c_str()));
    ASSERT_NE(image, nullptr) << gErrorText;
    EXPECT_EQ(image->width, 17);
    EXPECT_EQ(image->height, 15);
    // The last 768 bytes of the file are its 256 colour triples, and the image must hold them in
    // the same order and unscaled.
    EXPECT_EQ(Bytes(image->palette, image->palette + 768), Bytes(file.end() - 768, file.end()));
  }
}

TEST_F(PaletteTest, Image8LoadFailuresSetCode6AndAppendTheirMessage) {
  // These are the bytes of a readable PCX picture. Stored under other extensions they must still
  // be refused, which shows that the name decides and not the content. "short.pcx" does reach the
  // PCX reader, so its message is the reader's own and has no path in it.
  Bytes pcx = read_file(data_path("pcx/colors255.pcx"));
  // "%s" in a message stands for the path.
  const std::vector<tarsio::test::LoadRefusal> kFiles = {
      {"missing.pcx", false, {}, "Trouble reading file '%s'"},
      {"empty.pcx", true, {}, "Trouble reading file '%s'"},
      // No 8-bit reader exists for these two: they are refused, not handed back empty.
      {"picture.psd", true, pcx, "Unsupported file type '%s'"},
      {"picture.TGA", true, pcx, "Unsupported file type '%s'"},
      {"picture.qim", true, pcx, "Unsupported file type '%s'"},
      {"picture.bmp", true, pcx, "Unsupported file type '%s'"},
      {"noextension", true, pcx, "Unsupported file type '%s'"},
      {"short.pcx", true, {10, 5, 1, 8}, "ReadPCX:Couldn't read header info"},
  };
  tarsio::test::expect_loads_refused(LoadImage8, dir_, kFiles);
}

TEST_F(PaletteTest, SaveImage8WritesPcxOnlyAndReadsBack) {
  // 0xC0 and 0xFF have both top bits set, which PCX data can store only as a run. The odd width of
  // 3 makes the writer pad each line to 4 bytes, and the padding must be gone after reading back.
  Bytes pixels = {0, 0xC0, 0xFF, 7, 8, 9};
  Image8 image{};
  image.width = 3;
  image.height = 2;
  // Entry values fall as the index rises, so a palette replaced by a plain counting one would
  // show.
  for (int i = 0; i < 768; ++i)
    image.palette[i] = static_cast<uint8_t>(255 - i % 256);
  // `image` only borrows the vector's storage and must not be freed. `loaded` owns what LoadImage8
  // gave it.
  image.pixels = pixels.data();
  std::string path = dir_.file("OUT.PCX");
  ASSERT_EQ(SaveImage8(path.c_str(), &image), 1);
  Image8Ptr loaded(LoadImage8(path.c_str()));
  ASSERT_NE(loaded, nullptr) << gErrorText;
  EXPECT_EQ(loaded->width, 3);
  EXPECT_EQ(loaded->height, 2);
  EXPECT_EQ(Bytes(loaded->pixels, loaded->pixels + 6), pixels);
  EXPECT_EQ(Bytes(loaded->palette, loaded->palette + 768),
            Bytes(image.palette, image.palette + 768));

  for (const char* name : {"out.tga", "out.qim", "out"}) {
    SCOPED_TRACE(name);
    // Messages are added to the text already there, so without this the second name would be
    // compared with two messages joined.
    ClearError();
    std::string refused = dir_.file(name);
    EXPECT_EQ(SaveImage8(refused.c_str(), &image), 0);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_EQ(std::string(gErrorText), "Unsupported 8 bit save format '" + refused + "'");
    // The format has to be checked before the file is opened, or a refused save would leave an
    // empty file behind.
    EXPECT_FALSE(std::filesystem::exists(refused));
  }
}

// --- palette files -------------------------------------------------------------------------------

TEST_F(PaletteTest, LoadsPalettesOfEveryKind) {
  Bytes pcx = read_file(data_path("pcx/colors255.pcx"));
  Bytes pcx_palette(pcx.end() - 768, pcx.end());
  // 800 bytes hold 266 whole triples, but a table takes 256, so the bytes from 768 on must not
  // matter.
  Bytes long_raw = counting_bytes(800);
  // Two entries of 5 bytes, whose fifth bytes 99 and 98 must not turn up in the table.
  const Bytes pcn2 = {10, 20, 30, 40, 99, 50, 60, 70, 80, 98};
  // Two entries of 4 bytes. The fourth byte does not become alpha: 0x80 and 0x00 both have to give
  // 255.
  const Bytes pcon = {10, 20, 30, 0x80, 11, 21, 31, 0x00};
  Bytes many = counting_bytes(300 * 5);
  struct Case {
    const char* name;
    Bytes file;
    int count;
    Bytes palette;  // red, green, blue, alpha entries; the rest of the table is zero
  };
  // Only whole entries count: 7 raw bytes give 2, and 2 raw bytes give 0, which is still a success
  // with a zero table. In "followed.qim" the first entry is 1, 2, 3; the next chunk's tag gives X,
  // T, R and drops A; its length bytes 1, 0, 0, 0 give 1, 0, 0. The single 9 left over is too
  // short for a fourth entry.
  const Case kCases[] = {
      {"seven.raw", counting_bytes(7), 2, opaque(counting_bytes(7), 2)},
      {"long.act", long_raw, 256, opaque(long_raw, 256)},
      {"SHOUT.ACT", counting_bytes(6), 2, opaque(counting_bytes(6), 2)},
      {"two.raw", counting_bytes(2), 0, {}},
      {"picture.pcx", pcx, 256, opaque(pcx_palette, 256)},
      {"alpha.qim",
       concat({kQimHeader, qim_chunk("RGBA", {1, 2, 3, 4}), qim_chunk("PCN2", pcn2)}),
       2,
       {10, 20, 30, 40, 50, 60, 70, 80}},
      {"flags.qim",
       concat({kQimHeader, qim_chunk("PCON", pcon)}),
       2,
       {10, 20, 30, 255, 11, 21, 31, 255}},
      // The chunk's length is not consulted: the entries run on into what follows it.
      {"followed.qim",
       concat({qim_chunk("PCON", {1, 2, 3, 4}), qim_chunk("XTRA", {9})}),
       3,
       {1, 2, 3, 255, 'X', 'T', 'R', 255, 1, 0, 0, 255}},
      {"many.qim", qim_chunk("PCN2", many), 256, with_alpha(many, 256)},
      {"entry cut by the end.qim", qim_chunk("PCN2", {1, 2, 3, 4, 5, 6, 7}), 1, {1, 2, 3, 4}},
      {"committed.qim", read_file(data_path("qim/pcn2.qim")), 6, committed_pcn2_entries()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearError();
    std::string path = dir_.file(c.name);
    write_file(path, c.file);
    // No load gives a count of -7, so a count that was not written shows up.
    int count = -7;
    uint8_t* palette = LoadPalette(path.c_str(), &count);
    // Must stop the test here, because FreePalette on null ends the program.
    ASSERT_NE(palette, nullptr) << gErrorText;
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(Bytes(palette, palette + 1024), table(c.palette));
    FreePalette(palette);
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

TEST_F(PaletteTest, QimWithoutPaletteGivesAZeroTableAndCount0) {
  struct Case {
    const char* name;
    Bytes file;
  };
  // A chunk starts with 8 bytes, a tag and a length. Taken as signed, 0xFFFFFFF8 is -8, which
  // would lead from the end of that start back to its beginning and repeat for good. Read as
  // unsigned it passes the end of the file, so the PCON chunk behind it stays unfound and the
  // count is 0.
  const Case kCases[] = {
      {"pixels only", concat({kQimHeader, qim_chunk("RGBA", {1, 2, 3, 4})})},
      {"header cut short", concat({kQimHeader, Bytes{'P', 'C', 'O', 'N', 4}})},
      // Lengths of 2 GB or more skip forward to the end; they never move the search backwards.
      {"length 0xFFFFFFF8",
       concat({kQimHeader, qim_chunk("XTRA", {}, 0xFFFFFFF8), qim_chunk("PCON", {1, 2, 3, 0})})},
      {"length 0x80000000",
       concat({qim_chunk("XTRA", {}, 0x80000000), qim_chunk("PCON", {1, 2, 3, 0})})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.file("nopalette.qim");
    write_file(path, c.file);
    int count = -7;
    uint8_t* palette = LoadPalette(path.c_str(), &count);
    ASSERT_NE(palette, nullptr) << gErrorText;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Bytes(palette, palette + 1024), Bytes(1024, 0));
    FreePalette(palette);
  }
  // The count is optional.
  std::string path = dir_.file("nocount.raw");
  write_file(path, counting_bytes(3));
  uint8_t* palette = LoadPalette(path.c_str(), nullptr);
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(Bytes(palette, palette + 4), opaque(counting_bytes(3), 1));
  FreePalette(palette);
}

TEST_F(PaletteTest, PaletteLoadFailuresLeaveTheCountAlone) {
  Bytes damaged_pcx = read_file(data_path("pcx/colors255.pcx"));
  // The byte before the 768 palette bytes marks the palette and has to be 12.
  damaged_pcx[damaged_pcx.size() - 769] = 11;
  struct Case {
    const char* name;
    bool exists;
    Bytes content;
    const char* message;  // %s stands for the path
  };
  const Case kCases[] = {
      {"missing.raw", false, {}, "Trouble reading palette file '%s'"},
      {"empty.act", true, {}, "Trouble reading palette file '%s'"},
      // No palette is read from TGA files: refused rather than handed back all zero.
      {"picture.tga", true, counting_bytes(30), "Unsupported palette file type '%s'"},
      {"picture.psd", true, counting_bytes(30), "Unsupported palette file type '%s'"},
      {"palette.pal", true, counting_bytes(30), "Unsupported palette file type '%s'"},
      {"noextension", true, counting_bytes(30), "Unsupported palette file type '%s'"},
      {"damaged.pcx", true, damaged_pcx, "Read256ColorPCX:Error reading palette"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearError();
    // The failing load must keep this text and add its own after it, while the code must end as
    // TK_ERR_FAIL.
    SetErrorMessage(1, "earlier; ");
    std::string path = dir_.file(c.name);
    // For "missing.raw" nothing is written, so the load meets a path that does not exist.
    if (c.exists) write_file(path, c.content);
    int count = -7;
    EXPECT_EQ(LoadPalette(path.c_str(), &count), nullptr);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    std::string message = c.message;
    // The 2 is the length of "%s". A message without it, such as the one for "damaged.pcx", is
    // compared as it stands.
    if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, path);
    EXPECT_EQ(std::string(gErrorText), "earlier; " + message);
  }
}

TEST(PaletteDeathTest, FreeingANullPaletteFailsTheAssertion) {
  // The pattern is anchored at both ends, so any further output fails the test. literal() wraps
  // the message because its brackets and dots would otherwise act as regular expression signs.
  EXPECT_PRINTS_AND_EXITS(FreePalette(nullptr), 1,
                          "^" +
                              literal("ASSERTION FAILURE (In <unknown> in  "
                                      "lib/tarsio/readgfx.cpp at 528): pu8Palette is NULL.\n"
                                      "       Call chain: \n") +
                              "$");
}

}  // namespace
