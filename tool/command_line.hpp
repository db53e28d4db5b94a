// The crop tool's command line: its template, the slots of the parse, its usage header and the
// reading of its numbers. The tool's run and the whole-picture run the tests hold it against
// (tests/tool/whole_picture.cpp) parse with this one template.
#ifndef BRISEL_COMMAND_LINE_HPP
#define BRISEL_COMMAND_LINE_HPP

#include <cstdint>

#include "tarsio/argparse.h"

namespace brisel {

// INFILE OUTFILE [-X<x>] [-Y<y>] [-W<w>] [-H<h>], in this order, ended by an entry of flags 0.
extern const ArgTemplate kTemplate[];

// The slot of each entry in the parse's values.
enum Slot { kInFile, kOutFile, kX, kY, kW, kH };

inline constexpr const char kUsageHeader[] = "Usage: Brisel INFILE OUTFILE\n";

// Reads a number the way atoi does (leading blanks, optional sign, digits up to the first other
// character, 0 without digits), but a value outside the 32-bit range is clamped instead of being
// undefined.
int32_t ReadCoordinate(const char* text);

}  // namespace brisel

#endif  // BRISEL_COMMAND_LINE_HPP
