// Number notation of the settings queries and the macro language.
#include "tarsio/numparse.h"

#include <cstdint>

#include "tarsio/detail/classic_chars.hpp"

namespace {

using tarsio::detail::hex_digit_value;
using tarsio::detail::is_digit;
using tarsio::detail::is_space;

const char* skip_space(const char* p) {
  while (is_space(*p))
    ++p;
  return p;
}

// The decimal reading that the notation inherits from atoi: white space, an optional sign,
// digits up to the first other character. atoi leaves overflow undefined; here the value
// saturates at the ends of the 32-bit range, so hostile settings cannot cause anything worse
// than a clamped number.
int32_t decimal_value(const char* p) {
  p = skip_space(p);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  constexpr int64_t kBeyondRange = int64_t{1} << 31;  // magnitude of INT32_MIN
  int64_t magnitude = 0;
  for (; is_digit(*p); ++p) {
    if (magnitude <= kBeyondRange) magnitude = magnitude * 10 + (*p - '0');
  }
  if (negative) return static_cast<int32_t>(magnitude >= kBeyondRange ? -kBeyondRange : -magnitude);
  return static_cast<int32_t>(magnitude >= kBeyondRange ? kBeyondRange - 1 : magnitude);
}

// Hexadecimal digits from `p` up to the first other character, wrapping modulo 2^32. There is
// no sign: a '-' where the digits should begin ends the number at once.
uint32_t hex_value(const char* p) {
  uint32_t value = 0;
  for (int digit; (digit = hex_digit_value(*p)) >= 0; ++p)
    value = value * 16u + static_cast<uint32_t>(digit);
  return value;
}

// 16.16 fixed point after the '!'. The integer part is read like a decimal (so it may carry its
// own white space and sign, as the atoi reading always allowed); the fraction keeps at most four
// decimals, scaled from units of 1/10000 to units of 1/65536 with truncation.
int32_t fixed_point_value(const char* p) {
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  uint32_t integer = static_cast<uint32_t>(decimal_value(p));
  while (is_digit(*p))
    ++p;
  uint32_t fraction = 0;
  if (*p == '.') {
    ++p;
    uint32_t scale = 1000;
    for (int taken = 0; taken < 4 && is_digit(*p); ++taken, ++p, scale /= 10) {
      fraction += static_cast<uint32_t>(*p - '0') * scale;
    }
  }
  uint32_t result = (integer << 16) + (fraction << 16) / 10000u;
  if (negative) result = 0u - result;
  return static_cast<int32_t>(result);
}

enum class Notation { kDecimal, kHex, kFixedPoint };

// Picks the notation of the number at `start` (white space already skipped) and, for the
// hexadecimal forms, where its digits begin.
Notation choose_notation(const char* start, bool allow_fixed_point, const char** digits) {
  if (start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) {
    *digits = start + 2;
    return Notation::kHex;
  }
  if (start[0] == '$') {
    *digits = start + 1;
    return Notation::kHex;
  }
  if (allow_fixed_point && start[0] == '!') return Notation::kFixedPoint;
  // A run of hexadecimal digits (a leading '-' included) followed by 'h' is hexadecimal; the
  // '-' then ends the digits at once, so "-1Fh" reads as 0.
  const char* end = start;
  if (*end == '-') ++end;
  while (hex_digit_value(*end) >= 0)
    ++end;
  if (*end == 'h' || *end == 'H') {
    *digits = start;
    return Notation::kHex;
  }
  return Notation::kDecimal;
}

}  // namespace

extern "C" {

int32_t ParseInt32(const char* text) {
  if (text == nullptr) return 0;
  const char* start = skip_space(text);
  const char* digits = start;
  switch (choose_notation(start, true, &digits)) {
    case Notation::kHex:
      return static_cast<int32_t>(hex_value(digits));
    case Notation::kFixedPoint:
      return fixed_point_value(start + 1);
    case Notation::kDecimal:
      break;
  }
  return decimal_value(start);
}

int16_t ParseInt16(const char* text) {
  if (text == nullptr) return 0;
  const char* start = skip_space(text);
  const char* digits = start;
  // Both readings keep the low 16 bits: the hexadecimal value wraps modulo 65536 as it grows,
  // which leaves the same bits as wrapping once at the end.
  uint32_t value = choose_notation(start, false, &digits) == Notation::kHex
                       ? hex_value(digits)
                       : static_cast<uint32_t>(decimal_value(start));
  return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
}

int IsNumberStart(int ch) {
  return (ch >= '0' && ch <= '9') || ch == '!' || ch == '$' || ch == '-' ? 1 : 0;
}

}  // extern "C"
