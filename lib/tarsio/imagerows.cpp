// The C interface of pictures read and written row by row: the ImageRows and ImageOutput records
// over the streams, row sources and outputs of the image layer, each keeping its own failure.
#include "tarsio/imagerows.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/format_table.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/detail/handle_errors.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/output_options.hpp"
#include "tarsio/detail/picture_facts.hpp"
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
  detail::PictureFacts facts;  // what the header said
  detail::Colours colours;
  // Read as its content's format after the name's reader refused it: that refusal, which stands
  // for any failure of the content's reader, as a whole-picture load reports it.
  bool refused_by_name = false;
  int32_t refusal_code = 0;
  std::string refusal_text;
};

struct ImageOutput {
  std::string path;
  detail::PictureOutput output;
  bool reported = false;  // a failed write has been reported
  bool finished = false;  // put in place (or failed doing so): abandoning leaves it
  detail::HandleErrors errors;
  detail::Colours colours;  // what the options said of the picture's colours
};

namespace {

// Runs one call of a row reader: its failure is the record's, and the source counts as failed
// from then on.
template <typename Call>
bool reading(ImageRows* rows, Call&& call) {
  std::string reason;
  bool returned = false;  // false when the call ended by what the guard caught
  auto guarded_call = [&] {
    return detail::guarded(
        [&] {
          bool result = call();
          returned = true;
          return result;
        },
        rows->path.c_str(), &reason);
  };
  bool good = rows->errors.call([&] {
    if (!rows->refused_by_name) return guarded_call();
    bool read = false;
    {
      detail::CapturedFailure said;
      read = guarded_call();
    }
    if (!read) fail(rows->refusal_code, "%s", rows->refusal_text.c_str());
    return read;
  });
  note_reason(rows->errors, reason);
  if (!returned) rows->source.reset();
  return good;
}

constexpr const char kNotTheFormat[] = "its first bytes are not those of a ";

// What a pipe's first bytes say of it: whether a file of the format may begin so. They stay in
// the pipe's keeping, to be read again.
bool first_bytes_may_be(const detail::PictureFormat& format, detail::ByteStream& stream) {
  if (format.plausible == nullptr) return true;
  detail::ByteReader probe(stream, 0);
  constexpr size_t kFirstBytes = 128;
  return format.plausible(
      probe.window(kFirstBytes).first(std::min(kFirstBytes, probe.window(kFirstBytes).size())));
}

// The refusal of a pipe whose first bytes show it is no file of the format: the format's open
// step on its first bytes alone (up to 64 KiB, held in memory) says why, as it would of a file
// that began so (a header it refuses, say), or says nothing where the format says nothing. When it
// would need more of a pipe that goes on, what it says of the part held is not said.
bool refused_by_first_bytes(const detail::PictureFormat& format, detail::ByteStream& stream) {
  constexpr size_t kHeld = size_t{64} << 10;
  detail::ByteReader probe(stream, 0);
  std::span<const uint8_t> first = probe.window(kHeld + 1);
  bool goes_on = first.size() > kHeld;
  first = first.first(std::min(kHeld, first.size()));
  detail::Buffer<uint8_t> block;
  block.allocate_or_throw(sizeof(MemFile) + first.size());
  auto* file = reinterpret_cast<MemFile*>(block.data());
  file->base = block.data() + sizeof(MemFile);
  file->cursor = file->base;
  file->size = static_cast<int32_t>(first.size());
  file->remaining = file->size;
  std::memcpy(file->base, first.data(), first.size());
  detail::ByteReader held(*file);
  // Refused whatever the open step makes of them: the format's files cannot begin so.
  int32_t code = 0;
  std::string text;
  {
    detail::CapturedFailure said;
    bool opened = format.open(held, nullptr) != nullptr;
    if (!opened && said.failed() && !(held.truncated() && goes_on)) {
      code = said.code();
      text = said.text();
    }
  }
  if (!text.empty()) fail(code, "%s", text.c_str());
  return false;
}

// Why a pipe could not be kept in a scratch file.
std::string spool_reason(const char* shown, int error) {
  std::string reason = detail::reason_text(shown, "could not be kept in a scratch file to be read");
  if (error != 0) reason += std::string(" (") + std::strerror(error) + ")";
  return reason;
}

// As many first bytes as the longest signature takes.
constexpr size_t kSignatureBytes = 16;

// The one open step of `format` on the rows' stream, from its start: a pipe that the format
// reads back and forth is kept in a scratch file first, unless its first bytes show it is no file
// of the format (refused then, before anything is kept).
bool open_as(ImageRows* rows, const detail::PictureFormat& format, const char* shown) {
  rows->source.reset();
  rows->in.reset();
  rows->format = &format;
  detail::PipeStream* pipe = rows->opened.pipe;
  if (pipe != nullptr && !format.reads_forward) {
    if (!first_bytes_may_be(format, *rows->opened.stream)) {
      note_reason(rows->errors, detail::reason_text(shown, kNotTheFormat) + format.name + " file");
      return refused_by_first_bytes(format, *rows->opened.stream);
    }
    if (!pipe->spool()) {
      note_reason(rows->errors, spool_reason(shown, errno));
      throw detail::StreamReadError{0};
    }
  }
  rows->in = std::make_unique<detail::ByteReader>(*rows->opened.stream, 0);
  rows->source = format.open(*rows->in, nullptr);
  if (rows->source == nullptr) return false;
  rows->facts = detail::PictureFacts{};
  rows->colours = detail::Colours{};
  rows->source->tell_facts(rows->facts);
  rows->source->tell_colours(rows->colours);
  return true;
}

// The name's reader on a file whose first bytes carry another format's signature: it is taken only
// when it reads the whole file well, rows and closing checks, as a whole-picture read takes it
// (its rows are then read again from the start); else the content's reader gets the file.
bool open_as_named_checked(ImageRows* rows, const detail::PictureFormat& named, const char* shown) {
  if (!open_as(rows, named, shown)) return false;
  if (!rows->source->finish()) return false;
  return open_as(rows, named, shown);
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
  detail::PipeStream* pipe = rows->opened.pipe;
  if (pipe != nullptr) {
    // An empty pipe is refused as an empty file is.
    bool empty = !reading(rows.get(), [&] {
      detail::ByteReader probe(*rows->opened.stream, 0);
      return probe.fill(1);
    });
    if (empty) {
      if (rows->errors.failed()) return nullptr;
      note_reason(rows->errors, detail::reason_text(shown, detail::kEmptyFile));
      return fail(TK_ERR_FAIL, detail::kTroubleReading, shown);
    }
  }
  // The format the content's first bytes say, when it is another one than the name's.
  const detail::PictureFormat* named = chosen.format;
  if (named != nullptr && !named->readable()) named = nullptr;
  const detail::PictureFormat* by_content = nullptr;
  if (!reading(rows.get(), [&] {
        detail::ByteReader probe(*rows->opened.stream, 0);
        std::span<const uint8_t> first = probe.window(kSignatureBytes);
        by_content =
            detail::format_by_content(first.first(std::min(first.size(), kSignatureBytes)), named);
        return true;
      })) {
    return nullptr;
  }
  if (named == nullptr && by_content == nullptr) return fail(TK_ERR_FAIL, kUnsupportedType, shown);
  bool opened = reading(rows.get(), [&] {
    if (named == nullptr) return open_as(rows.get(), *by_content, shown);
    if (by_content == nullptr) return open_as(rows.get(), *named, shown);
    // The name's reader first; when it refuses the file (anywhere in it), the reader its content
    // names. If that refuses it too, the first refusal stands. A pipe is kept in a scratch file
    // first, to be read more than once.
    if (pipe != nullptr && !pipe->spool()) {
      note_reason(rows->errors, spool_reason(shown, errno));
      throw detail::StreamReadError{0};
    }
    int32_t code = 0;
    std::string text;
    {
      detail::CapturedFailure said;
      if (detail::guarded([&] { return open_as_named_checked(rows.get(), *named, shown); },
                          shown)) {
        return true;
      }
      code = said.code();
      text = said.text();
    }
    {
      detail::CapturedFailure said;
      if (detail::guarded([&] { return open_as(rows.get(), *by_content, shown); }, shown)) {
        rows->refused_by_name = true;
        rows->refusal_code = code;
        rows->refusal_text = text;
        return true;
      }
    }
    rows->source.reset();
    rows->in.reset();
    rows->format = named;
    if (code != 0 || !text.empty()) fail(code, "%s", text.c_str());
    return false;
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
        note_reason(rows->errors, spool_reason(rows->path.c_str(), errno));
        throw detail::StreamReadError{0};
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

const char* ImageRowsFormat(const ImageRows* rows) {
  return rows->format != nullptr ? rows->format->name : "";
}

int32_t ImageRowsFactCount(const ImageRows* rows) {
  return static_cast<int32_t>(rows->facts.list().size());
}

int ImageRowsFact(const ImageRows* rows, int32_t index, ImageFact* fact) {
  auto list = rows->facts.list();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
  const detail::PictureFact& found = list[static_cast<size_t>(index)];
  fact->key = found.key;
  fact->text = found.text.c_str();
  fact->number = found.number;
  fact->numeric = found.numeric ? 1 : 0;
  return 1;
}

int ImageRowsColours(const ImageRows* rows, ImageColours* colours) {
  *colours = ImageColours{};
  const detail::Colours& known = rows->colours;
  colours->grey = known.grey ? 1 : 0;
  colours->palette_size = std::min<uint32_t>(known.palette_size, 256);
  for (uint32_t i = 0; i < colours->palette_size; ++i)
    detail::store_u32le(colours->palette[i], known.palette[i]);
  return known.grey || colours->palette_size != 0 ? 1 : 0;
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
  options->colours = nullptr;
}

ImageOutput* OpenImageOutput(const char* path) {
  return OpenImageOutputWithOptions(path, nullptr);
}

ImageOutput* OpenImageOutputWithOptions(const char* path, const ImageOutputOptions* options) {
  g_last_reason.clear();
  return detail::guarded([&]() -> ImageOutput* {
    auto output = std::make_unique<ImageOutput>();
    output->errors.begin();
    output->path = detail::or_null_mark(path);
    bool run_length = options != nullptr && options->run_length != 0;
    output->output.open(detail::choose_format(path), path, run_length);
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
    switch (output->output.start(width, height, detail::options_of(options, output->colours))) {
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
