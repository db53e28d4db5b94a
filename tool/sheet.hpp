// A whole sheet cut in one pass: --grid and --rects.
#ifndef BRISEL_SHEET_HPP
#define BRISEL_SHEET_HPP

#include "crop.hpp"

namespace brisel {

// Cuts the job's sheet into every tile or rectangle, writing each to the name OUTFILE's template
// gives it. Prints what the run has to say and returns the exit code.
int RunSheet(const CropJob& job);

}  // namespace brisel

#endif  // BRISEL_SHEET_HPP
