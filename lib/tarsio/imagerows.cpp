// Pictures read and written row by row: the rows of a source in either order, the files and
// streams they are read from, and outputs written row by row.
#include "tarsio/imagerows.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/formats.hpp"
#include "tarsio/detail/image_layer.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/system_reason.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace tarsio::detail {

// ---- Rows in either order ----

bool RowSource::read_row(uint8_t* out) {
  if (failed_ || done_ >= height_) return false;
  if (width_ == 0) {
    // Rows without pixels hold no data in any format, however many of them a header claims.
    done_ = height_;
    return true;
  }
  int32_t stored = turned_ ? height_ - 1 - done_ : done_;
  if (!decode_stored(stored, out)) {
    failed_ = true;
    return false;
  }
  ++done_;
  return true;
}

bool RowSource::finish() {
  if (failed_) return false;
  if (turned_) {
    // The rows were checked, with what follows them, when they were marked.
    bool good = marked_ || (width_ == 0 ? finish_checks() : mark_rows());
    done_ = height_;
    failed_ = !good;
    return good;
  }
  while (!failed_ && done_ < height_)
    read_row(nullptr);
  if (failed_) return false;
  if (!finish_checks()) failed_ = true;
  return !failed_;
}

bool RowSource::decode_stored(int32_t stored, uint8_t* out) {
  if (!turned_) {
    stored_ = stored;
    return decode_row(out);
  }
  if (!marked_ && !mark_rows()) return false;
  const RowMark* marks = marks_.data();
  int32_t first = 0;
  if (stride_ > 1) {
    // Sparse marks: the rows of this stretch are marked from its first row's mark.
    int32_t stretch = stored / stride_;
    first = stretch * stride_;
    if (stretch != stretch_) {
      stretch_ = -1;
      restore(marks_[static_cast<size_t>(stretch)]);
      int32_t count = std::min(stride_, height_ - first);
      for (int32_t i = 0; i < count; ++i) {
        stretch_marks_[static_cast<size_t>(i)] = mark();
        stored_ = first + i;
        if (!decode_row(nullptr)) return false;
      }
      stretch_ = stretch;
    }
    marks = stretch_marks_.data();
  }
  restore(marks[stored - first]);
  stored_ = stored;
  return decode_row(out);
}

bool RowSource::mark_rows() {
  // A mark for every row as long as they take a few megabytes; beyond that, a mark for every
  // stride-th row, and the rows of a stretch are marked again when it is reached.
  constexpr size_t kMarkBytes = size_t{4} << 20;
  constexpr auto kMostMarks = static_cast<int32_t>(kMarkBytes / sizeof(RowMark));
  stride_ = height_ <= kMostMarks ? 1 : (height_ - 1) / kMostMarks + 1;
  auto count = static_cast<size_t>((height_ - 1) / stride_ + 1);
  marks_.allocate_or_throw(count);
  if (stride_ > 1) stretch_marks_.allocate_or_throw(static_cast<size_t>(stride_));
  for (int32_t row = 0; row < height_; ++row) {
    if (row % stride_ == 0) marks_[static_cast<size_t>(row / stride_)] = mark();
    stored_ = row;
    if (!decode_row(nullptr)) return false;
  }
  if (!finish_checks()) return false;
  marked_ = true;
  return true;
}

bool pull_rows(RowSource& source, uint8_t* pixels) {
  auto row_bytes = static_cast<size_t>(source.width()) * kPixelBytes;
  for (int32_t row = source.next_row(); row >= 0; row = source.next_row()) {
    if (!source.read_row(pixels + static_cast<size_t>(row) * row_bytes)) return false;
  }
  return source.finish();
}

bool read_whole_picture(RowSource& source, Image32* image, const char* no_memory) {
  image->width = source.width();
  image->height = source.height();
  if (no_memory != nullptr) {
    auto bytes = pixel_bytes(source.width(), source.height(), kPixelBytes);
    image->pixels = bytes ? static_cast<uint8_t*>(platform::allocate(*bytes)) : nullptr;
    if (image->pixels == nullptr) return fail(TK_ERR_FAIL, "%s", no_memory);
  }
  if (pull_rows(source, image->pixels)) return true;
  std::free(image->pixels);
  image->pixels = nullptr;
  return false;
}

void push_rows(RowSink& sink, const Image32& image, bool bottom_up) {
  auto row_bytes = static_cast<size_t>(image.width) * kPixelBytes;
  for (int32_t i = 0; i < image.height; ++i) {
    int32_t row = bottom_up ? image.height - 1 - i : i;
    sink.put_row(row, image.pixels + static_cast<size_t>(row) * row_bytes);
  }
}

// ---- What the system said ----

namespace {

char g_system_reason[512];

}  // namespace

void note_reason(const char* name, const char* reason) {
  std::snprintf(g_system_reason, sizeof g_system_reason, "%s: %s", or_null_mark(name), reason);
}

void note_system_reason(const char* name, int error_number) {
  if (error_number != 0) note_reason(name, std::strerror(error_number));
}

void clear_system_reason() {
  g_system_reason[0] = '\0';
}

const char* system_reason() {
  return g_system_reason;
}

namespace {

// ---- Where rows are read from ----

// A file read where the reader asks, from `start` on (the standard input may stand anywhere in
// a file it is given).
class FileStream final : public ByteStream {
 public:
  FileStream(int fd, uint64_t start, uint64_t size) : fd_(fd), start_(start), size_(size) {}
  ~FileStream() override { platform::close(fd_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  uint64_t size() const override { return size_; }
  size_t read_at(uint64_t offset, uint8_t* out, size_t count) override {
    int64_t got = platform::read_at(fd_, static_cast<int64_t>(start_ + offset), out, count);
    if (got < 0) throw StreamReadError{errno};
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
  uint64_t start_;
  uint64_t size_;
};

// A pipe, read once from its start to its end. Its first bytes are kept while its reader may still
// want to go back to them: until the reader says it reads on (keep_nothing), or the pipe is copied
// into a scratch file (spool), after which it reads anywhere, as a file does.
class PipeStream final : public ByteStream {
 public:
  explicit PipeStream(int fd) : fd_(fd) {}
  ~PipeStream() override {
    platform::close(fd_);
    if (spool_ >= 0) platform::close(spool_);
  }
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  uint64_t size() const override { return size_; }

  size_t read_at(uint64_t offset, uint8_t* out, size_t count) override {
    if (spool_ >= 0) {
      int64_t got = platform::read_at(spool_, static_cast<int64_t>(offset), out, count);
      if (got < 0) throw StreamReadError{errno};
      return static_cast<size_t>(got);
    }
    if (offset < consumed_) {
      // Only what is kept can be read again.
      if (!keeping_ || offset + count > consumed_) throw StreamReadError{ESPIPE};
      std::memcpy(out, kept_.data() + offset, count);
      return count;
    }
    while (consumed_ < offset) {
      // Bytes passed over still go through (and into what is kept).
      uint8_t scratch[16 << 10];
      size_t part = static_cast<size_t>(std::min<uint64_t>(offset - consumed_, sizeof scratch));
      if (pull(scratch, part) == 0) return 0;
    }
    return pull(out, count);
  }

  // The reader reads on from here only: nothing more is kept.
  void keep_nothing() {
    keeping_ = false;
    kept_.release();
  }

  // Copies the whole pipe (what was read so far and the rest) into a scratch file, which is read
  // from then on; the size is known after. False (errno set) when no scratch file can be made or
  // written, or the bytes read so far were not kept.
  bool spool() {
    if (spool_ >= 0) return true;
    if (!keeping_) {
      errno = ESPIPE;
      return false;
    }
    int fd = platform::open_scratch_file();
    if (fd < 0) return false;
    Descriptor owner(fd);
    if (consumed_ != 0 && platform::write_fully(fd, kept_.data(), consumed_) < 0) return false;
    Buffer<uint8_t> block;
    block.allocate_or_throw(kCopyBytes);
    uint64_t total = consumed_;
    for (;;) {
      int64_t got = platform::read_fully(fd_, block.data(), kCopyBytes);
      if (got < 0) return false;
      if (got == 0) break;
      if (platform::write_fully(fd, block.data(), static_cast<size_t>(got)) < 0) return false;
      total += static_cast<uint64_t>(got);
    }
    keep_nothing();
    spool_ = fd;
    owner.release();
    size_ = total;
    return true;
  }

 private:
  static constexpr size_t kCopyBytes = size_t{256} << 10;
  // What is kept of a pipe's start before its reader has said whether it turns round: enough for
  // any header and colour map.
  static constexpr size_t kMostKept = size_t{1} << 20;

  // One read of what the pipe has (up to `count` bytes): the reader asks again for more, so a
  // writer that sends a little at a time is never waited for longer than needed.
  size_t pull(uint8_t* out, size_t count) {
    auto part = static_cast<unsigned>(std::min<size_t>(count, size_t{1} << 30));
    int got = platform::read(fd_, out, part);
    if (got < 0) throw StreamReadError{errno};
    if (got == 0) {
      size_ = consumed_;
      return 0;
    }
    auto length = static_cast<size_t>(got);
    if (keeping_) {
      if (consumed_ + length > kMostKept) {
        keep_nothing();
      } else {
        kept_.reserve_or_throw(std::max(kMostKept / 4, static_cast<size_t>(consumed_) + length),
                               static_cast<size_t>(consumed_));
        std::memcpy(kept_.data() + consumed_, out, length);
      }
    }
    consumed_ += length;
    return length;
  }

  int fd_;
  int spool_ = -1;
  uint64_t size_ = kUnknownSize;
  uint64_t consumed_ = 0;
  bool keeping_ = true;
  Buffer<uint8_t> kept_;
};

// The rows of a source that cannot turn round (a PNG), turned round through a scratch file: the
// first time a row is asked for, every row is decoded in the file's order and written there, and
// the whole picture checked; then the rows are read back in any order.
class SpooledRows final : public RowSource {
 public:
  explicit SpooledRows(std::unique_ptr<RowSource> inner) : inner_(std::move(inner)) {
    set_size(inner_->width(), inner_->height(), inner_->alpha(), inner_->stored_bottom_up());
  }
  ~SpooledRows() override {
    if (fd_ >= 0) platform::close(fd_);
  }

 protected:
  bool decode_row(uint8_t* out) override {
    if (fd_ < 0 && !spool()) return false;
    if (out == nullptr) return true;
    size_t row_bytes = static_cast<size_t>(width()) * kPixelBytes;
    auto offset = static_cast<int64_t>(static_cast<uint64_t>(stored_row()) * row_bytes);
    for (size_t have = 0; have < row_bytes;) {
      int64_t got = platform::read_at(fd_, offset + static_cast<int64_t>(have), out + have,
                                      row_bytes - have);
      if (got <= 0) throw StreamReadError{got < 0 ? errno : EIO};
      have += static_cast<size_t>(got);
    }
    return true;
  }
  bool finish_checks() override { return fd_ >= 0 || spool(); }
  void columns_kept(int32_t first, int32_t count) override { inner_->keep_columns(first, count); }
  // A row's mark is its place in the scratch file, which stored_row() gives.
  RowMark mark() const override { return {}; }
  void restore(const RowMark&) override {}

 private:
  bool spool() {
    int fd = platform::open_scratch_file();
    if (fd < 0) throw StreamReadError{errno};
    Descriptor owner(fd);
    Buffer<uint8_t> row;
    auto row_bytes = pixel_bytes(width(), 1, kPixelBytes);
    if (!row_bytes) throw OutOfMemory{};
    row.allocate_or_throw(*row_bytes);
    Buffer<uint8_t> block;
    constexpr size_t kBlockBytes = size_t{256} << 10;
    block.allocate_or_throw(std::max(kBlockBytes, row.size()));
    FileOutput out(fd, FileOutput::Mode::kInOrder, {block.data(), block.size()});
    uint64_t at = 0;
    while (inner_->next_row() >= 0) {
      if (!inner_->read_row(row.data())) return false;
      out.put(at, row.data(), row.size());
      at += row.size();
    }
    if (!inner_->finish()) return false;
    if (!out.finish()) throw StreamReadError{out.error()};
    fd_ = owner.release();
    return true;
  }

  std::unique_ptr<RowSource> inner_;
  int fd_ = -1;

 public:
  const char* warning(int32_t index) const override { return inner_->warning(index); }
};

// The output buffer of a picture written row by row: large enough that writing costs few system
// calls, small enough to stay in the cache.
constexpr size_t kOutputBufferBytes = size_t{256} << 10;

}  // namespace

// ---- Outputs written row by row ----

RowOrder output_order(const char* name) {
  ChosenFile chosen = choose_format(name);
  if (chosen.format == nullptr || !chosen.format->writable()) return RowOrder::kAny;
  bool placed = chosen.format->placed && !chosen.standard &&
                platform::ReplacementFile::writes_regular_file(chosen.file);
  if (placed) return RowOrder::kAny;
  return chosen.format->bottom_up ? RowOrder::kBottomFirst : RowOrder::kTopFirst;
}

PictureOutput::Opened PictureOutput::open(const char* name, int32_t width, int32_t height,
                                          const OutputOptions& options) {
  system_error_ = 0;
  ChosenFile chosen = choose_format(name);
  if (chosen.format == nullptr || !chosen.format->writable()) {
    fail(TK_ERR_FAIL, kUnsupportedSave, or_null_mark(name));
    return Opened::kRefused;
  }
  const PictureFormat& format = *chosen.format;
  if (width < 0 || height < 0) {
    fail(TK_ERR_FAIL, kInvalidPicture, width, height);
    return Opened::kRefused;
  }
  if (!format.can_hold(width, height)) return Opened::kRefused;
  // Two buffers, one filling while the other is written; each no larger than the file, and not
  // cleared: only what is written to them is touched.
  uint64_t file_bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 + 64;
  auto half = static_cast<size_t>(std::min<uint64_t>(kOutputBufferBytes, file_bytes));
  if (!buffer_.allocate(2 * half)) {
    fail(TK_ERR_NOMEM, "%s", kOutOfMemory);
    return Opened::kRefused;
  }
  bool opened = chosen.standard ? file_.open_standard_output() : file_.open(chosen.file);
  if (!opened) {
    system_error_ = errno;
    return Opened::kNotOpened;
  }
  width_ = width;
  height_ = height;
  bottom_up_ = format.bottom_up;
  bool placed = format.placed && file_.seekable();
  order_ = placed ? RowOrder::kAny : bottom_up_ ? RowOrder::kBottomFirst : RowOrder::kTopFirst;
  next_ = order_ == RowOrder::kBottomFirst ? height - 1 : 0;
  output_ = std::make_unique<FileOutput>(
      file_.fd(), placed ? FileOutput::Mode::kPlaced : FileOutput::Mode::kInOrder,
      std::span<uint8_t>(buffer_.data(), half), std::span<uint8_t>(buffer_.data() + half, half));
  sink_ = format.make_sink(*output_, width, height, options);
  if (!sink_) {
    abandon();
    return Opened::kRefused;
  }
  return Opened::kOpen;
}

bool PictureOutput::put_row(int32_t row, const uint8_t* pixels) {
  if (order_ != RowOrder::kAny) {
    if (row != next_) return false;
    next_ += order_ == RowOrder::kBottomFirst ? -1 : 1;
  }
  sink_->put_row(row, pixels);
  return true;
}

void PictureOutput::put_picture(const Image32& image) {
  push_rows(*sink_, image, bottom_up_);
  next_ = order_ == RowOrder::kBottomFirst ? -1 : height_;  // every row is written
}

bool PictureOutput::failed() const {
  return !output_ || output_->failed();
}

std::optional<FileStep> PictureOutput::finish() {
  // Rows never written are zero bytes, whatever the output: one that takes its rows in order gets
  // them now.
  if (order_ != RowOrder::kAny && next_ >= 0 && next_ < height_ && !output_->failed()) {
    Buffer<uint8_t> zeros;
    auto row_bytes = pixel_bytes(width_, 1, kPixelBytes);
    if (!row_bytes || !zeros.allocate(*row_bytes)) {
      abandon();
      return FileStep::kWrite;
    }
    std::memset(zeros.data(), 0, zeros.size());
    while (next_ >= 0 && next_ < height_)
      put_row(next_, zeros.data());
  }
  if (!sink_->finish() || !output_->finish()) {
    system_error_ = output_->error();
    abandon();
    return FileStep::kWrite;
  }
  auto failure = commit(file_);
  if (failure) system_error_ = errno;
  return failure;
}

void PictureOutput::abandon() {
  sink_.reset();
  output_.reset();  // its writer is done before the file is closed
  file_.abandon();
}

bool sides_fit_16_bits(int32_t width, int32_t height, const char* format) {
  constexpr int32_t kMaxSide = 65535;
  if (width <= kMaxSide && height <= kMaxSide) return true;
  return fail(TK_ERR_FAIL, "Picture of %d x %d pixels too large for %s", width, height, format);
}

std::optional<FileStep> commit(platform::ReplacementFile& file) {
  switch (file.commit()) {
    case platform::ReplacementFile::Failure::kNone:
      return std::nullopt;
    case platform::ReplacementFile::Failure::kClose:
      return FileStep::kClose;
    case platform::ReplacementFile::Failure::kReplace:
      return FileStep::kReplace;
  }
  return std::nullopt;
}

void open_or_end(platform::ReplacementFile& file, const char* path) {
  if (!file.open(path)) end_file_failure(FileStep::kOpen, path);
}

void commit_or_end(platform::ReplacementFile& file, const char* path) {
  if (auto failure = commit(file)) end_file_failure(*failure, path);
}

int write_whole_picture(const char* name, int fd, const Image32* image) {
  const PictureFormat* format = format_named(name);
  if (!picture_can_save(image) || !format->can_hold(image->width, image->height)) return 0;
  // Output is collected in a block on the stack, so the writer needs no memory of that.
  uint8_t storage[16 * 1024];
  FileOutput out(fd, FileOutput::Mode::kInOrder, storage);
  OutputOptions options;
  options.alpha = image->alpha;
  std::unique_ptr<RowSink> sink = format->make_sink(out, image->width, image->height, options);
  if (!sink) return 0;
  push_rows(*sink, *image, format->bottom_up);
  if (!sink->finish() || !out.finish()) end_refused_write();
  return 1;
}

}  // namespace tarsio::detail

// The records behind the C handles.
struct ImageRows {
  std::string path;
  std::unique_ptr<tarsio::detail::ByteStream> stream;
  std::unique_ptr<tarsio::detail::ByteReader> in;
  std::unique_ptr<tarsio::detail::RowSource> source;
};

struct ImageOutput {
  std::string path;
  tarsio::detail::PictureOutput output;
  bool reported = false;  // a failed write has been reported
};

namespace {

using tarsio::detail::fail;
namespace detail = tarsio::detail;
namespace platform = tarsio::platform;

// Runs one step of a reader. A read the system refuses is reported as a file that cannot be read,
// and the source counts as failed from then on; memory refused is reported as such.
template <typename Step>
bool reading(ImageRows* rows, Step&& step) {
  try {
    return step();
  } catch (const detail::StreamReadError& error) {
    detail::note_system_reason(rows->path.c_str(), error.error);
    fail(TK_ERR_FAIL, detail::kTroubleReading, rows->path.c_str());
  } catch (const detail::OutOfMemory&) {
    fail(TK_ERR_NOMEM, "%s", detail::kOutOfMemory);
  } catch (const std::bad_alloc&) {
    fail(TK_ERR_NOMEM, "%s", detail::kOutOfMemory);
  }
  rows->source.reset();
  return false;
}

// The stream of the file a name chooses, or null with the reason noted (a file that cannot be
// opened, is empty or is a directory).
std::unique_ptr<detail::ByteStream> open_stream(const detail::ChosenFile& chosen, const char* name,
                                                bool* pipe) {
  *pipe = false;
  int fd = chosen.standard ? platform::standard_input()
                           : platform::open(chosen.file, platform::kOpenBinary | platform::kOpenReadOnly, 0);
  if (fd < 0) {
    detail::note_system_reason(name, errno);
    return nullptr;
  }
  detail::Descriptor owner(fd);
  platform::FileKind kind = platform::file_kind(fd);
  if (kind == platform::FileKind::kDirectory) {
    detail::note_system_reason(name, EISDIR);
    return nullptr;
  }
  if (kind == platform::FileKind::kRegular) {
    int64_t start = chosen.standard ? std::max<int64_t>(platform::tell(fd), 0) : 0;
    int64_t length = platform::filelength(fd);
    if (length < 0) {
      detail::note_system_reason(name, errno);
      return nullptr;
    }
    if (length <= start) {
      detail::note_reason(name, detail::kEmptyFile);
      return nullptr;
    }
    auto stream = std::make_unique<detail::FileStream>(fd, static_cast<uint64_t>(start),
                                                       static_cast<uint64_t>(length - start));
    owner.release();
    return stream;
  }
  // A pipe (the standard input, or one given by its name) or a device: read as it comes.
  *pipe = true;
  auto stream = std::make_unique<detail::PipeStream>(fd);
  owner.release();
  return stream;
}

ImageRows* open_rows(const char* path, int32_t order) {
  detail::clear_system_reason();
  const char* shown = detail::or_null_mark(path);
  detail::ChosenFile chosen = detail::choose_format(path);
  auto rows = std::make_unique<ImageRows>();
  rows->path = shown;
  bool pipe = false;
  if (path != nullptr) rows->stream = open_stream(chosen, shown, &pipe);
  if (!rows->stream) return fail(TK_ERR_FAIL, detail::kTroubleReading, shown);
  const detail::PictureFormat* format = chosen.format;
  if (format == nullptr || !format->readable()) {
    return fail(TK_ERR_FAIL, detail::kUnsupportedType, shown);
  }
  auto* stream = pipe ? static_cast<detail::PipeStream*>(rows->stream.get()) : nullptr;
  bool opened = reading(rows.get(), [&] {
    // A reader that goes back and forth in its file reads a pipe from a scratch copy.
    if (stream != nullptr && !format->reads_forward && !stream->spool()) {
      throw detail::StreamReadError{errno};
    }
    rows->in = std::make_unique<detail::ByteReader>(*rows->stream, 0);
    if (stream != nullptr && !rows->in->fill(1)) {
      // An empty pipe is refused as an empty file is.
      detail::note_reason(shown, detail::kEmptyFile);
      fail(TK_ERR_FAIL, detail::kTroubleReading, shown);
      return false;
    }
    rows->source = format->open(*rows->in);
    if (!rows->source) return false;
    bool turn = order != IMAGE_ROWS_ANY_ORDER &&
                (order == IMAGE_ROWS_BOTTOM_FIRST) != rows->source->stored_bottom_up();
    if (turn && !rows->source->give_bottom_first(order == IMAGE_ROWS_BOTTOM_FIRST)) {
      rows->source = std::make_unique<detail::SpooledRows>(std::move(rows->source));
      rows->source->give_bottom_first(order == IMAGE_ROWS_BOTTOM_FIRST);
      turn = false;  // the scratch file of decoded rows is read anywhere; the pipe is not
    }
    if (stream != nullptr) {
      if (!turn) {
        stream->keep_nothing();
      } else if (!stream->spool()) {
        throw detail::StreamReadError{errno};
      } else {
        rows->in->update_size();
      }
    }
    return true;
  });
  if (!opened) return nullptr;
  return rows.release();
}

}  // namespace

extern "C" {

ImageRows* OpenImageRowsInOrder(const char* path, int32_t order) {
  return detail::guarded([&] { return open_rows(path, order); });
}

ImageRows* OpenImageRows(const char* path) {
  return OpenImageRowsInOrder(path, IMAGE_ROWS_ANY_ORDER);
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

void SetImageRowsColumns(ImageRows* rows, int32_t first, int32_t count) {
  if (rows->source) rows->source->keep_columns(first, count);
}

const char* ImageRowsWarning(const ImageRows* rows, int32_t index) {
  return rows->source ? rows->source->warning(index) : nullptr;
}

int32_t NextImageRow(const ImageRows* rows) {
  if (!rows->source || rows->source->failed()) return -1;
  return rows->source->next_row();
}

int ReadImageRow(ImageRows* rows, uint8_t* pixels) {
  if (!rows->source) return 0;
  return reading(rows, [&] { return rows->source->read_row(pixels); }) ? 1 : 0;
}

int FinishImageRows(ImageRows* rows) {
  if (!rows->source) return 0;
  return reading(rows, [&] { return rows->source->finish(); }) ? 1 : 0;
}

void CloseImageRows(ImageRows* rows) {
  if (rows == nullptr) return;
  rows->source.reset();
  rows->in.reset();
  delete rows;
}

int32_t ImageOutputOrder(const char* path) {
  return static_cast<int32_t>(detail::output_order(path));
}

ImageOutput* CreateImageOutput(const char* path, int32_t width, int32_t height) {
  return CreateImageOutputWithAlpha(path, width, height, 1);
}

ImageOutput* CreateImageOutputWithAlpha(const char* path, int32_t width, int32_t height,
                                        int32_t alpha) {
  ImageOutputOptions options{};
  options.alpha = alpha;
  return CreateImageOutputWithOptions(path, width, height, &options);
}

ImageOutput* CreateImageOutputWithOptions(const char* path, int32_t width, int32_t height,
                                          const ImageOutputOptions* given) {
  detail::clear_system_reason();
  detail::OutputOptions options;
  if (given != nullptr) {
    options.alpha = given->alpha;
    if (given->quality != 0) options.quality = std::clamp(given->quality, 1, 100);
    options.grey = given->grey != 0;
  }
  return detail::guarded([&]() -> ImageOutput* {
    auto output = std::make_unique<ImageOutput>();
    output->path = detail::or_null_mark(path);
    switch (output->output.open(path, width, height, options)) {
      case detail::PictureOutput::Opened::kOpen:
        return output.release();
      case detail::PictureOutput::Opened::kRefused:
        return nullptr;
      case detail::PictureOutput::Opened::kNotOpened:
        detail::note_system_reason(output->path.c_str(), output->output.system_error());
        return detail::report_file_failure(detail::FileStep::kOpen, path);
    }
    return nullptr;
  });
}

int ImageOutputDropsAlpha(const ImageOutput* output) {
  return output->output.drops_alpha() ? 1 : 0;
}

int WriteImageRow(ImageOutput* output, int32_t row, const uint8_t* pixels) {
  if (row < 0 || row >= output->output.height()) return 0;
  if (!output->output.failed() && !output->output.put_row(row, pixels)) {
    return fail(TK_ERR_FAIL, "Row %d comes out of order: the output takes row %d next", row,
                output->output.next_row());
  }
  if (!output->output.failed()) return 1;
  if (!output->reported) {
    output->reported = true;
    detail::note_system_reason(output->path.c_str(), output->output.write_error());
    detail::report_file_failure(detail::FileStep::kWrite, nullptr);
  }
  return 0;
}

int FinishImageOutput(ImageOutput* output) {
  std::unique_ptr<ImageOutput> owner(output);
  auto failure = output->output.finish();
  if (!failure) return 1;
  detail::note_system_reason(output->path.c_str(), output->output.system_error());
  if (*failure != detail::FileStep::kWrite || !output->reported) {
    detail::report_file_failure(*failure, output->path.c_str());
  }
  return 0;
}

void AbandonImageOutput(ImageOutput* output) {
  if (output == nullptr) return;
  output->output.abandon();
  delete output;
}

const char* ImageSystemReason(void) {
  return detail::system_reason();
}

void RemoveUnfinishedOutputsOnSignals(void) {
  platform::catch_termination_signals();
}

}  // extern "C"
