// Rows in either order: the marks of a source that turns round, and the scratch file of one that
// cannot.
#include "tarsio/detail/rows.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/platform.h"

namespace tarsio::detail {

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

void push_rows(RowSink& sink, const Image32& image, bool bottom_up) {
  auto row_bytes = static_cast<size_t>(image.width) * kPixelBytes;
  for (int32_t i = 0; i < image.height; ++i) {
    int32_t row = bottom_up ? image.height - 1 - i : i;
    sink.put_row(row, image.pixels + static_cast<size_t>(row) * row_bytes);
  }
}

namespace {

// The rows of a source that cannot turn round, kept in a scratch file of decoded rows.
class SpooledRows final : public RowSource {
 public:
  explicit SpooledRows(std::unique_ptr<RowSource> inner) : inner_(std::move(inner)) {
    set_size(inner_->width(), inner_->height(), inner_->alpha(), inner_->stored_bottom_up());
  }
  ~SpooledRows() override {
    if (fd_ >= 0) platform::close(fd_);
  }
  const char* warning(int32_t index) const override { return inner_->warning(index); }

 protected:
  bool decode_row(uint8_t* out) override {
    if (fd_ < 0 && !spool()) return false;
    if (out == nullptr) return true;
    size_t row_bytes = static_cast<size_t>(width()) * kPixelBytes;
    auto offset = static_cast<int64_t>(static_cast<uint64_t>(stored_row()) * row_bytes);
    for (size_t have = 0; have < row_bytes;) {
      int64_t got =
          platform::read_at(fd_, offset + static_cast<int64_t>(have), out + have, row_bytes - have);
      if (got <= 0) throw StreamReadError{got < 0 ? errno : EIO};
      have += static_cast<size_t>(got);
    }
    return true;
  }
  bool finish_checks() override { return fd_ >= 0 || spool(); }
  void columns_kept(int32_t first, int32_t count) override { inner_->keep_columns(first, count); }
  void tell_facts(PictureFacts& facts) const override { inner_->tell_facts(facts); }
  void tell_colours(Colours& colours) const override { inner_->tell_colours(colours); }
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
};

}  // namespace

std::unique_ptr<RowSource> turned_through_scratch_file(std::unique_ptr<RowSource> inner) {
  return std::make_unique<SpooledRows>(std::move(inner));
}

}  // namespace tarsio::detail
