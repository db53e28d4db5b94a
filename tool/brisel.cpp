// The crop tool's run: parse, read the picture's header, check the rectangle, then let the rows
// flow from the picture through the crop into the output, a row at a time, in the order the
// output takes them. Only the rows kept are decoded; the others are passed over, but checked all
// the same, so the run reports exactly what loading the whole picture would report, in the same
// order, whatever the picture's size.
//
// Besides its messages (on standard output, or on standard error when the picture itself goes to
// standard output), the run says on standard error what the system said of a file it could not
// open, read or write ("brisel: out.tga: No space left on device").
#include "brisel.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tarsio/argparse.h"
#include "tarsio/checkglu.h"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"
#include "tarsio/imagerows.h"

namespace {

constexpr uint32_t kFileFlags = ARG_REQUIRED | ARG_POSITIONAL;
constexpr uint32_t kNumberFlags = ARG_LETTER | ARG_KEYWORD;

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

enum Slot { kInFile, kOutFile, kX, kY, kW, kH };

constexpr const char kUsageHeader[] = "Usage: Brisel INFILE OUTFILE\n";
// What --help adds to the usage.
constexpr const char kHelpFormats[] =
    "\nFormats read: %s\nFormats written: %s\n"
    "A name chooses its format by its extension, or as FORMAT:NAME whatever its extension; "
    "\"-\" as NAME\nis the standard input or output.\n";
constexpr const char kHelpExamples[] =
    "\nExamples:\n"
    "\tbrisel photo.psd crop.png -X100 -Y50 -W640 -H480\n"
    "\tbrisel png:- tga:- <in.png >out.tga\n";
#ifndef BRISEL_VERSION
#define BRISEL_VERSION "unknown"
#endif
constexpr const char kOutOfRange[] = "ERROR: -%c %lld is out of range (%lld..%lld) for image %s.\n";
constexpr const char kCannotLoad[] = "ERROR: unable to load picture %s\n";
// When not even one row of the picture fits in memory.
constexpr const char kNoRowMemory[] = "Out of memory loading '%s'\n";

// Reads a number the way atoi does (leading blanks, optional sign, digits up to the first other
// character, 0 without digits), but a value outside the 32-bit range is clamped instead of being
// undefined.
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

// The first of X, Y, W, H (checked in that order) that does not fit the picture.
struct RangeFailure {
  char letter;
  int64_t value, low, high;
};

std::optional<RangeFailure> check_range(int64_t width, int64_t height, int64_t x, int64_t y,
                                        int64_t w, int64_t h) {
  if (x < 0 || x >= width) return RangeFailure{'X', x, 0, width - 1};
  if (y < 0 || y >= height) return RangeFailure{'Y', y, 0, height - 1};
  if (w < 1 || w > width - x) return RangeFailure{'W', w, 1, width - x};
  if (h < 1 || h > height - y) return RangeFailure{'H', h, 1, height - y};
  return std::nullopt;
}

struct RowsClose {
  void operator()(ImageRows* rows) const { CloseImageRows(rows); }
};
struct OutputAbandon {
  void operator()(ImageOutput* output) const { AbandonImageOutput(output); }
};
struct Free {
  void operator()(void* block) const { TK_Free(block); }
};

// The picture could not be loaded: that message, and the reader's reason when it gave one.
int load_failed(const char* in_name) {
  TK_printf(kCannotLoad, in_name);
  if (gErrorCode != 0) TK_printf("%s\n", gErrorText);
  return 1;
}

// Something after the header failed (`report` prints it). A picture that fails to load further
// on is reported instead, as loading it whole would have reported that before anything else was
// tried: the error state is set aside while the rest of the picture is checked.
template <typename Report>
int later_failure(ImageRows* rows, const char* in_name, Report&& report) {
  std::string reason = gErrorText;
  int32_t code = gErrorCode;
  ClearError();
  if (FinishImageRows(rows) == 0) return load_failed(in_name);
  gErrorCode = code;
  SetErrorMessage(1, "%s", reason.c_str());
  report();
  return 1;
}

void print_error_text() {
  TK_printf("%s\n", gErrorText);
}

// What the reader warned of while it read the picture well all the same.
void print_warnings(const ImageRows* rows) {
  for (int32_t i = 0; const char* warning = ImageRowsWarning(rows, i); ++i)
    std::fprintf(stderr, "brisel: warning: %s\n", warning);
}

// What the system said of the file step that failed last, if anything.
void print_system_reason() {
  const char* reason = ImageSystemReason();
  if (reason[0] != '\0') std::fprintf(stderr, "brisel: %s\n", reason);
}

// `brisel --help` and `brisel --version`, alone on the command line; -1 for any other command line.
int answer_question(int argc, char** argv) {
  if (argc != 2) return -1;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("brisel %s\n", BRISEL_VERSION);
    return 0;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(kUsageHeader, kTemplate);
    std::printf(kHelpFormats, ImageFormatsRead(), ImageFormatsWritten());
    std::printf("%s", kHelpExamples);
    return 0;
  }
  return -1;
}

// Messages go to standard error while the picture goes to standard output, for the length of a
// run (unless a caller has its own hook for them).
void print_to_standard_error(const char* text) {
  std::fputs(text, stderr);
}
class MessagesToStandardError {
 public:
  explicit MessagesToStandardError(bool wanted) : active_(wanted && gPrintHook == nullptr) {
    if (active_) quiet_ = gPrintQuiet, TK_SetPrintHook(print_to_standard_error, 1);
  }
  ~MessagesToStandardError() {
    if (active_) TK_SetPrintHook(nullptr, quiet_);
  }
  MessagesToStandardError(const MessagesToStandardError&) = delete;
  MessagesToStandardError& operator=(const MessagesToStandardError&) = delete;

 private:
  bool active_;
  int32_t quiet_ = 0;
};

// The output is the standard output: FORMAT:- for a format that writes.
bool writes_standard_output(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon != nullptr && colon - name >= 2 && std::strcmp(colon + 1, "-") == 0 &&
         ImageOutputOrder(name) != IMAGE_ROWS_ANY_ORDER;
}

}  // namespace

int RunBrisel(int argc, char** argv) {
  int answered = answer_question(argc, argv);
  if (answered >= 0) return answered;
  // The parse results are released on every way out, so leak checkers stay quiet.
  auto free_args = [](ArgValue* v) { FreeArgs(v, kTemplate); };
  std::unique_ptr<ArgValue, decltype(free_args)> parsed(ParseCommandLine(argc, argv, kTemplate),
                                                        free_args);
  const ArgValue* values = parsed.get();
  if (values == nullptr) {
    TK_printf("%s\n", gErrorText);
    PrintUsage(kUsageHeader, kTemplate);
    return 1;
  }
  const char* in_name = values[kInFile].text;
  const char* out_name = values[kOutFile].text;
  MessagesToStandardError redirect(writes_standard_output(out_name));

  // The rows come in the order the output takes them.
  std::unique_ptr<ImageRows, RowsClose> rows(
      OpenImageRowsInOrder(in_name, ImageOutputOrder(out_name)));
  if (!rows) {
    print_system_reason();
    return load_failed(in_name);
  }

  // The range arithmetic is done in 64 bits, so that no value of X or Y can overflow it.
  const int64_t width = ImageRowsWidth(rows.get());
  const int64_t height = ImageRowsHeight(rows.get());
  const int64_t x = values[kX].text != nullptr ? ReadCoordinate(values[kX].text) : 0;
  const int64_t y = values[kY].text != nullptr ? ReadCoordinate(values[kY].text) : 0;
  const int64_t w = values[kW].text != nullptr ? ReadCoordinate(values[kW].text) : width - x;
  const int64_t h = values[kH].text != nullptr ? ReadCoordinate(values[kH].text) : height - y;
  if (auto range = check_range(width, height, x, y, w, h)) {
    return later_failure(rows.get(), in_name, [&] {
      TK_printf(kOutOfRange, range->letter, static_cast<long long>(range->value),
                static_cast<long long>(range->low), static_cast<long long>(range->high), in_name);
    });
  }

  std::unique_ptr<ImageOutput, OutputAbandon> output(CreateImageOutputWithAlpha(
      out_name, static_cast<int32_t>(w), static_cast<int32_t>(h), ImageRowsAlpha(rows.get())));
  if (!output) {
    std::string reason = ImageSystemReason();
    return later_failure(rows.get(), in_name, [&] {
      print_error_text();
      if (!reason.empty()) std::fprintf(stderr, "brisel: %s\n", reason.c_str());
    });
  }

  if (ImageRowsAlpha(rows.get()) != 0 && ImageOutputDropsAlpha(output.get()) != 0) {
    std::fprintf(stderr, "brisel: note: the alpha channel is dropped in %s\n", out_name);
  }
  // Only the rectangle's columns are wanted of each row (a JPEG then decodes only those).
  SetImageRowsColumns(rows.get(), static_cast<int32_t>(x), static_cast<int32_t>(w));

  // One row of the picture at a time; the rectangle's part of it goes out. The row comes from the
  // library's allocator, which may be limited as a whole picture's memory may be.
  void* block = nullptr;
  // Counted in 64 bits: on a 32-bit system the row of a wide picture is more than memory can hold.
  if (static_cast<uint64_t>(width) * 4 <= SIZE_MAX) TK_Alloc(&block, static_cast<size_t>(width) * 4, 0);
  std::unique_ptr<uint8_t, Free> row(static_cast<uint8_t*>(block));
  if (!row) {
    output.reset();
    if (FinishImageRows(rows.get()) == 0) return load_failed(in_name);
    TK_printf(kCannotLoad, in_name);
    TK_printf(kNoRowMemory, in_name);
    return 1;
  }
  for (int32_t r = NextImageRow(rows.get()); r >= 0; r = NextImageRow(rows.get())) {
    bool kept = r >= y && r < y + h;
    if (ReadImageRow(rows.get(), kept ? row.get() : nullptr) == 0) break;
    if (kept && WriteImageRow(output.get(), static_cast<int32_t>(r - y),
                              row.get() + static_cast<size_t>(x) * 4) == 0) {
      output.reset();
      std::string reason = ImageSystemReason();
      return later_failure(rows.get(), in_name, [&] {
        print_error_text();
        if (!reason.empty()) std::fprintf(stderr, "brisel: %s\n", reason.c_str());
      });
    }
  }
  if (FinishImageRows(rows.get()) == 0) {
    output.reset();
    print_system_reason();
    return load_failed(in_name);
  }
  print_warnings(rows.get());
  if (FinishImageOutput(output.release()) == 0 || gErrorCode != 0) {
    print_error_text();
    print_system_reason();
    return 1;
  }
  return 0;
}
