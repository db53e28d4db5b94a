// One crop: read the picture's header, check the rectangle, then let the rows
// flow from the picture through the crop into the output, a row at a time, in the order the
// output takes them. Only the rows kept are decoded; the others are passed over, but checked all
// the same, so the run reports exactly what loading the whole picture would report, in the same
// order, whatever the picture's size: each record (the rows, the output) keeps its own failure,
// and a failure met after the header is reported only once the rest of the picture has been
// checked, the picture's own failure first.
//
// Besides its messages (on standard output, or on standard error when the picture itself goes to
// standard output), the run says on standard error what the system said of a file it could not
// open, read or write ("brisel: out.tga: No space left on device").
#include "crop.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "command_line.hpp"
#include "progress.hpp"
#include "tarsio/checkglu.h"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"
#include "tarsio/imagerows.h"

namespace {

using brisel::ReadCoordinate;

constexpr const char kOutOfRange[] = "ERROR: -%c %lld is out of range (%lld..%lld) for image %s.\n";
constexpr const char kCannotLoad[] = "ERROR: unable to load picture %s\n";
// When not even one row of the picture fits in memory.
constexpr const char kNoRowMemory[] = "Out of memory loading '%s'\n";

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
using RowsPtr = std::unique_ptr<ImageRows, RowsClose>;
using OutputPtr = std::unique_ptr<ImageOutput, OutputAbandon>;

// What the system said of a file, if anything.
void print_reason(const char* reason) {
  if (reason[0] != '\0') std::fprintf(stderr, "brisel: %s\n", reason);
}

// The picture could not be loaded: that message, and the reader's reason when it gave one.
int load_failed(const char* in_name, int32_t code, const char* text) {
  TK_printf(kCannotLoad, in_name);
  if (code != 0) TK_printf("%s\n", text);
  return 1;
}
int rows_failed(ImageRows* rows, const char* in_name) {
  return load_failed(in_name, ImageRowsErrorCode(rows), ImageRowsErrorText(rows));
}

// The output failed, as saving the picture whole would have reported it.
int output_failed(ImageOutput* output) {
  TK_printf("%s\n", ImageOutputErrorText(output));
  print_reason(ImageOutputSystemReason(output));
  return 1;
}

// Something after the header failed. A picture that fails to load further on is reported
// instead, as loading it whole would have reported that before anything else was tried.
template <typename Report>
int later_failure(ImageRows* rows, const char* in_name, Report&& report) {
  if (FinishImageRows(rows) == 0) return rows_failed(rows, in_name);
  return report();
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
  PictureName parsed;
  ParsePictureName(name, &parsed);
  return parsed.standard != 0 && parsed.writable != 0;
}

}  // namespace

namespace brisel {

CropJob CropJobOf(const ArgValue* values, const Options& options) {
  CropJob job;
  job.in_name = values[kInFile].text;
  job.out_name = values[kOutFile].text;
  job.x = values[kX].text;
  job.y = values[kY].text;
  job.w = values[kW].text;
  job.h = values[kH].text;
  job.options = options;
  return job;
}

std::vector<std::string> PlannedOutputs(const CropJob& job) {
  return {job.out_name};
}

int RunCrop(const CropJob& job) {
  const char* in_name = job.in_name;
  const char* out_name = job.out_name;
  MessagesToStandardError redirect(writes_standard_output(out_name));

  RowsPtr rows(OpenImageRows(in_name));
  if (!rows) {
    print_reason(ImageSystemReason());
    return load_failed(in_name, gErrorCode, gErrorText);
  }

  // The range arithmetic is done in 64 bits, so that no value of X or Y can overflow it.
  const int64_t width = ImageRowsWidth(rows.get());
  const int64_t height = ImageRowsHeight(rows.get());
  auto number = [&](const char* text, int64_t otherwise) -> int64_t {
    return text != nullptr ? ReadCoordinate(text) : otherwise;
  };
  const int64_t x = number(job.x, 0);
  const int64_t y = number(job.y, 0);
  const int64_t w = number(job.w, width - x);
  const int64_t h = number(job.h, height - y);
  if (auto range = check_range(width, height, x, y, w, h)) {
    return later_failure(rows.get(), in_name, [&] {
      TK_printf(kOutOfRange, range->letter, static_cast<long long>(range->value),
                static_cast<long long>(range->low), static_cast<long long>(range->high), in_name);
      return 1;
    });
  }

  // The output is opened once the rectangle is known good; the rows come in the order it takes
  // them, and only its columns are decoded where the format can.
  OutputPtr output(OpenImageOutput(out_name));
  if (!output) return later_failure(rows.get(), in_name, [] { return 1; });
  if (SetImageRowsOrder(rows.get(), ImageOutputTakes(output.get())) == 0) {
    print_reason(ImageRowsSystemReason(rows.get()));
    return rows_failed(rows.get(), in_name);
  }
  ImageOutputOptions options;
  DefaultImageOutputOptions(&options);
  options.alpha = ImageRowsAlpha(rows.get());
  if (StartImageOutput(output.get(), static_cast<int32_t>(w), static_cast<int32_t>(h), &options) ==
      0) {
    // A size the output cannot hold is refused at once, before the picture is read.
    if (ImageOutputStatus(output.get()) == IMAGE_OUTPUT_SIZE) return output_failed(output.get());
    return later_failure(rows.get(), in_name, [&] { return output_failed(output.get()); });
  }
  SetImageRowsColumns(rows.get(), static_cast<int32_t>(x), static_cast<int32_t>(w));

  // One row of the picture at a time; the rectangle's part of it goes out. The row comes from the
  // library's allocator, which may be limited as a whole picture's memory may be.
  void* block = nullptr;
  // Counted in 64 bits: on a 32-bit system the row of a wide picture is more than memory can hold.
  if (static_cast<uint64_t>(width) * 4 <= SIZE_MAX) TK_Alloc(&block, static_cast<size_t>(width) * 4, 0);
  std::unique_ptr<uint8_t, Free> row(static_cast<uint8_t*>(block));
  if (!row) {
    output.reset();
    if (FinishImageRows(rows.get()) == 0) return rows_failed(rows.get(), in_name);
    TK_printf(kCannotLoad, in_name);
    TK_printf(kNoRowMemory, in_name);
    return 1;
  }
  Progress progress(job.options);
  progress.begin(height, "rows", 1.0);
  for (int32_t r = NextImageRow(rows.get()); r >= 0; r = NextImageRow(rows.get())) {
    progress.advance();
    bool kept = r >= y && r < y + h;
    if (ReadImageRow(rows.get(), kept ? row.get() : nullptr) == 0) break;
    if (kept && WriteImageRow(output.get(), static_cast<int32_t>(r - y),
                              row.get() + static_cast<size_t>(x) * 4) == 0) {
      return later_failure(rows.get(), in_name, [&] { return output_failed(output.get()); });
    }
  }
  progress.end();
  if (FinishImageRows(rows.get()) == 0) {
    output.reset();
    print_reason(ImageRowsSystemReason(rows.get()));
    return rows_failed(rows.get(), in_name);
  }
  if (CompleteImageOutput(output.get()) == 0) return output_failed(output.get());
  if (gErrorCode != 0) {
    TK_printf("%s\n", gErrorText);
    return 1;
  }
  return 0;
}

}  // namespace brisel
