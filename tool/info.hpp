// The facts forms of the command line: `brisel --info [--json] FILE...` tells of each file what its
// header says (format, size, alpha, the format's own facts), and `brisel --check [--json] FILE...`
// reads each file whole, row by row, and says whether it is good or damaged, and why. A file that
// cannot be read is reported and the run goes on; the exit code is 1 when any file failed.
#ifndef BRISEL_INFO_HPP
#define BRISEL_INFO_HPP

#include "tarsio/argparse.h"

namespace brisel {

// Whether a parse with kListTemplate is one of these forms (--info or --check given).
bool AsksForFacts(const ArgValue* values);

// Runs the form the parse asks for; prints through TK_printf (the JSON text and the lines go to
// standard output) and returns the exit code.
int RunFacts(const ArgValue* values);

}  // namespace brisel

#endif  // BRISEL_INFO_HPP
