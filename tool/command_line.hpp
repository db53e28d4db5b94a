// The crop tool's command line: its templates, the slots of a parse, its usage header, the reading
// of its numbers, and the options that begin with "--".
//
// A command line is one of these forms (the options beginning with "--" may stand anywhere, as
// "--opt VALUE" or "--opt=VALUE"; a command line without them parses exactly as it always has):
//
//   brisel INFILE OUTFILE [-X<x>] [-Y<y>] [-W<w>] [-H<h>] [--crop G] [--gravity G]
//          [--grid WxH | --rects FILE] [output options]
//   brisel --to TEMPLATE [rectangle options] [output options] INFILE...
//   brisel --batch FILE
//   brisel --info [--json] FILE...
//   brisel --check FILE...
//
// The classic template (INFILE OUTFILE and the four letters) is parsed first for the first form;
// the other forms take their files as a list (kListTemplate). Both templates hold every option,
// with the same slots from kGrid on, and print the same usage: the options' help is --help's.
#ifndef BRISEL_COMMAND_LINE_HPP
#define BRISEL_COMMAND_LINE_HPP

#include <cstdint>
#include <optional>
#include <string>

#include "tarsio/argparse.h"

namespace brisel {

// INFILE OUTFILE [-X<x>] [-Y<y>] [-W<w>] [-H<h>], then the options, ended by an entry of flags 0.
extern const ArgTemplate kTemplate[];
// FILE... (one list), then the same letters and options in the same slots.
extern const ArgTemplate kListTemplate[];

// The slot of each entry in the parse's values. In kListTemplate, kInFile holds the list of
// files (values[kInFile].texts) and kOutFile nothing.
enum Slot {
  kInFile,
  kOutFile,
  kX,
  kY,
  kW,
  kH,
  // Rectangles.
  kCrop,
  kGravity,
  kGrid,
  kRects,
  // Many pictures, and facts.
  kTo,
  kBatch,
  kJobs,
  kJobsLetter,
  kInfo,
  kJson,
  kCheck,
  // Output choices.
  kQuality,
  kLevel,
  kDepth,
  kCompress,
  kLossless,
  kNoVerify,
  // Progress.
  kProgress,
  kQuiet,
  kSlots
};

inline constexpr const char kUsageHeader[] = "Usage: Brisel INFILE OUTFILE\n";

// Reads a number the way atoi does (leading blanks, optional sign, digits up to the first other
// character, 0 without digits), but a value outside the 32-bit range is clamped instead of being
// undefined.
int32_t ReadCoordinate(const char* text);

// The options beginning with "--" of a parse, read and checked. A value that is not what the
// option takes is refused with a message naming the option ("--quality takes a number from 1 to
// 100, not 'x'"), printed through TK_printf, and the run ends with exit code 1.
struct Options {
  const char* crop = nullptr;     // --crop GEOMETRY
  const char* gravity = nullptr;  // --gravity G
  const char* grid = nullptr;     // --grid WxH
  const char* rects = nullptr;    // --rects FILE
  const char* to = nullptr;       // --to TEMPLATE
  const char* batch = nullptr;    // --batch FILE
  int32_t jobs = 0;               // --jobs N, -j N (0: every core the process may use)
  bool info = false;
  bool json = false;
  bool check = false;
  int32_t quality = 90;     // --quality N (1-100)
  int32_t level = -1;       // --level N (0-9; -1: the writer's own choice)
  int32_t depth = 0;        // --depth N (24 or 32; 0: the format's default)
  bool run_length = false;  // --compress rle
  bool lossless = false;
  bool no_verify = false;
  bool progress = false;  // --progress: the progress line even when standard error is no terminal
  bool quiet = false;     // --quiet: no progress line
};

// Reads the options of `values` (from either template). Nothing when one is refused (its message
// printed).
std::optional<Options> ReadOptions(const ArgValue* values);

// Whether the parse holds one of the options that make a command line take its files as a list
// (--to, --batch, --info, --check).
bool TakesFileList(const ArgValue* values);

// --help's text about the options, after the usage.
extern const char kOptionsHelp[];

}  // namespace brisel

#endif  // BRISEL_COMMAND_LINE_HPP
