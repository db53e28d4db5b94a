// The crop tool on a picture far larger than memory: 65535 x 65535 pixels, 16 GiB of rows that lie
// past what 32 bits can count. The tool reads the rows it crops and passes over the others, so a
// crop costs a few rows on every system, 32-bit ones included, and never the whole picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tarsio/error.h"
#include "tarsio/imagerows.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

namespace {

using tarsio::test::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kSide = 65535;

// The row `y` of the picture: the top and the bottom row are written, every other row is zero
// bytes, a hole in the file.
Bytes picture_row(int32_t y) {
  Bytes row(size_t{kSide} * 4);
  if (y != 0 && y != kSide - 1) return row;
  for (size_t i = 0; i < row.size(); ++i)
    row[i] = static_cast<uint8_t>(y == 0 ? i * 7 + 1 : i * 5 + 3);
  return row;
}

TEST(LargePicture, RectanglesAnywhereInItAreCropped) {
  TempDir dir;
  const std::string input = dir.file("huge.tga");
  ImageOutput* output = CreateImageOutput(input.c_str(), kSide, kSide);
  ASSERT_NE(output, nullptr) << gErrorText;
  for (int32_t y : {0, kSide - 1})
    WriteImageRow(output, y, picture_row(y).data());
  ASSERT_EQ(FinishImageOutput(output), 1) << gErrorText;

  struct Case {
    std::vector<std::string> switches;
    int32_t x, y, w, h;
  };
  const Case kCases[] = {
      {{"-X65530", "-W5", "-H1"}, 65530, 0, 5, 1},  // the top row: the last of the file
      {{"-Y65534", "-W3"}, 0, 65534, 3, 1},         // the bottom row: the first
      {{"-X100", "-W4", "-H2"}, 100, 0, 4, 2},      // a written row and a hole
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"huge.tga", "out.tga"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    std::string log = dir.file("brisel.log");
    EXPECT_EQ(tarsio::test::run_program(BRISEL_PATH, args, dir.path(), log), 0);
    EXPECT_EQ(tarsio::test::read_text_file(log), "");

    std::unique_ptr<Image32, decltype(&FreeImage32)> cropped(
        LoadImage32(dir.file("out.tga").c_str()), &FreeImage32);
    ASSERT_NE(cropped, nullptr) << gErrorText;
    ASSERT_EQ(cropped->width, c.w);
    ASSERT_EQ(cropped->height, c.h);
    for (int32_t y = 0; y < c.h; ++y) {
      Bytes row = picture_row(c.y + y);
      Bytes expected(row.begin() + c.x * 4, row.begin() + (c.x + c.w) * 4);
      const uint8_t* got = cropped->pixels + size_t{4} * c.w * y;
      EXPECT_EQ(Bytes(got, got + expected.size()), expected) << "row " << y;
    }
  }
}

}  // namespace
