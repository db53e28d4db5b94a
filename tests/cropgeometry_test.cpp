/*
 * Checks how crop geometry and gravity texts are parsed and placed in a picture of a given size,
 * by result and by error message. Two of the tests go through resolved(), which chains the two
 * parsers and the placement and turns the outcome into one string, so that a rectangle and a
 * refusal are compared in the same way. The other two call the functions directly, to look at the
 * parsed record or to pass values no text can produce. Refusals are reported in the globals
 * gErrorCode and gErrorText, so the order of ClearError and the calls matters.
 */
#include "tarsio/cropgeometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "tarsio/error.h"
#include "test_support.hpp"

namespace {

using tarsio::test::ErrorStateTest;

class CropGeometryTest : public ErrorStateTest {};

// What the functions make of a geometry in a picture: "x y w h", or the message of the refusal.
std::string resolved(const std::string& geometry, const std::string& gravity, int32_t width,
                     int32_t height) {
  // Messages add up in gErrorText until it is cleared, so what an earlier case left behind would
  // become part of the string returned here.
  ClearError();
  CropGeometry g{};
  int32_t gravity_value = -1;
  if (ParseCropGeometry(geometry.c_str(), &g) == 0) return gErrorText;
  if (ParseCropGravity(gravity.c_str(), &gravity_value) == 0) return gErrorText;
  // No rectangle inside a picture has these values, so the check on x shows whether a refused
  // placement wrote to its output.
  CropRect rect{-1, -1, -1, -1};
  if (ResolveCropGeometry(&g, gravity_value, width, height, &rect) == 0) {
    EXPECT_EQ(rect.x, -1) << "a refused geometry leaves the rectangle as it was";
    return gErrorText;
  }
  // The returned string holds only the rectangle, so the caller could not see an error code left
  // behind by a success.
  EXPECT_EQ(gErrorCode, 0);
  return std::to_string(rect.x) + " " + std::to_string(rect.y) + " " + std::to_string(rect.w) +
         " " + std::to_string(rect.h);
}

// Every case ImageMagick's `convert -crop GEOMETRY +repage` was run on (make_cases.sh).
TEST_F(CropGeometryTest, CutsWhatImageMagickCuts) {
  std::ifstream in(tarsio::test::data_path("geometry/cases.txt"));
  // Stop here if the table is missing: the loop would read no cases, and only the counts at the
  // end would fail.
  ASSERT_TRUE(in) << "tests/data/geometry/cases.txt";
  std::string line;
  int cases = 0, outside = 0, failures = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int32_t width = 0, height = 0;
    std::string gravity, geometry, x, y, w, h;
    // A line holds width, height, gravity and geometry, then either the word "outside" or x, y, w
    // and h. The fifth field is therefore read as text first. For example, "100 70 center
    // 10x10+0+0 45 30 10 10" expects "45 30 10 10".
    fields >> width >> height >> gravity >> geometry >> x;
    std::string want;
    if (x == "outside") {
      // The message quotes the geometry as it was written, so the text from the table can be put
      // in unchanged.
      want = "The crop " + geometry + " lies outside the " + std::to_string(width) + " x " +
             std::to_string(height) + " picture";
      ++outside;
    } else {
      fields >> y >> w >> h;
      want = x + " " + y + " " + w + " " + h;
    }
    ++cases;
    const std::string got = resolved(geometry, gravity, width, height);
    // The increment runs only on a mismatch, so every mismatch is counted while only the first 20
    // are printed.
    if (got != want && ++failures <= 20) {
      ADD_FAILURE() << width << " x " << height << " " << gravity << " " << geometry << ": got '"
                    << got << "', ImageMagick: '" << want << "'";
    }
  }
  EXPECT_EQ(failures, 0) << "of " << cases;
  // The table covers both outcomes in quantity (5436 cases, 1466 outside when it was made).
  EXPECT_GT(cases, 5000);
  // With these lower bounds a table that was cut short cannot pass merely because none of its few
  // cases failed.
  EXPECT_GT(outside, 1000);
}

// The arguments of one resolved() call and the string it must return. The picture size matters for
// refusals too, since messages of the placement name it.
struct Case {
  const char* geometry;
  const char* gravity;
  int32_t width, height;
  const char* result;  // "x y w h", or the message
};

// What the table cannot hold: numbers at the ends of their ranges, percents of large pictures,
// halves, and the one place where a crop deliberately differs from ImageMagick.
const Case kResolveCases[] = {
    // Percents round halves up: 50% of 5 is 2.5, 0.5% of 100 is 0.5; 1.5% of 100 is 1.5.
    {"50%x50%", "northwest", 5, 3, "0 0 3 2"},
    {"0.5%x1.5%", "northwest", 100, 100, "0 0 1 2"},
    {"0.000001%x100%", "northwest", 2147483647, 1, "0 0 21 1"},                      // 21.47483647
    {"99.999999%x0.000025%", "northwest", 2147483647, 2000000, "0 0 2147483626 1"},  // 0.5 up
    // The largest sizes and offsets, in 64 bits: nothing wraps.
    {"2147483647x2147483647+2147483647+2147483647", "northwest", 100, 70,
     "The crop 2147483647x2147483647+2147483647+2147483647 lies outside the 100 x 70 picture"},
    {"2147483647x2147483647-2147483647-2147483647", "northwest", 100, 70,
     "The crop 2147483647x2147483647-2147483647-2147483647 lies outside the 100 x 70 picture"},
    {"2147483647x2147483647-2147483646-2147483646", "northwest", 100, 70, "0 0 1 1"},
    {"2147483647x2147483647+0+0", "southeast", 100, 70, "0 0 100 70"},
    {"2147483647x2147483647-2147483647-2147483647", "southeast", 100, 70,
     "The crop 2147483647x2147483647-2147483647-2147483647 lies outside the 100 x 70 picture"},
    {"2147483647x2147483647+0+0", "center", 2147483647, 2147483647, "0 0 2147483647 2147483647"},
    {"100000%x100000%-2147483647+0", "center", 2147483647, 3, "0 0 2147483647 3"},
    {"1x1+2147483646+0", "northwest", 2147483647, 1, "2147483646 0 1 1"},
    {"1x1+2147483646+0", "east", 2147483647, 1, "0 0 1 1"},
    // 0 and 0% are the whole extent; a percent that is not 0 but comes to 0 pixels is refused
    // (ImageMagick would take the whole picture).
    {"0x0+3+2", "northwest", 10, 10, "3 2 7 8"},
    {"0%x50%", "northwest", 10, 10, "0 0 10 5"},
    {"0.4%x50%", "northwest", 100, 70,
     "The crop 0.4%x50% comes to 0 pixels in the 100 x 70 picture"},
    {"50%x0.000001%", "center", 100, 70,
     "The crop 50%x0.000001% comes to 0 pixels in the 100 x 70 picture"},
    // Gravity names in any case.
    {"2x2+1+1", "SouthEast", 10, 10, "7 7 2 2"},
    {"2x2+1+1", "CENTER", 10, 10, "5 5 2 2"},
    {"2x2", "middle", 10, 10,
     "Unknown gravity 'middle' (northwest, north, northeast, west, center, east, southwest, south "
     "or southeast)"},
    {"2x2", "", 10, 10,
     "Unknown gravity '' (northwest, north, northeast, west, center, east, southwest, south or "
     "southeast)"},
};

// Some rows worked out: 2x2+1+1 in 10 x 10 counts inward from the far corner with southeast, 10 -
// 2 - 1 = 7, but is added to the centred place with center, (10 - 2) / 2 + 1 = 5. A width of
// 2147483647 at offset -2147483646 reaches one column into the picture, hence "0 0 1 1".
TEST_F(CropGeometryTest, ResolvesAtTheEndsOfTheRanges) {
  for (const Case& c : kResolveCases) {
    SCOPED_TRACE(std::string(c.geometry) + " " + c.gravity);
    EXPECT_EQ(resolved(c.geometry, c.gravity, c.width, c.height), c.result);
  }
}

// The default values let a refused row end after its reason. An accepted row lists the fields that
// the record must hold.
struct ParseCase {
  const char* text;
  const char* reason;  // after "Bad crop geometry '<text>': "; null: accepted
  // 1 if both sizes are percents, 0 if they are pixels.
  int32_t percent = 0;
  // Percent sizes are in millionths of a percent: 33.3% is 33300000. The largest, 100000%, is
  // 100000000000, which needs 64 bits.
  int64_t width = 0, height = 0, x = 0, y = 0;
};

// Several rows sit on either side of a limit: 2147483647 passes and 2147483648 does not, 100000%
// passes and 100000.000001% does not. The limit is on the digits without their sign, so
// -2147483648 is refused although 32 bits could hold it. The last row has the value 1x1 and is
// refused for its length alone.
const ParseCase kParseCases[] = {
    {"64x48+10+5", nullptr, 0, 64, 48, 10, 5},
    {"64X48-10-5", nullptr, 0, 64, 48, -10, -5},
    {"64x48", nullptr, 0, 64, 48, 0, 0},
    {"064x048+007-000", nullptr, 0, 64, 48, 7, 0},
    {"33.3%x100%+0-2", nullptr, 1, 33300000, 100000000, 0, -2},
    {"0.000001%x100000%", nullptr, 1, 1, 100000000000, 0, 0},
    {"2147483647x0-2147483647+2147483647", nullptr, 0, 2147483647, 0, -2147483647, 2147483647},
    {"", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"x48", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"+10+5", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {" 64x48", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x48 ", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x48+1+2+3", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x48++1+2", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x48+-1+2", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x48!", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x48^", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x48@", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"-64x48", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64.5x48", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x48+1.5+2", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"50.%x50%", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {".5%x50%", "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5"},
    {"64x48+10", "write both offsets (+X+Y) or none"},
    {"64x48+10*5", "write both offsets (+X+Y) or none"},
    {"50%x48", "write the percent sign after both numbers (50%x25%)"},
    {"50x48%", "write the percent sign after both numbers (50%x25%)"},
    {"2147483648x1", "a number is larger than 2147483647"},
    {"1x99999999999999999999999", "a number is larger than 2147483647"},
    {"1x1+2147483648+0", "a number is larger than 2147483647"},
    {"1x1+0-2147483648", "a number is larger than 2147483647"},
    {"100001%x1%", "a percent is larger than 100000%"},
    {"100000.000001%x1%", "a percent is larger than 100000%"},
    {"1.0000001%x1%", "a percent has more than 6 decimals"},
    {"0000000000000000000000000000000000000000000000000000000000000000001x1",
     "longer than 63 characters"},
};

TEST_F(CropGeometryTest, ParsesTheGrammarAndRefusesTheRest) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    ClearError();
    CropGeometry g{};
    // A size cannot carry a sign in the grammar, so this value can only remain if the parser did
    // not write the width.
    g.width = -7;
    const int result = ParseCropGeometry(c.text, &g);
    if (c.reason == nullptr) {
      // After an unexpected refusal the fields below would mean nothing, so the test ends here
      // instead of going on to the next row.
      ASSERT_EQ(result, 1) << gErrorText;
      EXPECT_EQ(g.percent, c.percent);
      EXPECT_EQ(g.width, c.width);
      EXPECT_EQ(g.height, c.height);
      EXPECT_EQ(g.x, c.x);
      EXPECT_EQ(g.y, c.y);
      // The record keeps its source text, from which later messages can quote the geometry.
      EXPECT_STREQ(g.text, c.text);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
      // The message shows at most 63 characters of the text and adds three dots only if something
      // was left out.
      const std::string shown =
          std::string(c.text).substr(0, 63) + (std::string(c.text).size() > 63 ? "..." : "");
      EXPECT_EQ(gErrorText, "Bad crop geometry '" + shown + "': " + c.reason);
      EXPECT_EQ(g.width, -7) << "a refused text leaves the record as it was";
    }
  }
}

// resolved() cannot reach these cases, because its record and its gravity value come from the
// parsers.
TEST_F(CropGeometryTest, RefusesArgumentsOutOfRange) {
  CropGeometry g{};
  ASSERT_EQ(ParseCropGeometry("2x2", &g), 1);
  CropRect rect{};
  EXPECT_EQ(ResolveCropGeometry(&g, TK_GRAVITY_CENTER, 0, 5, &rect), 0);
  EXPECT_STREQ(gErrorText, "The crop 2x2 cannot be placed in a 0 x 5 picture");
  EXPECT_EQ(ResolveCropGeometry(&g, 9, 5, 5, &rect), 0);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  // A record filled in by hand with values the grammar cannot give.
  g.x = int64_t{1} << 40;
  // The refusals above left their text in gErrorText, and the comparison below needs the new
  // message alone.
  ClearError();
  // The offset is now 1099511627776, far above the 2147483647 that the parser accepts, so the
  // placement has to check the record itself. The message still says 2x2, as the text in the
  // record was not changed.
  EXPECT_EQ(ResolveCropGeometry(&g, TK_GRAVITY_NORTHWEST, 5, 5, &rect), 0);
  EXPECT_STREQ(gErrorText, "The crop 2x2 cannot be placed in a 5 x 5 picture");
  EXPECT_EQ(ParseCropGeometry(nullptr, &g), 0);
  int32_t gravity = 99;
  EXPECT_EQ(ParseCropGravity(nullptr, &gravity), 0);
  // A refused gravity leaves the output as it was.
  EXPECT_EQ(gravity, 99);
}

}  // namespace
