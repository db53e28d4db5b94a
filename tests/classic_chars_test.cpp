#include "tarsio/detail/classic_chars.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace tarsio::detail;

// The modules used <cctype> (in the locale the process starts with, "C") before they shared these
// helpers: for every byte the helpers must give what <cctype> gives there.
class ClassicCharsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C"); }
};

TEST_F(ClassicCharsTest, ClassesAreThoseOfTheCLocaleForEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char c = static_cast<char>(byte);
    EXPECT_EQ(is_space(c), std::isspace(byte) != 0);
    EXPECT_EQ(is_digit(c), std::isdigit(byte) != 0);
    EXPECT_EQ(is_upper(c), std::isupper(byte) != 0);
    EXPECT_EQ(is_lower(c), std::islower(byte) != 0);
    EXPECT_EQ(is_alnum(c), std::isalnum(byte) != 0);
  }
}

TEST_F(ClassicCharsTest, CaseFoldingIsThatOfTheCLocaleForEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char c = static_cast<char>(byte);
    EXPECT_EQ(static_cast<unsigned char>(to_lower(c)), std::tolower(byte));
    EXPECT_EQ(static_cast<unsigned char>(to_upper(c)), std::toupper(byte));
  }
}

TEST_F(ClassicCharsTest, SameNoCasePairsOnlyTheTwoCasesOfALetter) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const bool expected = a == b || (std::isalpha(a) != 0 && std::tolower(a) == std::tolower(b));
      ASSERT_EQ(same_no_case(static_cast<char>(a), static_cast<char>(b)), expected)
          << a << " " << b;
    }
  }
}

// strtol in the C locale reads the same digits.
TEST_F(ClassicCharsTest, DigitValuesAreWhatStrtolReads) {
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char text[2] = {static_cast<char>(byte), '\0'};
    char* end = nullptr;
    long hex = std::strtol(text, &end, 16);
    EXPECT_EQ(hex_digit_value(text[0]), end == text + 1 ? static_cast<int>(hex) : -1);
    long octal = std::strtol(text, &end, 8);
    EXPECT_EQ(octal_digit_value(text[0]), end == text + 1 ? static_cast<int>(octal) : -1);
  }
  EXPECT_EQ(hex_digit_value('\0'), -1);
  EXPECT_EQ(octal_digit_value('\0'), -1);
}

// The order by which the lists sort without regard to case and the macro variables are kept.
TEST_F(ClassicCharsTest, CompareNoCaseFoldsToLowerCaseAndComparesUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case kCases[] = {
      {"", "", 0},
      {"abc", "ABC", 0},
      {"aBc", "AbC", 0},
      {"ab", "abc", -1},
      {"ABC", "ab", 1},
      {"_", "a", -1},  // '_' lies between 'Z' and 'a': folded to lower case it comes first
      {"_", "A", -1},
      {"Z", "_", 1},
      {"[", "a", -1},
      {"\xE9", "z", 1},      // bytes above 127 after the letters
      {"\xC9", "\xE9", -1},  // and never folded
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const int got = compare_no_case(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
    const int reversed = compare_no_case(c.b, c.a);
    EXPECT_EQ((reversed > 0) - (reversed < 0), -c.sign);
  }
}

}  // namespace
