// A whole sheet cut in one pass (--grid, --rects, --crop), run as a user runs the tool: the pieces
// against what independent programs made of the same sheets (ImageMagick's tiles, the sprites a
// packer was given, Pillow's crops: tests/data/sheet), and every refusal leaving nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "pictures.hpp"
#include "run_tool.hpp"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tarsio::test::Bytes;
using tarsio::test::Expected;
using tarsio::test::read_file;
using tarsio::test::read_pam;
using tarsio::test::TempDir;
using tarsio::test::write_file;
using tarsio::test::tool::brisel;
using tarsio::test::tool::Outcome;

std::string sheet_data(const std::string& name) {
  return tarsio::test::data_path("sheet/" + name);
}

// A fixture as the tool is given it: copied into the test's folder and named from there, as a
// user names the files of the folder they work in (and on Windows an absolute path of the build
// machine, which begins with '/', would be a letter switch).
std::string sheet_input(const TempDir& dir, const std::string& name) {
  fs::copy_file(sheet_data(name), dir.path() / name, fs::copy_options::overwrite_existing);
  return name;
}

// What the library's reader makes of a picture the tool wrote, as an independent decoder's PAM
// gives it; a raw RGB file holds no size, so it is compared with the size it must have. PNG, TGA
// and QIM keep every pixel; alpha is left out only where the picture has none.
std::string differs(const fs::path& written, const Expected& expected) {
  std::string extension = written.extension().string();
  if (extension == ".rgb") {
    Bytes want;
    for (size_t i = 0; i < expected.pixels.size(); i += 4)
      want.insert(want.end(), {expected.pixels[i + 2], expected.pixels[i + 1], expected.pixels[i]});
    return read_file(written.string()) == want ? "" : "raw bytes differ";
  }
  std::unique_ptr<Image32, decltype(&FreeImage32)> image(LoadImage32(written.string().c_str()),
                                                         &FreeImage32);
  if (!image) return "unreadable";
  if (image->width != expected.width || image->height != expected.height) {
    return "size " + std::to_string(image->width) + " x " + std::to_string(image->height);
  }
  return tarsio::test::pixel_difference(
      Bytes(image->pixels, image->pixels + expected.pixels.size()), expected.pixels, image->width);
}

// The files below `dir`, as paths relative to it, sorted.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> found;
  if (!fs::exists(dir)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), dir).generic_string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The written formats whose files keep every pixel (JPEG is lossy).
std::vector<std::string> exact_formats() {
  std::vector<std::string> formats;
  for (const std::string& format : tarsio::test::formats_written()) {
    if (format != "jpeg") formats.push_back(format);
  }
  return formats;
}

TEST(SheetTest, GridTilesAreImageMagicksWithSmallerEdgeTilesInEveryFormatWritten) {
  for (const std::string& format : exact_formats()) {
    SCOPED_TRACE(format);
    TempDir dir;
    Outcome run = brisel(dir.path(),
                         {sheet_input(dir, "grid.png"), "t/tile_{n}." + format, "--grid", "32x32"});
    ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
    EXPECT_EQ(files_below(dir.path() / "t").size(), 12u);
    for (int n = 0; n < 12; ++n) {
      std::string tile = "tile_" + std::to_string(n);
      EXPECT_EQ(differs(dir.path() / "t" / (tile + "." + format),
                        read_pam(sheet_data("grid/" + tile + ".png.pam"))),
                "")
          << tile;
    }
  }
}

TEST(SheetTest, GridFieldsNameEachTileAndCropSetsTheRectangleTiled) {
  TempDir dir;
  // The middle of the sheet, by geometry: 64 x 40 from (16, 10), cut in tiles of 32 x 32.
  Outcome run =
      brisel(dir.path(), {sheet_input(dir, "grid.png"), "{stem}_{row}_{col:02}_{x}x{y}.tga",
                          "--grid=32x32", "--crop", "64x40+16+10"});
  ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
  EXPECT_EQ(files_below(dir.path()),
            (std::vector<std::string>{"grid.png", "grid_0_00_16x10.tga", "grid_0_01_48x10.tga",
                                      "grid_1_00_16x42.tga", "grid_1_01_48x42.tga"}));
  std::unique_ptr<Image32, decltype(&FreeImage32)> corner(
      LoadImage32(dir.file("grid_1_01_48x42.tga").c_str()), &FreeImage32);
  ASSERT_NE(corner, nullptr);
  EXPECT_EQ(corner->width, 32);
  EXPECT_EQ(corner->height, 8);  // 40 rows: 32, then 8
  // Each tile's pixels are the sheet's at that place.
  Expected sheet = read_pam(sheet_data("grid.png.pam"));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 32; ++x) {
      size_t from = (static_cast<size_t>(42 + y) * 100 + static_cast<size_t>(48 + x)) * 4;
      size_t to = (static_cast<size_t>(y) * 32 + static_cast<size_t>(x)) * 4;
      ASSERT_TRUE(std::equal(corner->pixels + to, corner->pixels + to + 4,
                             sheet.pixels.begin() + static_cast<long>(from)))
          << x << "," << y;
    }
  }
}

TEST(SheetTest, AtlasesGiveBackTheSpritesThePackerWasGivenRotatedAndTrimmedOnes) {
  for (const char* layout : {"atlas_hash", "atlas_array"}) {
    for (const char* format : {"png", "tga"}) {
      SCOPED_TRACE(std::string(layout) + " -> " + format);
      TempDir dir;
      Outcome run = brisel(dir.path(), {sheet_input(dir, std::string(layout) + ".png"),
                                        std::string("out/{name}.") + format, "--rects",
                                        sheet_input(dir, std::string(layout) + ".json")});
      ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
      std::vector<std::string> sprites = files_below(dir.path() / "out");
      EXPECT_EQ(sprites.size(), 9u);
      for (const std::string& sprite : sprites) {
        std::string name = sprite.substr(0, sprite.rfind('.'));
        EXPECT_EQ(differs(dir.path() / "out" / sprite,
                          read_pam(sheet_data("sprites/" + name + ".png.pam"))),
                  "")
            << sprite;
      }
    }
  }
}

TEST(SheetTest, ListRectanglesMayOverlapAndBeOnePixelAndGoIntoFolders) {
  TempDir dir;
  // Lines without a name are named by their index.
  Outcome run = brisel(dir.path(), {sheet_input(dir, "list.png"), "l/{name}.png", "--rects",
                                    sheet_input(dir, "list.txt")});
  ASSERT_EQ(run.exit_code, 1);  // two lines have no name for {name}
  EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"list.png", "list.txt"}));
  // Pillow's crops are named rect_N for those.
  std::string text = tarsio::test::read_text_file(sheet_data("list.txt"));
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(sheet_data("list"))) {
    if (entry.path().extension() == ".png") {
      expected.push_back(fs::relative(entry.path(), sheet_data("list")).generic_string());
    }
  }
  std::sort(expected.begin(), expected.end());
  run = brisel(dir.path(), {sheet_input(dir, "list.png"), "n/{n}.png", "--rects",
                            sheet_input(dir, "list.txt")});
  ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
  std::vector<std::string> written = files_below(dir.path() / "n");
  ASSERT_EQ(written.size(), expected.size());
  // The list's rectangles in its order, and Pillow's crop of each, by name or index.
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream words(line);
    int x, y, w, h;
    words >> x >> y >> w >> h;
    std::string name;
    std::getline(words >> std::ws, name);
    names.push_back(name.empty() ? "rect_" + std::to_string(names.size()) : name);
  }
  for (size_t n = 0; n < names.size(); ++n) {
    EXPECT_EQ(differs(dir.path() / "n" / (std::to_string(n) + ".png"),
                      read_pam(sheet_data("list/" + names[n] + ".png.pam"))),
              "")
        << names[n];
  }
}

TEST(SheetTest, AThousandRectanglesInOnePass) {
  TempDir dir;
  Expected sheet = read_pam(sheet_data("list.png.pam"));
  std::mt19937 random(11);
  std::string list;
  struct Rect {
    int x, y, w, h;
  };
  std::vector<Rect> rects;
  for (int i = 0; i < 1000; ++i) {
    int w = 1 + static_cast<int>(random() % 40), h = 1 + static_cast<int>(random() % 30);
    int x = static_cast<int>(random() % static_cast<unsigned>(41 - w));
    int y = static_cast<int>(random() % static_cast<unsigned>(31 - h));
    rects.push_back({x, y, w, h});
    list += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
            std::to_string(h) + "\n";
  }
  write_file(dir.file("rects.txt"), Bytes(list.begin(), list.end()));
  Outcome run =
      brisel(dir.path(), {sheet_input(dir, "list.png"), "r/{n:04}.rgb", "--rects", "rects.txt"});
  ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
  ASSERT_EQ(files_below(dir.path() / "r").size(), 1000u);
  for (size_t i = 0; i < rects.size(); i += 37) {
    const Rect& r = rects[i];
    Expected piece{r.w, r.h, {}};
    for (int y = r.y; y < r.y + r.h; ++y) {
      auto row = sheet.pixels.begin() + (static_cast<long>(y) * 40 + r.x) * 4;
      piece.pixels.insert(piece.pixels.end(), row, row + r.w * 4);
    }
    char name[32];
    std::snprintf(name, sizeof name, "%04d.rgb", static_cast<int>(i));
    EXPECT_EQ(differs(dir.path() / "r" / name, piece), "") << name;
  }
}

TEST(SheetTest, ARowOfTilesLargerThanTheBudgetComesOutWhole) {
  // One row of tiles holds more than the 32 MiB the gathered tiles may take together (136 tiles
  // of 251 x 251 across 34000 pixels: 34 MB), so the reading waits for tiles to be written (and
  // writes some itself), and the strips it takes back are of other sizes than the next row's
  // tiles (49 rows high) want; on one core, on two and on four. Tiles 251 wide start at columns
  // of different values in the picture's pattern, so no tile can stand in for another.
  TempDir dir;
  constexpr int kWidth = 34000, kHeight = 300, kTile = 251, kColumns = 136;
  write_file(dir.file("wide.tga"), tarsio::test::tool::make_tga(kWidth, kHeight));
  for (const char* cores : {"1", "2", "4"}) {
    SCOPED_TRACE(testing::Message() << cores << " cores");
    tarsio::test::ScopedEnv env("TARSIO_CORES", cores);
    fs::remove_all(dir.path() / "t");
    Outcome run = brisel(dir.path(), {"wide.tga", "t/{row}_{col}.tga", "--grid", "251x251"});
    ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
    ASSERT_EQ(files_below(dir.path() / "t").size(), 2u * kColumns);
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < kColumns; ++col) {
        int x = col * kTile, y = row * kTile;
        std::string name = std::to_string(row) + "_" + std::to_string(col) + ".tga";
        EXPECT_TRUE(read_file((dir.path() / "t" / name).string()) ==
                    tarsio::test::tool::tga_bytes(tarsio::test::tool::opaque_pixel, x, y,
                                                  std::min(kTile, kWidth - x),
                                                  std::min(kTile, kHeight - y)))
            << name;
      }
    }
  }
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // after the input and output
  std::string list;               // rects.txt, when not empty
  std::string message;            // the start of what is printed
};

const Refusal kRefusals[] = {
    {"OutsideThePicture",
     {"--rects", "rects.txt"},
     "0 0 10 10 a\n95 0 10 10 b\n",
     "ERROR: line 2 of 'rects.txt' (10 x 10 at 95,0) does not lie inside the 100 x 70 picture"},
    {"SameName",
     {"--rects", "rects.txt"},
     "0 0 10 10 a\n5 5 10 10 a\n",
     "ERROR: Rectangles 0 and 1 (counting from 0) would both be written to 'o/a.png' (line 1 of "
     "'rects.txt' and line 2 of 'rects.txt')"},
    {"ParentFolder",
     {"--rects", "rects.txt"},
     "0 0 10 10 ../escape\n",
     "ERROR: The name '../escape' of line 1 of 'rects.txt' has a '..' part"},
    {"AbsoluteName", {"--rects", "rects.txt"}, "0 0 10 10 /tmp/x\n", "ERROR: "},
    {"ControlCharacter", {"--rects", "rects.txt"}, "0 0 10 10 a\x01z\n", "ERROR: "},
    {"UnknownField",
     {"--grid", "32x32"},
     "",
     "ERROR: Unknown field {nope} in the name template 'o/{nope}.png'"},
    {"BadGrid", {"--grid", "32"}, "", "ERROR: --grid takes the size of a tile"},
    {"RectsWithARectangle", {"--rects", "rects.txt", "-X3"}, "0 0 1 1 a\n", "ERROR: --rects names"},
    {"BadList", {"--rects", "rects.txt"}, "0 0 -1 1\n", "ERROR: "},
};

class SheetRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SheetRefusal, IsReportedAndLeavesNothing) {
  const Refusal& refusal = GetParam();
  TempDir dir;
  if (!refusal.list.empty()) {
    write_file(dir.file("rects.txt"), Bytes(refusal.list.begin(), refusal.list.end()));
  }
  // An old file of one of the names stays as it was.
  fs::create_directories(dir.path() / "o");
  write_file(dir.file("o/a.png"), Bytes{1, 2, 3});
  std::string output =
      std::string(refusal.name) == "UnknownField" ? "o/{nope}.png" : "o/{name}.png";
  if (std::string(refusal.name) == "BadGrid") output = "o/{n}.png";
  std::vector<std::string> args = {sheet_input(dir, "grid.png"), output};
  args.insert(args.end(), refusal.args.begin(), refusal.args.end());
  Outcome run = brisel(dir.path(), args);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output.substr(0, refusal.message.size()), refusal.message) << run.output;
  std::vector<std::string> left = files_below(dir.path());
  left.erase(std::remove(left.begin(), left.end(), "rects.txt"), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"grid.png", "o/a.png"}));
  EXPECT_EQ(read_file(dir.file("o/a.png")), (Bytes{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Sheet, SheetRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SheetTest, ADamagedPictureChangesNoFileAndLeavesNoTemporary) {
  TempDir dir;
  Bytes sheet = read_file(sheet_data("grid.png"));
  // Cut inside the image data: the first tiles could be written, the picture is damaged further on.
  write_file(dir.file("cut.png"),
             Bytes(sheet.begin(), sheet.begin() + static_cast<long>(sheet.size() * 3 / 4)));
  fs::create_directories(dir.path() / "t");
  write_file(dir.file("t/tile_0.png"), Bytes{9, 9});
  Outcome run = brisel(dir.path(), {"cut.png", "t/tile_{n}.png", "--grid", "32x32"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output.rfind("ERROR: unable to load picture cut.png\n", 0), 0u) << run.output;
  EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"cut.png", "t/tile_0.png"}));
  EXPECT_EQ(read_file(dir.file("t/tile_0.png")), (Bytes{9, 9}));
}

TEST(SheetTest, FoldersMadeForNamesGoAgainWhenTheCutFails) {
  TempDir dir;
  Bytes sheet = read_file(sheet_data("atlas_hash.png"));
  write_file(dir.file("cut.png"),
             Bytes(sheet.begin(), sheet.begin() + static_cast<long>(sheet.size() - 20)));
  Outcome run = brisel(
      dir.path(), {"cut.png", "new/{name}.png", "--rects", sheet_input(dir, "atlas_hash.json")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
}

TEST(SheetTest, AFullDiskChangesNoFile) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no file-size limit here";
  TempDir dir;
  fs::create_directories(dir.path() / "t");
  write_file(dir.file("t/tile_0.tga"), Bytes{7});
  // A tile of 32 x 32 is 4114 bytes as TGA, one of 4 x 32 530: a file-size limit of 2 KiB lets the
  // narrow tiles be written, not the others.
  Outcome run = tarsio::test::tool::run_in(
      dir.path(), "/bin/sh",
      {"-c", "ulimit -f 4 && exec \"$0\" \"$@\"", BRISEL_PATH, sheet_data("grid.png"),
       "t/tile_{n}.tga", "--grid", "32x32", "-W100", "-H64"});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"t/tile_0.tga"});
  EXPECT_EQ(read_file(dir.file("t/tile_0.tga")), Bytes{7});
}

}  // namespace
