#include "tarsio/numparse.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct ParseCase {
  const char* text;
  int32_t int32;  // ParseInt32
  int16_t int16;  // ParseInt16
};

const ParseCase kParseCases[] = {
    // Decimal, with the atoi reading of white space and sign.
    {"", 0, 0},
    {"   ", 0, 0},
    {"  42", 42, 42},
    {"\t\n\v\f\r 9", 9, 9},
    {"-5", -5, -5},
    {"+7", 7, 7},
    {"- 5", 0, 0},
    {"--1h", 0, 0},
    {"12abc", 12, 12},  // the run could be hexadecimal, but no 'h' follows it
    {"1e5", 1, 1},
    {"abc", 0, 0},
    {"70000", 70000, 4464},
    // Out of the 32-bit range: saturated, then cut to 16 bits by ParseInt16.
    {"2147483647", 2147483647, -1},
    {"2147483648", 2147483647, -1},
    {"99999999999999999999999", 2147483647, -1},
    {"-2147483648", INT32_MIN, 0},
    {"-2147483649", INT32_MIN, 0},
    {"-99999999999999999999999", INT32_MIN, 0},
    // Hexadecimal forms.
    {"0x1F", 31, 31},
    {"0X1f", 31, 31},
    {"$1f", 31, 31},
    {"1Fh", 31, 31},
    {"1fH", 31, 31},
    {"ffh", 255, 255},
    {"abch", 2748, 2748},
    {"  $10", 16, 16},
    {"0x", 0, 0},
    {"$", 0, 0},
    {"h", 0, 0},
    {"0x-1", 0, 0},
    {"-1Fh", 0, 0},  // the '-' belongs to the run but ends the digits
    {"0x1FFFF", 131071, -1},
    {"10000h", 65536, 0},
    {"0xFFFFFFFF", -1, -1},
    {"$100000000", 0, 0},
    {"0x12345678abc", 0x45678abc, -30020},  // 0x8abc as a signed 16-bit value
    // Fixed point: ParseInt32 only; ParseInt16 reads the '!' as a failed decimal.
    {"!1.5", 98304, 0},
    {"!.5", 32768, 0},
    {"!1.2345", 80904, 0},
    {"!1.123456", 65536 + 1234 * 65536 / 10000, 0},  // decimals beyond the fourth are ignored
    {"!-0.5", -32768, 0},
    {"!-2.25", -147456, 0},
    {"!0.0001", 6, 0},
    {"!3", 196608, 0},
    {"!2.5abc", 163840, 0},
    {"!-", 0, 0},
    {"! 1.5", 65536, 0},  // the integer part skips white space, the fraction is then not seen
    {"!-32768", INT32_MIN, 0},
    {"!40000", static_cast<int32_t>(40000u << 16), 0},  // the integer part wraps in 16.16
};

TEST(NumParseTest, ParsesEveryNotation) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt32(c.text), c.int32);
    EXPECT_EQ(ParseInt16(c.text), c.int16);
  }
}

TEST(NumParseTest, NullTextIsZero) {
  EXPECT_EQ(ParseInt32(nullptr), 0);
  EXPECT_EQ(ParseInt16(nullptr), 0);
}

TEST(NumParseTest, NumberStartCharacters) {
  struct Case {
    int ch;
    int expected;
  };
  const Case kCases[] = {
      {'0', 1}, {'7', 1}, {'9', 1}, {'!', 1}, {'$', 1}, {'-', 1},  {'+', 0},       {'x', 0},
      {' ', 0}, {'a', 0}, {'.', 0}, {-1, 0},  {0, 0},   {0xB7, 0}, {256 + '5', 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ch);
    EXPECT_EQ(IsNumberStart(c.ch), c.expected);
  }
}

}  // namespace
