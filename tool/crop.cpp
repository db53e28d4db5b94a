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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "command_line.hpp"
#include "output_choices.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "sheet.hpp"
#include "tarsio/checkglu.h"
#include "tarsio/cropgeometry.h"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"
#include "tarsio/imagerows.h"
#include "tarsio/jpegcrop.h"

namespace {

using namespace brisel;

constexpr const char kOutOfRange[] = "ERROR: -%c %lld is out of range (%lld..%lld) for image %s.\n";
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

}  // namespace

namespace brisel {

std::optional<Rectangle> JobRectangle(const CropJob& job, ImageRows* rows, int* exit_code) {
  // The range arithmetic is done in 64 bits, so that no value of X or Y can overflow it.
  const int64_t width = ImageRowsWidth(rows);
  const int64_t height = ImageRowsHeight(rows);
  if (job.options.crop != nullptr) {
    CropGeometry geometry;
    int32_t gravity = TK_GRAVITY_NORTHWEST;
    CropRect rect;
    size_t before = std::strlen(gErrorText);
    bool good =
        ParseCropGeometry(job.options.crop, &geometry) != 0 &&
        (job.options.gravity == nullptr || ParseCropGravity(job.options.gravity, &gravity) != 0) &&
        ResolveCropGeometry(&geometry, gravity, static_cast<int32_t>(width),
                            static_cast<int32_t>(height), &rect) != 0;
    if (!good) {
      std::string reason = gErrorText + std::min(before, std::strlen(gErrorText));
      *exit_code = later_failure(rows, job.in_name, [&] {
        TK_printf("ERROR: %s\n", reason.c_str());
        return 1;
      });
      return std::nullopt;
    }
    return Rectangle{rect.x, rect.y, rect.w, rect.h};
  }
  auto number = [&](const char* text, int64_t otherwise) -> int64_t {
    return text != nullptr ? ReadCoordinate(text) : otherwise;
  };
  const int64_t x = number(job.x, 0);
  const int64_t y = number(job.y, 0);
  const int64_t w = number(job.w, width - x);
  const int64_t h = number(job.h, height - y);
  if (auto range = check_range(width, height, x, y, w, h)) {
    *exit_code = later_failure(rows, job.in_name, [&] {
      TK_printf(kOutOfRange, range->letter, static_cast<long long>(range->value),
                static_cast<long long>(range->low), static_cast<long long>(range->high),
                job.in_name);
      return 1;
    });
    return std::nullopt;
  }
  return Rectangle{x, y, w, h};
}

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

int RunLosslessCrop(const CropJob& job) {
  PictureName in, out;
  ParsePictureName(job.in_name, &in);
  ParsePictureName(job.out_name, &out);
  auto jpeg = [](const PictureName& name) {
    return name.format != nullptr && std::strcmp(name.format, "jpeg") == 0;
  };
  if (!jpeg(in) || !jpeg(out)) {
    TK_printf("ERROR: --lossless crops a JPEG file into a JPEG file.\n");
    return 1;
  }
  if (in.standard != 0) {
    TK_printf("ERROR: --lossless reads a file, not the standard input.\n");
    return 1;
  }
  MessagesToStandardError redirect(writes_standard_output(job.out_name));
  // The rectangle is checked against the picture's header as for any crop.
  Rectangle rectangle;
  {
    RowsPtr rows(OpenImageRows(job.in_name));
    if (!rows) {
      print_reason(ImageSystemReason());
      return load_failed(job.in_name, gErrorCode, gErrorText);
    }
    int exit_code = 1;
    std::optional<Rectangle> asked = JobRectangle(job, rows.get(), &exit_code);
    if (!asked) return exit_code;
    rectangle = *asked;
  }
  int32_t cut[4] = {0, 0, 0, 0};
  if (CropJPEGLossless(job.in_name, job.out_name, static_cast<int32_t>(rectangle.x),
                       static_cast<int32_t>(rectangle.y), static_cast<int32_t>(rectangle.w),
                       static_cast<int32_t>(rectangle.h), cut) == 0) {
    print_reason(JPEGCropSystemReason());
    TK_printf("%s\n", gErrorText);
    return 1;
  }
  // The origin moves to the grid of the file's blocks: the user is told what was cut.
  if (cut[0] != rectangle.x || cut[1] != rectangle.y || cut[2] != rectangle.w ||
      cut[3] != rectangle.h) {
    std::fprintf(stderr,
                 "brisel: note: cut %d x %d at %d,%d losslessly (the origin moved to the grid of "
                 "the file's blocks)\n",
                 cut[2], cut[3], cut[0], cut[1]);
  }
  return 0;
}

int RunCrop(const CropJob& job) {
  const char* in_name = job.in_name;
  const char* out_name = job.out_name;
  if ((job.options.crop != nullptr || job.options.gravity != nullptr) &&
      (job.x != nullptr || job.y != nullptr || job.w != nullptr || job.h != nullptr)) {
    TK_printf("ERROR: --crop and -X, -Y, -W, -H cannot be given together.\n");
    return 1;
  }
  if (job.options.gravity != nullptr && job.options.crop == nullptr) {
    TK_printf("ERROR: --gravity places the rectangle of --crop, which is not given.\n");
    return 1;
  }
  if (job.options.grid != nullptr || job.options.rects != nullptr) {
    if (job.options.lossless) {
      TK_printf(
          "ERROR: --lossless cuts one rectangle: --grid and --rects cannot be given with it.\n");
      return 1;
    }
    return RunSheet(job);
  }
  if (job.options.lossless) return RunLosslessCrop(job);
  MessagesToStandardError redirect(writes_standard_output(out_name));

  RowsPtr rows(OpenImageRows(in_name));
  if (!rows) {
    print_reason(ImageSystemReason());
    return load_failed(in_name, gErrorCode, gErrorText);
  }
  note_format_by_content(in_name, rows.get());
  int exit_code = 1;
  std::optional<Rectangle> rectangle = JobRectangle(job, rows.get(), &exit_code);
  if (!rectangle) return exit_code;
  const int64_t x = rectangle->x, y = rectangle->y, w = rectangle->w, h = rectangle->h;
  const int64_t width = ImageRowsWidth(rows.get());

  // The output is opened once the rectangle is known good; the rows come in the order it takes
  // them, and only its columns are decoded where the format can.
  brisel::OutputChoices choices(job.options, rows.get());
  OutputPtr output(OpenImageOutputWithOptions(out_name, choices.options()));
  if (!output) return later_failure(rows.get(), in_name, [] { return 1; });
  if (SetImageRowsOrder(rows.get(), ImageOutputTakes(output.get())) == 0) {
    print_reason(ImageRowsSystemReason(rows.get()));
    return rows_failed(rows.get(), in_name);
  }
  if (StartImageOutput(output.get(), static_cast<int32_t>(w), static_cast<int32_t>(h),
                       choices.options()) == 0) {
    // A size the output cannot hold is refused at once, before the picture is read.
    if (ImageOutputStatus(output.get()) == IMAGE_OUTPUT_SIZE) return output_failed(output.get());
    return later_failure(rows.get(), in_name, [&] { return output_failed(output.get()); });
  }
  SetImageRowsColumns(rows.get(), static_cast<int32_t>(x), static_cast<int32_t>(w));
  if (ImageRowsAlpha(rows.get()) != 0 && ImageOutputDropsAlpha(output.get()) != 0) {
    std::fprintf(stderr, "brisel: note: the alpha channel is dropped in %s\n", out_name);
  }

  // One row of the picture at a time; the rectangle's part of it goes out. The row comes from the
  // library's allocator, which may be limited as a whole picture's memory may be.
  void* block = nullptr;
  // Counted in 64 bits: on a 32-bit system the row of a wide picture is more than memory can hold.
  if (static_cast<uint64_t>(width) * 4 <= SIZE_MAX)
    TK_Alloc(&block, static_cast<size_t>(width) * 4, 0);
  std::unique_ptr<uint8_t, Free> row(static_cast<uint8_t*>(block));
  if (!row) {
    output.reset();
    if (FinishImageRows(rows.get()) == 0) return rows_failed(rows.get(), in_name);
    TK_printf(kCannotLoad, in_name);
    TK_printf(kNoRowMemory, in_name);
    return 1;
  }
  int64_t written = 0;
  Progress progress(job.options);
  progress.begin(ImageRowsHeight(rows.get()), "rows", 1.0);
  for (int32_t r = NextImageRow(rows.get()); r >= 0; r = NextImageRow(rows.get())) {
    progress.advance();
    bool kept = r >= y && r < y + h;
    if (ReadImageRow(rows.get(), kept ? row.get() : nullptr) == 0) break;
    if (kept && WriteImageRow(output.get(), static_cast<int32_t>(r - y),
                              row.get() + static_cast<size_t>(x) * 4) == 0) {
      progress.end();  // the message starts a line of its own
      return later_failure(rows.get(), in_name, [&] { return output_failed(output.get()); });
    }
    // --no-verify: the rest of the picture is neither read nor checked.
    if (kept && ++written == h && job.options.no_verify) break;
  }
  progress.end();
  if (!(job.options.no_verify && written == h) && FinishImageRows(rows.get()) == 0) {
    output.reset();
    print_reason(ImageRowsSystemReason(rows.get()));
    return rows_failed(rows.get(), in_name);
  }
  // What the reader warned of while it read the picture well all the same.
  print_warnings(rows.get());
  if (CompleteImageOutput(output.get()) == 0) return output_failed(output.get());
  if (gErrorCode != 0) {
    TK_printf("%s\n", gErrorText);
    return 1;
  }
  return 0;
}

}  // namespace brisel
