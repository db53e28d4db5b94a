// The crop tool's command line.
#include "command_line.hpp"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tarsio/ensure.h"

namespace brisel {

namespace {

// Holds the two templates a command line is parsed with and turns the resulting values into
// numbers and checked options. Both templates expand the same macro, so an entry's position is its
// Slot index, and the readers below can index a parse of either one; the macro's order and the
// enum must change together. RunBrisel tries the list template first and uses TakesFileList to
// tell those forms from a classic crop. ReadOptions then checks the "--" options strictly, while
// ReadCoordinate reads the four letters leniently.
constexpr uint32_t kFileFlags = ARG_REQUIRED | ARG_POSITIONAL;
// Despite the name, a parse leaves these values as text: ReadCoordinate converts X, Y, W and H
// later, and read_number converts the list forms' j.
constexpr uint32_t kNumberFlags = ARG_LETTER | ARG_KEYWORD;
constexpr uint32_t kValue = ARG_KEYWORD;
// A switch is read back through the value's number, not its text, so testing its text for null
// would not tell whether it was given.
constexpr uint32_t kSwitch = ARG_SWITCH;

// A slot that nothing fills: an empty name never matches.
constexpr ArgTemplate kNothing = {kValue, "", ""};

// The defaults named in these four texts are applied in JobRectangle, once the picture's size is
// known: with -X100 alone, a picture 320 wide gets W = 220.
constexpr const char kHelpX[] =
    "\t-X<x coord>  X start coordinate of sub image in infile to translate (Default = 0).\n";
constexpr const char kHelpY[] =
    "\t-Y<y coord>  Y start coordinate of sub image in infile to translate (Default = 0).\n";
constexpr const char kHelpW[] =
    "\t-W<width>    Width of sub image in infile to translate (Default = infile image width - X "
    "start coordinate).\n";
constexpr const char kHelpH[] =
    "\t-H<height>   Height of sub image in infile to translate (Default = infile image height - "
    "Y start coordinate).\n";

// Refuses an option's value.
bool refused(const char* option, const char* takes, const char* value) {
  // The result is always false, so that read_number can print the message and fail in one return.
  TK_printf("ERROR: %s takes %s, not '%s'.\n", option, takes, value);
  return false;
}

// A whole number from `low` to `high`, or nothing.
std::optional<int32_t> whole_number(const char* text, int32_t low, int32_t high) {
  // strtol would give 0 for an empty text and leave end at its terminator, so "--level=" would
  // otherwise pass as level 0.
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would refuse a good number.
  errno = 0;
  long value = std::strtol(text, &end, 10);
  // Text left over after the digits refuses the whole value: "90x" stops at 'x' and "abc" at 'a'.
  // The range is tested on the long, before the cast could narrow it.
  if (*end != '\0' || errno != 0 || value < low || value > high) return std::nullopt;
  return static_cast<int32_t>(value);
}

bool read_number(const char* option, const char* text, int32_t low, int32_t high, const char* takes,
                 int32_t* out) {
  // An option that was not given succeeds and leaves *out alone, which is how the defaults in
  // Options survive.
  if (text == nullptr) return true;
  auto value = whole_number(text, low, high);
  if (!value) return refused(option, takes, text);
  *out = *value;
  return true;
}

}  // namespace

// The letters and the options, in the same slots in both templates; `jobs_letter` is the slot of
// -j, a letter of the list forms only. The options' help is --help's (kOptionsHelp): the usage a
// failed parse prints stays the six lines it has always been.
// clang-format off
#define BRISEL_LETTERS_AND_OPTIONS(jobs_letter) \
    {kNumberFlags, "X", kHelpX},                \
    {kNumberFlags, "Y", kHelpY},                \
    {kNumberFlags, "W", kHelpW},                \
    {kNumberFlags, "H", kHelpH},                \
    {kValue, "--crop", ""},                     \
    {kValue, "--gravity", ""},                  \
    {kValue, "--grid", ""},                     \
    {kValue, "--rects", ""},                    \
    {kValue, "--to", ""},                       \
    {kValue, "--batch", ""},                    \
    {kValue, "--jobs", ""},                     \
    jobs_letter,                                \
    {kSwitch, "--info", ""},                    \
    {kSwitch, "--json", ""},                    \
    {kSwitch, "--check", ""},                   \
    {kValue, "--quality", ""},                  \
    {kValue, "--level", ""},                    \
    {kValue, "--depth", ""},                    \
    {kValue, "--compress", ""},                 \
    {kSwitch, "--lossless", ""},                \
    {kSwitch, "--no-verify", ""},               \
    {kSwitch, "--progress", ""},                \
    {kSwitch, "--quiet", ""}
// clang-format on

const ArgTemplate kTemplate[] = {
    {kFileFlags, "INFILE", "\tINFILE  = Binary File to read\n"},
    {kFileFlags, "OUTFILE", "\tOUTFILE = Binary File to write\n"},
    BRISEL_LETTERS_AND_OPTIONS(kNothing),
    {0, nullptr, nullptr},
};

// FILE is not required, since --batch names its inputs elsewhere. kNothing fills the OUTFILE slot;
// without it X and everything after would move down by one. The parentheses round the j entry keep
// its commas from splitting the macro's argument.
const ArgTemplate kListTemplate[] = {
    {ARG_POSITIONAL | ARG_MULTI, "FILE", ""},
    kNothing,
    BRISEL_LETTERS_AND_OPTIONS((ArgTemplate{kNumberFlags, "j", ""})),
    {0, nullptr, nullptr},
};

#undef BRISEL_LETTERS_AND_OPTIONS

// Printed through "%s", so the percent signs of W%xH% stand single here. The defaults quoted, such
// as quality 90, repeat the initial values in Options and must be kept in step with them.
const char kOptionsHelp[] =
    "\nMore rectangles:\n"
    "\t--crop WxH+X+Y  the rectangle as geometry (also WxH, W%xH%, with --gravity);\n"
    "\t--gravity G     where --crop's offsets are measured from: northwest (default), north,\n"
    "\t                northeast, west, center, east, southwest, south, southeast;\n"
    "\t--grid WxH      the rectangle cut into tiles of W x H (smaller at the right and bottom);\n"
    "\t--rects FILE    every rectangle FILE lists: lines \"x y w h [name]\", or a sprite-sheet\n"
    "\t                atlas in JSON (hash or array layout; rotated and trimmed frames);\n"
    "\t                with --grid and --rects OUTFILE is a name template, its fields {n}\n"
    "\t                {n:04} {row} {col} {x} {y} {w} {h} {name} {stem} {dir}, {{ and }} braces.\n"
    "\nMany pictures:\n"
    "\t--to TEMPLATE   crop every INFILE that follows into the names TEMPLATE gives;\n"
    "\t--batch FILE    run the brisel command lines FILE lists, one a line (- reads them from\n"
    "\t                standard input);\n"
    "\t--jobs N, -j N  jobs at once (default: every core the process may use).\n"
    "\nPicture facts:\n"
    "\t--info FILE...  format, size, alpha and kind of each file, from its header;\n"
    "\t--check FILE... read each file whole and say which are damaged, and why;\n"
    "\t--json          --info's and --check's report as JSON.\n"
    "\nOutput choices:\n"
    "\t--quality N     JPEG quality, 1 to 100 (default 90);\n"
    "\t--level N       PNG deflate level, 0 (stored) to 9 (smallest); default: the writer's\n"
    "\t                own, about as small as level 6 and far faster;\n"
    "\t                a grey picture is written as grey PNG, one of a small palette as a\n"
    "\t                palette PNG, whatever the level;\n"
    "\t--depth 24      TGA of 24 bits: a picture's alpha, if it has any, is left out\n"
    "\t                (--depth 32, the default, keeps it);\n"
    "\t--compress rle  run-length TGA (no packet runs on from one row into the next);\n"
    "\t                --compress none is the default;\n"
    "\t--lossless      JPEG to JPEG without decoding (the rectangle's origin moves to the\n"
    "\t                grid of the file's 8 or 16 pixel blocks);\n"
    "\t--no-verify     stop reading once the last row wanted is written (the rest of the file\n"
    "\t                is not checked);\n"
    "\t--progress      a progress line on standard error even when it is no terminal;\n"
    "\t--quiet         no progress line.\n";

// The text must not be null; JobRectangle substitutes its default before calling. "12abc" gives 12
// and "abc" gives 0.
int32_t ReadCoordinate(const char* text) {
  // The cast matters: isspace is undefined for a negative char, which a byte above 127 may be.
  while (std::isspace(static_cast<unsigned char>(*text)))
    ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    // Capping after every digit keeps the next multiplication far inside 64 bits, however long the
    // number is. The cap is 2147483648, one above INT32_MAX, so that a negative number can still
    // reach INT32_MIN.
    if (value > INT64_C(0x80000000)) value = INT64_C(0x80000000);  // stays clamped
  }
  if (negative) value = -value;
  // Only a positive number can still be too large here: "99999999999" ends as 2147483647, and with
  // a minus sign as -2147483648.
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

bool TakesFileList(const ArgValue* values) {
  return values[kTo].text != nullptr || values[kBatch].text != nullptr ||
         values[kInfo].number != 0 || values[kCheck].number != 0;
}

std::optional<Options> ReadOptions(const ArgValue* values) {
  Options options;
  // The strings are borrowed from the parse, not copied, so the Options must not be used after the
  // parse's values are freed.
  options.crop = values[kCrop].text;
  options.gravity = values[kGravity].text;
  options.grid = values[kGrid].text;
  options.rects = values[kRects].text;
  options.to = values[kTo].text;
  options.batch = values[kBatch].text;
  options.info = values[kInfo].number != 0;
  options.json = values[kJson].number != 0;
  options.check = values[kCheck].number != 0;
  options.lossless = values[kLossless].number != 0;
  options.no_verify = values[kNoVerify].number != 0;
  options.progress = values[kProgress].number != 0;
  options.quiet = values[kQuiet].number != 0;
  // --jobs wins when both spellings are given, and a bad -j value is also reported under the name
  // --jobs.
  const char* jobs = values[kJobs].text != nullptr ? values[kJobs].text : values[kJobsLetter].text;
  // The chain stops at the first refusal, so only one message is printed even when several numbers
  // are bad.
  if (!read_number("--jobs", jobs, 1, 1024, "a number of jobs from 1 to 1024", &options.jobs) ||
      !read_number("--quality", values[kQuality].text, 1, 100, "a number from 1 to 100",
                   &options.quality) ||
      !read_number("--level", values[kLevel].text, 0, 9, "a number from 0 to 9", &options.level) ||
      !read_number("--depth", values[kDepth].text, 24, 32, "24 or 32", &options.depth)) {
    return std::nullopt;
  }
  // The range check above lets 25 to 31 through, so "--depth 28" is refused here. 0 means the
  // option was not given.
  if (options.depth != 0 && options.depth != 24 && options.depth != 32) {
    refused("--depth", "24 or 32", values[kDepth].text);
    return std::nullopt;
  }
  // The comparison is exact, so "RLE" is refused; "none" is accepted and leaves run_length false.
  if (const char* compress = values[kCompress].text) {
    if (std::strcmp(compress, "rle") == 0) {
      options.run_length = true;
    } else if (std::strcmp(compress, "none") != 0) {
      refused("--compress", "rle or none", compress);
      return std::nullopt;
    }
  }
  // Only conflicts among the "--" options read here are settled at this point; RunCrop checks
  // --crop against the letters, and --lossless against --grid and --rects.
  if (options.grid != nullptr && options.rects != nullptr) {
    TK_printf("ERROR: --grid and --rects cannot be given together.\n");
    return std::nullopt;
  }
  if (options.progress && options.quiet) {
    TK_printf("ERROR: --progress and --quiet cannot be given together.\n");
    return std::nullopt;
  }
  return options;
}

}  // namespace brisel
