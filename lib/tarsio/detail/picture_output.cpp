// Outputs of one picture file, written row by row into a file that replaces its name only when
// complete.
#include "tarsio/detail/picture_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/streams.hpp"
#include "tarsio/error.h"

namespace tarsio::detail {

namespace {

constexpr const char kNoPicture[] = "No picture to save";

// The output buffer of a picture written row by row: large enough that writing costs few system
// calls, small enough to stay in the cache. There are two: one fills while the other is written.
constexpr size_t kOutputBufferBytes = size_t{256} << 10;

// Whether a record of `width` x `height` pixels at `pixels` can be written at all. Its size is
// not measured against memory: the pixels of a record are in memory, and a size beyond it is for
// the format's own limits to refuse, with the format's reason on 32-bit systems as on 64-bit ones.
bool record_can_save(bool present, int32_t width, int32_t height, const void* pixels) {
  if (!present) return fail(TK_ERR_FAIL, "%s", kNoPicture);
  if (width < 0 || height < 0 || (width != 0 && height != 0 && pixels == nullptr)) {
    return fail(TK_ERR_FAIL, kInvalidPicture, width, height);
  }
  return true;
}

}  // namespace

bool picture_can_save(const Image32* image) {
  return image == nullptr ? record_can_save(false, 0, 0, nullptr)
                          : record_can_save(true, image->width, image->height, image->pixels);
}

bool picture_can_save(const Image8* image) {
  return image == nullptr ? record_can_save(false, 0, 0, nullptr)
                          : record_can_save(true, image->width, image->height, image->pixels);
}

RowOrder order_of(const PictureFormat& format, bool regular_file, bool run_length) {
  if (format.placed && regular_file && !(run_length && format.run_length_in_order)) {
    return RowOrder::kAny;
  }
  return format.bottom_up ? RowOrder::kBottomFirst : RowOrder::kTopFirst;
}

RowOrder output_order(const ChosenFile& chosen) {
  if (chosen.format == nullptr || !chosen.format->writable()) return RowOrder::kAny;
  bool regular = !chosen.standard && platform::ReplacementFile::writes_regular_file(chosen.file);
  return order_of(*chosen.format, regular);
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

void PictureOutput::open(const ChosenFile& chosen, const char* name, bool run_length) {
  name_ = or_null_mark(name);
  chosen_ = chosen;
  if (chosen_.format == nullptr || !chosen_.format->writable()) {
    status_ = Status::kUnsupported;
    return;
  }
  status_ = open_file();
  if (status_ == Status::kOpen) order_ = order_of(*chosen_.format, regular_, run_length);
}

PictureOutput::Status PictureOutput::start(int32_t width, int32_t height,
                                           const OutputOptions& options) {
  if (status_ == Status::kUnsupported) {
    fail(TK_ERR_FAIL, kUnsupportedSave, name_.c_str());
    return status_;
  }
  if (status_ != Status::kOpen && status_ != Status::kNotOpened) return status_;
  Status checked = check(width, height, options);
  if (checked != Status::kOpen) {
    abandon();
    return status_ = checked;
  }
  if (status_ == Status::kNotOpened) return status_;
  // An output opened without knowing that its rows lose their places takes them in order now.
  order_ = order_of(*chosen_.format, regular_, options.run_length);
  return status_ = make_sink(width, height, options);
}

PictureOutput::Status PictureOutput::create(const ChosenFile& chosen, const char* name,
                                            int32_t width, int32_t height,
                                            const OutputOptions& options) {
  name_ = or_null_mark(name);
  chosen_ = chosen;
  if (chosen_.format == nullptr || !chosen_.format->writable()) {
    fail(TK_ERR_FAIL, kUnsupportedSave, or_null_mark(name));
    return status_ = Status::kUnsupported;
  }
  if ((status_ = check(width, height, options)) != Status::kOpen) return status_;
  if ((status_ = open_file()) != Status::kOpen) return status_;
  order_ = order_of(*chosen_.format, regular_, options.run_length);
  return status_ = make_sink(width, height, options);
}

PictureOutput::Status PictureOutput::check(int32_t width, int32_t height,
                                           const OutputOptions& options) {
  if (width < 0 || height < 0) {
    fail(TK_ERR_FAIL, kInvalidPicture, width, height);
    return Status::kSize;
  }
  if (!chosen_.format->can_hold(width, height)) return Status::kSize;
  // Two buffers, one filling while the other is written (one for an output on one thread); each
  // no larger than the file, and not cleared: only what is written to them is touched.
  uint64_t file_bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 + 64;
  auto half = static_cast<size_t>(std::min<uint64_t>(kOutputBufferBytes, file_bytes));
  if (!buffer_.allocate(options.one_thread ? half : 2 * half)) {
    fail(TK_ERR_NOMEM, "%s", kOutOfMemory);
    return Status::kMemory;
  }
  return Status::kOpen;
}

PictureOutput::Status PictureOutput::open_file() {
  bool opened = chosen_.standard ? file_.open_standard_output() : file_.open(chosen_.file);
  if (!opened) {
    system_error_ = errno;
    refusal_ = file_.refusal();
    return Status::kNotOpened;
  }
  file_open_ = true;
  regular_ = file_.seekable();
  order_ = order_of(*chosen_.format, regular_);
  return Status::kOpen;
}

PictureOutput::Status PictureOutput::make_sink(int32_t width, int32_t height,
                                               const OutputOptions& options) {
  width_ = width;
  height_ = height;
  next_ = order_ == RowOrder::kBottomFirst ? height - 1 : 0;
  size_t half = options.one_thread ? buffer_.size() : buffer_.size() / 2;
  std::span<uint8_t> spare;
  if (!options.one_thread) spare = std::span<uint8_t>(buffer_.data() + half, half);
  output_ = std::make_unique<FileOutput>(
      file_.fd(), order_ == RowOrder::kAny ? FileOutput::Mode::kPlaced : FileOutput::Mode::kInOrder,
      std::span<uint8_t>(buffer_.data(), half), spare);
  sink_ = chosen_.format->make_sink(*output_, width, height, options);
  if (!sink_) {
    abandon();
    return Status::kMemory;
  }
  return Status::kOpen;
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
  push_rows(*sink_, image, chosen_.format->bottom_up);
  next_ = order_ == RowOrder::kBottomFirst ? -1 : height_;  // every row is written
}

bool PictureOutput::failed() const {
  return !output_ || output_->failed();
}

std::string PictureOutput::system_reason() const {
  std::string reason = system_reason_text(name_.c_str(), system_error_);
  if (refusal_.empty()) return reason;
  std::string text = name_ + ": " + refusal_;
  if (system_error_ != 0) text += std::string(" (") + std::strerror(system_error_) + ")";
  return text;
}

std::optional<FileStep> PictureOutput::finish(bool commit) {
  // Rows never written are zero bytes, whatever the output: one that takes its rows in order gets
  // them now.
  if (order_ != RowOrder::kAny && next_ >= 0 && next_ < height_ && !output_->failed()) {
    Buffer<uint8_t> zeros;
    auto row_bytes = pixel_bytes(width_, 1, kPixelBytes);
    if (!row_bytes || !zeros.allocate(*row_bytes)) {
      abandon();
      status_ = Status::kWrite;
      return FileStep::kWrite;
    }
    std::memset(zeros.data(), 0, zeros.size());
    while (next_ >= 0 && next_ < height_)
      put_row(next_, zeros.data());
  }
  if (!sink_->finish() || !output_->finish()) {
    system_error_ = output_->error();
    abandon();
    status_ = Status::kWrite;
    return FileStep::kWrite;
  }
  file_open_ = false;
  // What wrote the file is done with: only the file is left to put in place.
  sink_.reset();
  output_.reset();
  buffer_.release();
  if (!commit) {
    if (file_.close_pending()) return std::nullopt;
    system_error_ = errno;
    status_ = Status::kWrite;
    return FileStep::kClose;
  }
  auto failure = detail::commit(file_);
  if (failure) {
    system_error_ = errno;
    status_ = Status::kWrite;
  }
  return failure;
}

void PictureOutput::abandon() {
  sink_.reset();
  output_.reset();  // its writer is done before the file is closed
  file_.abandon();
  file_open_ = false;
}

}  // namespace tarsio::detail
