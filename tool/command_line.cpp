// The crop tool's command line.
#include "command_line.hpp"

#include <cctype>
#include <cstdint>

namespace brisel {

namespace {

constexpr uint32_t kFileFlags = ARG_REQUIRED | ARG_POSITIONAL;
constexpr uint32_t kNumberFlags = ARG_LETTER | ARG_KEYWORD;

}  // namespace

const ArgTemplate kTemplate[] = {
    {kFileFlags, "INFILE", "\tINFILE  = Binary File to read\n"},
    {kFileFlags, "OUTFILE", "\tOUTFILE = Binary File to write\n"},
    {kNumberFlags, "X",
     "\t-X<x coord>  X start coordinate of sub image in infile to translate (Default = 0).\n"},
    {kNumberFlags, "Y",
     "\t-Y<y coord>  Y start coordinate of sub image in infile to translate (Default = 0).\n"},
    {kNumberFlags, "W",
     "\t-W<width>    Width of sub image in infile to translate (Default = infile image width - X "
     "start coordinate).\n"},
    {kNumberFlags, "H",
     "\t-H<height>   Height of sub image in infile to translate (Default = infile image height - "
     "Y start coordinate).\n"},
    {0, nullptr, nullptr},
};

int32_t ReadCoordinate(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text)))
    ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT64_C(0x80000000)) value = INT64_C(0x80000000);  // stays clamped
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace brisel
