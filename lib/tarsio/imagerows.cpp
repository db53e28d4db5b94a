// The C interface of pictures read and written row by row: the ImageRows and ImageOutput records
// over the streams, row sources and outputs of the image layer, each keeping its own failure.
#include "tarsio/imagerows.h"

#include <cstdint>
#include <memory>
#include <string>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/format_table.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/detail/handle_errors.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/picture_output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/streams.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

namespace detail = tarsio::detail;
using detail::fail;

constexpr const char kUnsupportedType[] = "Unsupported file type '%s'";
constexpr const char kOutOfOrder[] = "Row %d comes out of order: the output takes row %d next";

// What the system said of the last failure of any record (ImageSystemReason).
std::string g_last_reason;

void note_reason(detail::HandleErrors& errors, const std::string& reason) {
  if (reason.empty()) return;
  errors.note_reason(reason);
  g_last_reason = reason;
}

}  // namespace

// The records behind the C handles.
struct ImageRows {
  std::string path;
  const detail::PictureFormat* format = nullptr;
  detail::OpenedStream opened;
  std::unique_ptr<detail::ByteReader> in;
  std::unique_ptr<detail::RowSource> source;
  bool ordered = false;  // the order is set: a pipe has been told what to keep
  detail::HandleErrors errors;
};

struct ImageOutput {
  std::string path;
  detail::PictureOutput output;
  bool reported = false;  // a failed write has been reported
  bool finished = false;  // put in place (or failed doing so): abandoning leaves it
  detail::HandleErrors errors;
};

namespace {

// Runs one call of a row reader: its failure is the record's, and the source counts as failed
// from then on.
template <typename Call>
bool reading(ImageRows* rows, Call&& call) {
  std::string reason;
  bool returned = false;  // false when the call ended by what the guard caught
  bool good = rows->errors.call([&] {
    return detail::guarded(
        [&] {
          bool result = call();
          returned = true;
          return result;
        },
        rows->path.c_str(), &reason);
  });
  note_reason(rows->errors, reason);
  if (!returned) rows->source.reset();
  return good;
}

ImageRows* open_rows(const char* path) {
  g_last_reason.clear();
  auto rows = std::make_unique<ImageRows>();
  rows->errors.begin();
  const char* shown = detail::or_null_mark(path);
  rows->path = shown;
  detail::ChosenFile chosen = detail::choose_format(path);
  if (path != nullptr) rows->opened = detail::open_stream(chosen, shown);
  if (!rows->opened.stream) {
    note_reason(rows->errors, rows->opened.reason);
    return fail(TK_ERR_FAIL, detail::kTroubleReading, shown);
  }
  const detail::PictureFormat* format = chosen.format;
  if (format == nullptr || !format->readable()) return fail(TK_ERR_FAIL, kUnsupportedType, shown);
  rows->format = format;
  detail::PipeStream* pipe = rows->opened.pipe;
  bool opened = reading(rows.get(), [&] {
    // A reader that goes back and forth in its file reads a pipe from a scratch copy.
    if (pipe != nullptr && !format->reads_forward && !pipe->spool()) {
      throw detail::StreamReadError{errno};
    }
    rows->in = std::make_unique<detail::ByteReader>(*rows->opened.stream, 0);
    if (pipe != nullptr && !rows->in->fill(1)) {
      // An empty pipe is refused as an empty file is.
      note_reason(rows->errors, detail::reason_text(shown, detail::kEmptyFile));
      return static_cast<bool>(fail(TK_ERR_FAIL, detail::kTroubleReading, shown));
    }
    rows->source = format->open(*rows->in, nullptr);
    return rows->source != nullptr;
  });
  if (!opened) return nullptr;
  return rows.release();
}

// Sets the order of the rows, once, before the first: a source that cannot turn round is turned
// through a scratch file, and a pipe keeps what the order needs.
bool set_order(ImageRows* rows, int32_t order) {
  if (rows->ordered || !rows->source) return rows->source != nullptr;
  rows->ordered = true;
  return reading(rows, [&] {
    detail::RowSource& source = *rows->source;
    bool bottom_first = order == IMAGE_ROWS_BOTTOM_FIRST;
    bool turn = (order == IMAGE_ROWS_TOP_FIRST || order == IMAGE_ROWS_BOTTOM_FIRST) &&
                bottom_first != source.stored_bottom_up();
    if (turn && !source.give_bottom_first(bottom_first)) {
      rows->source = detail::turned_through_scratch_file(std::move(rows->source));
      rows->source->give_bottom_first(bottom_first);
      turn = false;  // the scratch file of decoded rows is read anywhere; the pipe is not
    }
    if (detail::PipeStream* pipe = rows->opened.pipe) {
      if (!turn) {
        pipe->keep_nothing();
      } else if (!pipe->spool()) {
        throw detail::StreamReadError{errno};
      } else {
        rows->in->update_size();
      }
    }
    return true;
  });
}

// Runs one call of an output: its failure is the record's.
template <typename Call>
auto writing(ImageOutput* output, Call&& call) {
  return output->errors.call([&] { return detail::guarded([&] { return call(); }); });
}

// Reports a file step of an output that failed, with what the system said.
void report_step(ImageOutput* output, detail::FileStep step, const char* path) {
  note_reason(output->errors, output->output.system_reason());
  detail::report_file_failure(step, path);
}

detail::OutputOptions options_of(const ImageOutputOptions* given) {
  detail::OutputOptions options;
  if (given != nullptr) {
    options.alpha = given->alpha;
    options.level = given->level;
    options.quality = given->quality;
    options.depth = given->depth;
    options.run_length = given->run_length != 0;
  }
  return options;
}

}  // namespace

extern "C" {

ImageRows* OpenImageRowsInOrder(const char* path, int32_t order) {
  return detail::guarded([&]() -> ImageRows* {
    std::unique_ptr<ImageRows> rows(open_rows(path));
    if (!rows || !set_order(rows.get(), order)) return nullptr;
    return rows.release();
  });
}

ImageRows* OpenImageRows(const char* path) {
  return detail::guarded([&] { return open_rows(path); });
}

int SetImageRowsOrder(ImageRows* rows, int32_t order) {
  return set_order(rows, order) ? 1 : 0;
}

void SetImageRowsColumns(ImageRows* rows, int32_t first, int32_t count) {
  if (rows->source) rows->source->keep_columns(first, count);
}

int32_t ImageRowsWidth(const ImageRows* rows) {
  return rows->source ? rows->source->width() : 0;
}

int32_t ImageRowsHeight(const ImageRows* rows) {
  return rows->source ? rows->source->height() : 0;
}

int32_t ImageRowsAlpha(const ImageRows* rows) {
  return rows->source ? rows->source->alpha() : 0;
}

const char* ImageRowsWarning(const ImageRows* rows, int32_t index) {
  return rows->source ? rows->source->warning(index) : nullptr;
}

int32_t NextImageRow(const ImageRows* rows) {
  if (!rows->source || rows->source->failed()) return -1;
  return rows->source->next_row();
}

int ReadImageRow(ImageRows* rows, uint8_t* pixels) {
  if (!rows->source || !set_order(rows, IMAGE_ROWS_ANY_ORDER)) return 0;
  return reading(rows, [&] { return rows->source->read_row(pixels); }) ? 1 : 0;
}

int FinishImageRows(ImageRows* rows) {
  if (!rows->source || !set_order(rows, IMAGE_ROWS_ANY_ORDER)) return 0;
  return reading(rows, [&] { return rows->source->finish(); }) ? 1 : 0;
}

void CloseImageRows(ImageRows* rows) {
  if (rows == nullptr) return;
  rows->source.reset();
  rows->in.reset();
  delete rows;
}

int32_t ImageRowsErrorCode(const ImageRows* rows) {
  return rows->errors.code();
}

const char* ImageRowsErrorText(const ImageRows* rows) {
  return rows->errors.text();
}

const char* ImageRowsSystemReason(const ImageRows* rows) {
  return rows->errors.reason().c_str();
}

int32_t ImageOutputOrder(const char* path) {
  return static_cast<int32_t>(detail::output_order(detail::choose_format(path)));
}

void DefaultImageOutputOptions(ImageOutputOptions* options) {
  detail::OutputOptions defaults;
  options->alpha = defaults.alpha;
  options->level = defaults.level;
  options->quality = defaults.quality;
  options->depth = defaults.depth;
  options->run_length = defaults.run_length ? 1 : 0;
}

ImageOutput* OpenImageOutput(const char* path) {
  g_last_reason.clear();
  return detail::guarded([&]() -> ImageOutput* {
    auto output = std::make_unique<ImageOutput>();
    output->errors.begin();
    output->path = detail::or_null_mark(path);
    output->output.open(detail::choose_format(path), path);
    return output.release();
  });
}

int ImageOutputDropsAlpha(const ImageOutput* output) {
  return output->output.drops_alpha() ? 1 : 0;
}

int32_t ImageOutputTakes(const ImageOutput* output) {
  if (output->output.status() != detail::PictureOutput::Status::kOpen) return IMAGE_ROWS_ANY_ORDER;
  return static_cast<int32_t>(output->output.order());
}

int StartImageOutput(ImageOutput* output, int32_t width, int32_t height,
                     const ImageOutputOptions* options) {
  return writing(output, [&]() -> int {
    switch (output->output.start(width, height, options_of(options))) {
      case detail::PictureOutput::Status::kOpen:
        return 1;
      case detail::PictureOutput::Status::kNotOpened:
        report_step(output, detail::FileStep::kOpen, output->path.c_str());
        return 0;
      default:
        return 0;
    }
  });
}

int32_t ImageOutputStatus(const ImageOutput* output) {
  return static_cast<int32_t>(output->output.status());
}

int32_t ImageOutputErrorCode(const ImageOutput* output) {
  return output->errors.code();
}

const char* ImageOutputErrorText(const ImageOutput* output) {
  return output->errors.text();
}

const char* ImageOutputSystemReason(const ImageOutput* output) {
  return output->errors.reason().c_str();
}

ImageOutput* CreateImageOutput(const char* path, int32_t width, int32_t height) {
  return CreateImageOutputWithAlpha(path, width, height, 1);
}

ImageOutput* CreateImageOutputWithAlpha(const char* path, int32_t width, int32_t height,
                                        int32_t alpha) {
  g_last_reason.clear();
  return detail::guarded([&]() -> ImageOutput* {
    auto output = std::make_unique<ImageOutput>();
    output->errors.begin();
    output->path = detail::or_null_mark(path);
    detail::OutputOptions options;
    options.alpha = alpha;
    switch (output->output.create(detail::choose_format(path), path, width, height, options)) {
      case detail::PictureOutput::Status::kOpen:
        return output.release();
      case detail::PictureOutput::Status::kNotOpened:
        report_step(output.get(), detail::FileStep::kOpen, path);
        return nullptr;
      default:
        return nullptr;
    }
  });
}

int WriteImageRow(ImageOutput* output, int32_t row, const uint8_t* pixels) {
  detail::PictureOutput& picture = output->output;
  if (picture.status() != detail::PictureOutput::Status::kOpen || row < 0 ||
      row >= picture.height()) {
    return 0;
  }
  return writing(output, [&]() -> int {
    if (!picture.failed() && !picture.put_row(row, pixels)) {
      return fail(TK_ERR_FAIL, kOutOfOrder, row, picture.next_row());
    }
    if (!picture.failed()) return 1;
    if (!output->reported) {
      output->reported = true;
      note_reason(output->errors,
                  detail::system_reason_text(output->path.c_str(), picture.write_error()));
      detail::report_file_failure(detail::FileStep::kWrite, nullptr);
    }
    return 0;
  });
}

int CompleteImageOutput(ImageOutput* output) {
  if (output->finished) return 0;
  output->finished = true;
  return writing(output, [&]() -> int {
    if (output->output.status() != detail::PictureOutput::Status::kOpen) return 0;
    auto failure = output->output.finish();
    if (!failure) return 1;
    if (*failure != detail::FileStep::kWrite || !output->reported) {
      report_step(output, *failure, output->path.c_str());
    }
    return 0;
  });
}

int FinishImageOutput(ImageOutput* output) {
  std::unique_ptr<ImageOutput> owner(output);
  return CompleteImageOutput(output);
}

void AbandonImageOutput(ImageOutput* output) {
  if (output == nullptr) return;
  if (!output->finished) output->output.abandon();
  delete output;
}

const char* ImageSystemReason(void) {
  return g_last_reason.c_str();
}

void RemoveUnfinishedOutputsOnSignals(void) {
  tarsio::platform::catch_termination_signals();
}

}  // extern "C"
