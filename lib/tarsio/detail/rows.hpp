// Pictures row by row: every reader is a RowSource, every writer a RowSink.
//
// A reader works in two steps: its header (done when the source is made), then the rows, in the
// order the file stores them, each decoded into a caller's row or passed over. Passing over a row
// checks its data as decoding would, so a source that has read or passed over every row and
// finished has checked the whole file exactly as the whole-picture reader checks it. The
// whole-picture readers (ReadTGA, loadPhotoshop, ...) are these same sources pulling every row into
// the pixel array, and the crop tool pulls only the rows it keeps.
//
// A writer is told the picture's size when it is made and then takes rows in any order: each goes
// to its own place in the file.
#ifndef TARSIO_DETAIL_ROWS_HPP
#define TARSIO_DETAIL_ROWS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/readgfx.h"

namespace tarsio::detail {

// A row is width pixels of four bytes: blue, green, red, alpha.
constexpr size_t kPixelBytes = 4;

class RowSource {
 public:
  virtual ~RowSource() = default;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // The alpha field of the Image32 this picture loads as.
  int32_t alpha() const { return alpha_; }

  // The picture row (0 is the top) that the next read_row yields, or -1 once every row has been
  // read. Rows come in the order the file stores them: from the top or from the bottom.
  int32_t next_row() const {
    if (done_ >= height_ || failed_) return -1;
    return bottom_up_ ? height_ - 1 - done_ : done_;
  }

  // Decodes the next row into `out` (width pixels) or, when `out` is null, passes over it with the
  // same checks. Returns false on a failure, which has set the error state; a source that failed
  // fails every later call without reporting again.
  bool read_row(uint8_t* out) {
    if (failed_ || done_ >= height_) return false;
    if (width_ == 0) {
      // Rows without pixels hold no data in any format, however many of them a header claims.
      done_ = height_;
      return true;
    }
    if (!decode_row(out)) {
      failed_ = true;
      return false;
    }
    ++done_;
    return true;
  }

  // Passes over the rows not read yet and makes the checks that follow the last row. True when
  // the whole picture is good.
  bool finish() {
    while (!failed_ && done_ < height_)
      read_row(nullptr);
    if (failed_) return false;
    if (!finish_checks()) failed_ = true;
    return !failed_;
  }

  bool failed() const { return failed_; }

 protected:
  // The next row in file order into `out`, or passed over when `out` is null. False with the
  // error state set.
  virtual bool decode_row(uint8_t* out) = 0;
  // What the format checks after the last row (a palette at the end of the file, say).
  virtual bool finish_checks() { return true; }

  void set_size(int32_t width, int32_t height, int32_t alpha, bool bottom_up) {
    width_ = width;
    height_ = height;
    alpha_ = alpha;
    bottom_up_ = bottom_up;
  }
  // Rows decoded or passed over so far.
  int32_t rows_done() const { return done_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t alpha_ = 0;
  bool bottom_up_ = false;
  int32_t done_ = 0;
  bool failed_ = false;
};

// Decodes every row of `source` into `pixels` (width * height pixels, rows from the top) and
// makes the final checks. False on a failure (error state set).
bool pull_rows(RowSource& source, uint8_t* pixels);

// Reads a whole picture with `source` into `image`: a pixel array from the library's allocator,
// every row decoded into it. On a failure the array is released and the image left without one;
// `no_memory` (code 6) is reported when the array cannot be had, unless it is null, in which case
// the caller has allocated the array itself (image->pixels) already.
bool read_whole_picture(RowSource& source, Image32* image, const char* no_memory);

// A writer of one file format.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Writes picture row `row` (0 is the top; width pixels).
  virtual void put_row(int32_t row, const uint8_t* pixels) = 0;
};

// `count` pixels of four bytes with the first and third bytes swapped: blue, green, red, alpha
// to red, green, blue, alpha and back. With `Bytes` 3 the fourth byte is dropped (raw RGB).
template <size_t Bytes>
void swap_red_blue(const uint8_t* pixels, size_t count, uint8_t* out) {
  static_assert(Bytes == 3 || Bytes == 4);
  for (size_t x = 0; x < count; ++x, pixels += 4, out += Bytes) {
    out[0] = pixels[2];
    out[1] = pixels[1];
    out[2] = pixels[0];
    if constexpr (Bytes == 4) out[3] = pixels[3];
  }
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_ROWS_HPP
