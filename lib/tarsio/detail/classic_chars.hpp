// Character classes and case folding of the classic ("C") locale. They are spelled out rather than
// taken from <cctype>, so that neither the process locale nor a negative `char` can change what
// counts as white space, a digit or a letter: bytes above 127 belong to no class and fold to
// themselves.
#ifndef TARSIO_DETAIL_CLASSIC_CHARS_HPP
#define TARSIO_DETAIL_CLASSIC_CHARS_HPP

#include <cstddef>
#include <string_view>

namespace tarsio::detail {

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

constexpr bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}

constexpr bool is_alnum(char c) {
  return is_upper(c) || is_lower(c) || is_digit(c);
}

constexpr char to_lower(char c) {
  return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char to_upper(char c) {
  return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal when "A"-"Z" count as "a"-"z".
constexpr bool same_no_case(char a, char b) {
  return to_lower(a) == to_lower(b);
}

// The value of a hexadecimal digit (either case), -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of an octal digit, -1 for any other character (8 and 9 included).
constexpr int octal_digit_value(char c) {
  return c >= '0' && c <= '7' ? c - '0' : -1;
}

// Negative, 0 or positive as `a` sorts before, with or after `b` when "A"-"Z" count as "a"-"z"
// and bytes compare as unsigned values. Folding to lower case puts '_' and the other characters
// between 'Z' and 'a' before the letters.
inline int compare_no_case(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const auto ca = static_cast<unsigned char>(to_lower(a[i]));
    const auto cb = static_cast<unsigned char>(to_lower(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_CLASSIC_CHARS_HPP
