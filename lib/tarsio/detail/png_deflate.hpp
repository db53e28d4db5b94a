// The image data of a PNG being written: rows filtered and deflated in blocks of about a megabyte,
// each block on its own (on a few threads, or in place), joined into one zlib stream.
//
// The filters of each block are chosen by a trial, and the block is deflated by libdeflate, or by
// zlib at a level asked (png_filter.hpp). Every piece but the last ends on a byte boundary
// without ending the stream, so the pieces, handed out in order, make one deflate stream; its
// checksum is combined from the pieces'. The memory is a budget fixed here, whatever the number
// of cores. A row longer than a block is deflated in slices as it comes, on the calling thread,
// keeping only the row above it: the memory is then two rows and a few megabytes.
#ifndef TARSIO_DETAIL_PNG_DEFLATE_HPP
#define TARSIO_DETAIL_PNG_DEFLATE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace tarsio::detail {

class PngDeflater {
 public:
  // One piece of the zlib stream, in order: the stream's header before the first block's data,
  // its checksum after the last's (either may be empty).
  using Emit = std::function<void(std::span<const uint8_t> head, std::span<const uint8_t> data,
                                  std::span<const uint8_t> tail)>;

  PngDeflater();
  ~PngDeflater();
  PngDeflater(const PngDeflater&) = delete;
  PngDeflater& operator=(const PngDeflater&) = delete;

  // For `height` rows of `row_bytes` bytes of `bpp`-byte pixels (1 for pixels of fewer than 8
  // bits), on threads of its own unless `one_thread`, deflated at zlib's `level` 0 to 9 (-1: the
  // deflater's own choice, libdeflate's level 6), each row filtered or, when `filtered` is false,
  // left as it is (filter 0). `emit` is called for every piece, a megabyte or so each, in order.
  // False when the memory cannot be had.
  bool start(size_t row_bytes, size_t bpp, int32_t height, bool one_thread, Emit emit,
             int level = -1, bool filtered = true);
  // Writes bytes `begin` to `end` of the row being put into `out`; the parts of a row are asked
  // for in order, each a whole number of pixels (of bytes, for pixels of fewer than 8 bits).
  using Convert = std::function<void(size_t begin, size_t end, uint8_t* out)>;
  // Puts the next row: the whole row at once, or, for a row longer than a block, in slices of
  // about a megabyte, so that no copy of such a row is kept beside the row above.
  void put_row(const Convert& convert);
  // Deflates what is left and hands out the last pieces. False when a step of libdeflate or zlib
  // failed.
  bool finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_PNG_DEFLATE_HPP
