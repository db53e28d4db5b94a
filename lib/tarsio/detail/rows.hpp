// Pictures row by row: every reader is a RowSource, every writer a RowSink.
//
// A reader is opened in one step that reads and checks everything before the first row (its
// header, colour tables, the place of its data); then it gives the rows, each decoded into a
// caller's row or passed over. Passing over a row checks its data as decoding would, so a source
// that has read or passed over every row and finished has checked the whole file exactly as the
// whole-picture reader checks it. The whole-picture readers (ReadTGA, loadPhotoshop, ...) are these
// same sources pulling every row into the pixel array, and the crop tool pulls only the rows it
// keeps.
//
// Rows come in the order the file stores them (from the top or from the bottom) unless the other
// order is asked for before the first row. A source then passes over the whole picture first,
// checking it and marking where each row begins (the decoder's state there: a read position, what
// a run-length packet has left); after that it decodes the rows asked for from their marks. Data
// at fixed places costs nothing to mark (passing over it is a seek), run-length data one extra
// pass. A source whose decoder cannot be set back (a deflate stream) says so.
//
// A writer is told the picture's size when it is made and takes the rows in the order its file
// keeps them; written into a regular file at their offsets, it takes them in any order.
#ifndef TARSIO_DETAIL_ROWS_HPP
#define TARSIO_DETAIL_ROWS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/picture_facts.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/imagerecords.h"

namespace tarsio::detail {

// A row is width pixels of four bytes: blue, green, red, alpha.
constexpr size_t kPixelBytes = 4;

// The state of a decoder where a row begins in its file: read positions (one per channel of a
// planar format, one for the others) and whatever a run-length packet carries over the row's start.
struct RowMark {
  static constexpr size_t kPlaces = 5;
  uint64_t at[kPlaces] = {};
  uint64_t carried = 0;
  uint32_t value = 0;
};

class RowSource {
 public:
  virtual ~RowSource() = default;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // The alpha field of the Image32 this picture loads as.
  int32_t alpha() const { return alpha_; }
  // Whether the file keeps its last row first.
  bool stored_bottom_up() const { return bottom_up_; }

  // Asks for the rows bottom row first (or top row first) from the first row on. False, with
  // nothing changed, when the rows come in the other order and this source cannot turn round.
  bool give_bottom_first(bool bottom_first) {
    bool turned = bottom_first != bottom_up_;
    if (turned && !can_turn()) return false;
    turned_ = turned;
    return true;
  }

  // The picture row (0 is the top) that the next read_row yields, or -1 once every row has been
  // read or reading has failed.
  int32_t next_row() const {
    if (done_ >= height_ || failed_) return -1;
    return bottom_up_ != turned_ ? height_ - 1 - done_ : done_;
  }

  // Decodes the next row into `out` (width pixels) or, when `out` is null, passes over it with the
  // same checks. Returns false on a failure, which has set the error state; a source that failed
  // fails every later call without reporting again.
  bool read_row(uint8_t* out);

  // Passes over the rows not read yet and makes the checks that follow the last row. True when
  // the whole picture is good.
  bool finish();

  bool failed() const { return failed_; }

  // Tells the source that the caller keeps only columns [first, first + count) of every row
  // (before the first row is read): a source may then decode only those, and leave the rest of
  // each row it is handed as it was. Every source checks the whole file all the same.
  void keep_columns(int32_t first, int32_t count) {
    if (first < 0 || count < 0 || first > width_ || count > width_ - first) return;
    kept_first_ = first;
    kept_count_ = count;
    columns_kept(first, count);
  }

  // The texts of what the decoder warned of while it read the picture well all the same (a JPEG's
  // stray bytes before a marker, say), from index 0 on, each once; null past the last.
  virtual const char* warning(int32_t index) const {
    (void)index;
    return nullptr;
  }
  // What the header said of the picture in the format's own terms (picture_facts.hpp), added to
  // `facts`; a source that tells nothing adds none.
  virtual void tell_facts(PictureFacts& facts) const { (void)facts; }
  // What the header says of every pixel the rows will hold (all grey, all from a palette), for
  // outputs that can keep such a picture smaller without changing a pixel. A source claims only
  // what holds for every pixel of every row it decodes; one that knows nothing leaves `colours`
  // as it is (nothing claimed).
  virtual void tell_colours(Colours& colours) const { (void)colours; }

 protected:
  // The next row in file order into `out`, or passed over when `out` is null. False with the
  // error state set. The row is stored_row() of the file.
  virtual bool decode_row(uint8_t* out) = 0;
  // What the format checks after the last row (a palette at the end of the file, say).
  virtual bool finish_checks() { return true; }
  // The decoder's state where the next row begins, and setting it back there. A source that
  // cannot do this returns false from can_turn().
  virtual RowMark mark() const { return {}; }
  virtual void restore(const RowMark& mark) { (void)mark; }
  virtual bool can_turn() const { return true; }
  // The columns the caller keeps (keep_columns), for a source that can decode only those.
  virtual void columns_kept(int32_t first, int32_t count) {
    (void)first;
    (void)count;
  }

  void set_size(int32_t width, int32_t height, int32_t alpha, bool bottom_up) {
    width_ = width;
    height_ = height;
    alpha_ = alpha;
    bottom_up_ = bottom_up;
  }
  // The index in file order (0 is the first row stored) of the row decode_row is asked for.
  int32_t stored_row() const { return stored_; }
  // The columns kept: all of them unless the caller said otherwise.
  int32_t kept_first() const { return kept_first_; }
  int32_t kept_count() const { return kept_count_ < 0 ? width_ : kept_count_; }

 private:
  // The marks of every row (every `stride_`-th when the picture is too high for one each), made
  // by passing over the whole picture; false when it is damaged.
  bool mark_rows();
  bool decode_stored(int32_t stored, uint8_t* out);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t alpha_ = 0;
  bool bottom_up_ = false;
  bool turned_ = false;
  int32_t done_ = 0;
  int32_t stored_ = 0;
  bool failed_ = false;
  int32_t kept_first_ = 0;
  int32_t kept_count_ = -1;
  // Turned round: the marks, and when they are sparse the marks of the rows of one stretch.
  bool marked_ = false;
  int32_t stride_ = 1;
  Buffer<RowMark> marks_;
  Buffer<RowMark> stretch_marks_;
  int32_t stretch_ = -1;
};

// Decodes every row of `source` into `pixels` (width * height pixels, rows from the top) and
// makes the final checks. False on a failure (error state set).
bool pull_rows(RowSource& source, uint8_t* pixels);

// The rows of a source that cannot turn round (a deflate stream), turned round through a scratch
// file: the first time a row is asked for, every row is decoded in the file's order and written
// there, and the whole picture checked; then the rows are read back in any order.
std::unique_ptr<RowSource> turned_through_scratch_file(std::unique_ptr<RowSource> inner);

// Pushes every row of `image` into `sink` in the order the file keeps them (`bottom_up` when the
// file's first row is the picture's last).
class RowSink;
void push_rows(RowSink& sink, const Image32& image, bool bottom_up);

// A writer of one file format.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Writes picture row `row` (0 is the top; width pixels).
  virtual void put_row(int32_t row, const uint8_t* pixels) = 0;
  // Writes what the format keeps after the last row. False when a step of the encoder failed
  // (its output then fails as a failed write does).
  virtual bool finish() { return true; }
  // Whether the format leaves every picture's alpha out (JPEG), so that a caller can say so.
  virtual bool drops_alpha() const { return false; }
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
