// The number notation (ParseInt32, ParseInt16) and the macro language's argument conversions on
// the input text up to its first NUL, with the properties every text must keep.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "harness.hpp"
#include "tarsio/macrofunc.h"
#include "tarsio/numparse.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The value of an optionally signed run of decimal digits that makes up the whole rest of the
// text, clamped to 32 bits; false when the text is not of that form.
bool whole_decimal(const char* p, int32_t* value) {
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!is_digit(*p)) return false;
  int64_t magnitude = 0;
  for (; is_digit(*p); ++p)
    magnitude = magnitude > (int64_t{1} << 40) ? magnitude : magnitude * 10 + (*p - '0');
  if (*p != '\0') return false;
  int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT32_MAX) signed_value = INT32_MAX;
  if (signed_value < INT32_MIN) signed_value = INT32_MIN;
  *value = static_cast<int32_t>(signed_value);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  run_input([&] {
    const char* start = text.c_str();
    while (is_space(*start))
      ++start;

    const int32_t wide = ParseInt32(text.c_str());
    const int16_t narrow = ParseInt16(text.c_str());
    if (*start == '!') {
      require(narrow == 0, "ParseInt16 has no fixed-point form");
    } else {
      require(narrow == static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(wide))),
              "ParseInt16 keeps the low 16 bits of ParseInt32");
    }
    int32_t expected = 0;
    if (whole_decimal(start, &expected)) {
      require(wide == expected, "a decimal text saturates at the ends of the 32-bit range");
    }

    require(MacroArgToInt(text.c_str()) == wide, "MacroArgToInt reads as ParseInt32");
    require(!std::isnan(MacroArgToFloat(text.c_str())), "no text reads as an undefined value");
    const char* p = start;
    while (is_digit(*p))
      ++p;
    const bool float_text = p != start && p[0] == '.' && is_digit(p[1]);
    require(IsFloatText(text.c_str()) == (float_text ? 1 : 0),
            "IsFloatText: digits, a point and a digit");
    if (size > 0) {
      const int ch = data[0];
      require(
          IsNumberStart(ch) ==
              ((is_digit(static_cast<char>(ch)) || ch == '!' || ch == '$' || ch == '-') ? 1 : 0),
          "IsNumberStart knows the characters that begin a number");
    }
  });
  return 0;
}
