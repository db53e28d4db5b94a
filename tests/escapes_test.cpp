/*
 * Checks control_escape_value over the whole byte range: six letters give their control character,
 * and each other byte gives -1.
 */
#include "tarsio/detail/escapes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarsio::detail::control_escape_value;

// The letters stand for what the compiler reads them as.
TEST(ControlEscapeTest, LettersStandForTheCompilersEscapes) {
  EXPECT_EQ(control_escape_value('b'), '\b');
  EXPECT_EQ(control_escape_value('f'), '\f');
  EXPECT_EQ(control_escape_value('n'), '\n');
  EXPECT_EQ(control_escape_value('r'), '\r');
  EXPECT_EQ(control_escape_value('t'), '\t');
  EXPECT_EQ(control_escape_value('v'), '\v');
}

TEST(ControlEscapeTest, EveryOtherCharacterIsNone) {
  const std::string letters = "bfnrtv";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // A search for a single char does not match the string's terminator, so byte 0 is tested too.
    if (letters.find(c) != std::string::npos) continue;
    EXPECT_EQ(control_escape_value(c), -1) << byte;
  }
}

}  // namespace
