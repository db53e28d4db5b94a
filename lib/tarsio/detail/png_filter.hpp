// The PNG writer's filters, and the compression of one block of its rows into a piece of the
// picture's zlib stream. The deflater (png_deflate.cpp) gathers the rows into blocks and hands
// each to a worker's PngBlockCoder; the pieces, written in order, make one deflate stream. A row
// longer than a block is filtered with one filter and deflated in slices of a block's size, each
// a piece of its own.
//
// The filters of a block are chosen by trial. The common encoders filter each row with the filter
// whose bytes have the least absolute sum; that is one candidate, and filtering every row with
// None, Sub, Up or Paeth are the others. A sample of the block's rows (one strip of rows in
// sixteen) is filtered each way and deflated at one of libdeflate's fast levels, and the
// candidate whose sample came out smallest filters the whole block. No one candidate is best for
// every picture, nor for every part of one (a sky and the trees below it): on photographs and
// graphics alike the trial comes out 2% smaller than the least sum alone, for an eighth more
// time; a picture of few colours, which no filter suits, a sixth smaller. A row longer than a
// block is judged by its start alone: the trial's sample of it.
//
// The block is then deflated by libdeflate at its level 6 ("auto", the default), which makes
// PNG's filtered bytes as small as zlib's level 6 does, in a third of its time. libdeflate turns
// a buffer into a whole raw deflate stream whose last block is marked final; a piece that more
// pieces follow has that mark cleared and an empty stored block added after its end (what a sync
// flush ends with), so it ends on a byte boundary and the next piece's first block follows it.
// The mark's place is found by inflating the piece with zlib, which can stop at each block's
// start (Z_BLOCK); that also checks the piece. A level the caller gives, 0 to 9, is zlib's
// level, with a sync flush after each piece and zlib's strategy for filtered data (Z_FILTERED)
// where the rows are filtered (its default strategy where they are not).
#ifndef TARSIO_DETAIL_PNG_FILTER_HPP
#define TARSIO_DETAIL_PNG_FILTER_HPP

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarsio/detail/buffer.hpp"

struct libdeflate_compressor;

namespace tarsio::detail {

// The level that leaves the choice to the writer (libdeflate's level 6); 0 to 9 are zlib's.
inline constexpr int kPngLevelAuto = -1;

// The most filtered bytes deflated as one piece: the rows of a block fill about this many, and a
// row that is longer (with its filter type byte) is deflated in slices of this many.
inline constexpr size_t kPngPieceBytes = size_t{1} << 20;

// The five filters of PNG on the bytes `begin` to `end` of one row: `row` the row's bytes, `above`
// the row before (zeros for the first), `bpp` bytes a pixel; the `end - begin` filtered bytes
// (after the filter's type byte, for a whole row) go to `out`.
void png_filter_span(int filter, const uint8_t* row, const uint8_t* above, size_t begin, size_t end,
                     size_t bpp, uint8_t* out);
// The same for the first `length` bytes of the row.
inline void png_filter_row(int filter, const uint8_t* row, const uint8_t* above, size_t length,
                           size_t bpp, uint8_t* out) {
  png_filter_span(filter, row, above, 0, length, bpp, out);
}

// The sum of the filtered bytes taken as signed, the measure of the least-sum choice.
uint64_t png_signed_sum(const uint8_t* bytes, size_t length);

// How the rows of a block are filtered: each with the filter of least sum, or all with one.
enum class PngRowFilters { kLeastSum, kNone, kSub, kUp, kPaeth };

// Filters `rows` rows lying `stride` bytes apart after the row at `above` (the row above the first)
// and writes each as its filter type byte and its first `length` filtered bytes to `out`
// (rows * (length + 1) bytes). `scratch` holds `length` bytes for the least-sum choice.
void png_filter_rows(PngRowFilters how, const uint8_t* above, size_t rows, size_t stride,
                     size_t length, size_t bpp, uint8_t* out, uint8_t* scratch);

// The two bytes of the zlib header for a stream deflated at `level` (kPngLevelAuto, or 0 to 9).
std::array<uint8_t, 2> png_zlib_header(int level);

// One piece compressed: its bytes, the Adler-32 of its filtered bytes, and whether it all went
// well (it does unless the library misbehaves).
struct PngPiece {
  size_t size = 0;
  uint32_t adler = 1;
  bool ok = false;
};

// A worker's filters and deflater for the blocks of one picture.
class PngBlockCoder {
 public:
  PngBlockCoder() = default;
  ~PngBlockCoder();
  PngBlockCoder(const PngBlockCoder&) = delete;
  PngBlockCoder& operator=(const PngBlockCoder&) = delete;

  // Streams and scratch memory for rows of `row_bytes` bytes of `bpp`-byte pixels deflated at
  // `level` (kPngLevelAuto, or 0 to 9), each row filtered or, when `filtered` is false, left as
  // it is (filter 0); false when they cannot be had.
  bool start(int level, size_t row_bytes, size_t bpp, bool filtered = true);

  // The most bytes a piece of `filtered_bytes` filtered bytes can take, its ending included.
  static size_t piece_bound(int level, size_t filtered_bytes);

  // Filters the `rows` rows that follow the row at `above` (row_bytes apart; the row above the
  // first is zeros for a picture's first block) into `filtered` (rows * (row_bytes + 1) bytes),
  // and deflates them into `out` (piece_bound bytes at least): a piece of the picture's deflate
  // stream that ends on a byte boundary, and ends the stream when `last`. Rows of a block fit
  // in a piece: rows * (row_bytes + 1) is at most kPngPieceBytes, or one row.
  PngPiece compress(const uint8_t* above, size_t rows, bool last, uint8_t* filtered,
                    std::span<uint8_t> out);

  // The filters the trial chooses for the block, using `filtered` and `out` (as compress has
  // them) for its samples.
  PngRowFilters choose_filters(const uint8_t* above, size_t rows, uint8_t* filtered,
                               std::span<uint8_t> out) {
    return choose_filters(above, rows, row_bytes_, filtered, out);
  }

  // The bytes of a row's start that choose_row_filter looks at.
  size_t row_sample_length() const { return sample_length(1); }
  // The filter (0 to 4) of a row, as the trial chooses it on the row's start: for rows longer than
  // a piece, deflated in slices. `starts` holds the start of the row above, row_sample_length()
  // bytes, then the start of the row. `filtered` and `out` hold kPngPieceBytes and
  // piece_bound(level, kPngPieceBytes) bytes.
  int choose_row_filter(const uint8_t* starts, uint8_t* filtered, std::span<uint8_t> out);

  // Deflates `length` filtered bytes (at most kPngPieceBytes, or a block's rows) into `out` as a
  // piece, as compress does. `filtered` may be written over with the same bytes.
  PngPiece deflate_piece(uint8_t* filtered, size_t length, bool last, std::span<uint8_t> out);

 private:
  // The bytes of each row the trial filters when it samples `rows` rows.
  size_t sample_length(size_t rows) const;
  // The same as the public one, with the rows `stride` bytes apart.
  PngRowFilters choose_filters(const uint8_t* above, size_t rows, size_t stride, uint8_t* filtered,
                               std::span<uint8_t> out);
  size_t deflate_zlib(const uint8_t* filtered, size_t length, bool last, std::span<uint8_t> out);
  size_t deflate_auto(uint8_t* filtered, size_t length, bool last, std::span<uint8_t> out);
  // Clears the final mark of the piece's last block and ends the piece with an empty stored
  // block; its bytes, `size` of them, inflate to `length` bytes (into `filtered`, which holds
  // them already). The piece's new size, or 0 when it is not a whole deflate stream.
  size_t leave_open(std::span<uint8_t> piece, size_t size, uint8_t* filtered, size_t length);

  int level_ = kPngLevelAuto;
  size_t row_bytes_ = 0;
  size_t bpp_ = 0;
  bool filter_rows_ = true;                 // false: filter 0 on every row, no trial
  libdeflate_compressor* final_ = nullptr;  // the auto level's deflater
  libdeflate_compressor* trial_ = nullptr;  // the trial's fast one
  z_stream deflater_{};                     // a given level's deflater
  z_stream inflater_{};                     // finds the final mark of an auto piece
  bool deflater_started_ = false;
  bool inflater_started_ = false;
  Buffer<uint8_t> scratch_;  // the bytes of a row the least-sum choice filters
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_PNG_FILTER_HPP
