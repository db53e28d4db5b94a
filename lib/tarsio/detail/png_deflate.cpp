// The image data of a PNG being written: filtered rows deflated in blocks on a pipeline, or, when
// a row is longer than a block, a row at a time in slices on the calling thread.
#include "tarsio/detail/png_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/pipeline.hpp"
#include "tarsio/detail/png_filter.hpp"
#include "tarsio/platform.h"

namespace tarsio::detail {

namespace {

// What the deflater of one picture may hold, whatever the number of cores: the blocks in flight
// (their rows and their pieces, 2 MiB each for blocks of a megabyte) and the workers (a block's
// filtered bytes and their streams, 2.5 MiB), as many as fit, one worker fewer than the blocks:
// eight blocks and seven workers.
constexpr size_t kBudget = size_t{36} << 20;
// A worker's streams, about: libdeflate's two compressors (653 KiB each in libdeflate 1.14, the
// trial's and the block's; zlib's deflater, 384 KiB, at a level asked), zlib's inflater that
// finds the final mark of a piece, and the row the least sum is chosen in.
constexpr size_t kStreamBytes = size_t{3} << 19;

// One block of rows on its way through the encoder.
struct Block {
  Buffer<uint8_t> raw;     // the row before the block (or zeros), then the block's rows
  Buffer<uint8_t> packed;  // the block deflated
  size_t rows = 0;
  bool last = false;
  PngPiece piece;
};

// What a block is worked with; one a worker.
struct Worker {
  PngBlockCoder coder;
  Buffer<uint8_t> filtered;  // each row's filter type byte and filtered bytes
};

}  // namespace

struct PngDeflater::State {
  size_t row_bytes = 0;
  size_t bpp = 0;
  int level = -1;
  bool filter_rows = true;
  int32_t height = 0;
  Emit emit;
  bool first_piece = true;
  uint32_t adler = 1;
  bool failed = false;
  int32_t rows_done = 0;  // rows put

  // Rows of a block at most (0: rows are longer than a block, and deflated in slices).
  size_t rows_per_block = 0;
  std::vector<Block> blocks;
  std::vector<std::unique_ptr<Worker>> workers;  // one a thread (the first also works here)
  std::unique_ptr<Pipeline<Block>> pipeline;

  // Rows longer than a block: the row above (when the rows are filtered), whose bytes the row
  // being put takes over as each of its slices is filtered; the slice being put, after the last
  // pixel of the slice before it; the starts of the row above and of the row, which its filter is
  // chosen by; a slice of filtered bytes; the slice deflated.
  Buffer<uint8_t> above;
  Buffer<uint8_t> current;
  Buffer<uint8_t> starts;
  Buffer<uint8_t> slice;
  Buffer<uint8_t> packed;
  size_t slice_bytes = 0;  // of a row, whole pixels: with the filter type byte, a piece at most
  bool ended = false;      // the piece that ends the stream is out

  bool start_blocks(bool one_thread);
  bool start_long_rows();
  // Puts, filters and deflates a row longer than a block, a slice at a time.
  void put_long_row(const Convert& convert);

  // Hands a piece out, in order: `filtered` bytes deflated into the `piece.size` bytes at `data`.
  void hand_out(const PngPiece& piece, const uint8_t* data, size_t filtered, bool last) {
    if (!piece.ok) failed = true;
    adler =
        static_cast<uint32_t>(adler32_combine(adler, piece.adler, static_cast<z_off_t>(filtered)));
    // The zlib stream's header (deflate with a 32 KiB window, and the kind of level that made it)
    // goes before the first piece, its checksum after the last.
    const std::array<uint8_t, 2> zlib_head = png_zlib_header(level);
    uint8_t zlib_tail[4];
    store_u32be(zlib_tail, adler);
    std::span<const uint8_t> head;
    std::span<const uint8_t> tail;
    if (first_piece) head = zlib_head;
    if (last) tail = zlib_tail;
    emit(head, std::span<const uint8_t>(data, piece.size), tail);
    first_piece = false;
  }
};

PngDeflater::PngDeflater() = default;
PngDeflater::~PngDeflater() = default;

bool PngDeflater::start(size_t row_bytes, size_t bpp, int32_t height, bool one_thread, Emit emit,
                        int level, bool filtered) {
  auto state = std::make_unique<State>();
  state->row_bytes = row_bytes;
  state->bpp = bpp;
  state->level = level < 0 || level > 9 ? kPngLevelAuto : level;
  state->filter_rows = filtered;
  state->height = height;
  state->emit = std::move(emit);
  bool started =
      row_bytes + 1 <= kPngPieceBytes ? state->start_blocks(one_thread) : state->start_long_rows();
  if (!started) return false;
  state_ = std::move(state);
  return true;
}

bool PngDeflater::State::start_blocks(bool one_thread) {
  size_t filtered_row = row_bytes + 1;
  rows_per_block = std::min(kPngPieceBytes / filtered_row, static_cast<size_t>(height));
  rows_per_block = std::max<size_t>(rows_per_block, 1);
  size_t most = rows_per_block * filtered_row;
  size_t packed_bytes = PngBlockCoder::piece_bound(level, most);
  if (packed_bytes == 0) return false;
  size_t raw = (rows_per_block + 1) * row_bytes;
  // As many blocks as the budget holds with their workers (two at least: one fills while one is
  // deflated), and no more than the cores can work on.
  size_t block_bytes = raw + packed_bytes;
  size_t worker_bytes = most + kStreamBytes;
  size_t fit = std::max<size_t>(2, (kBudget + worker_bytes) / (block_bytes + worker_bytes));
  // No more workers than the picture has blocks.
  size_t pieces = (static_cast<size_t>(height) + rows_per_block - 1) / rows_per_block;
  unsigned cores = one_thread || pieces < 2 ? 1 : platform::usable_cores();
  size_t count = cores > 1 ? std::min<size_t>({fit, cores + 1, pieces + 1}) : 1;
  blocks.resize(count);
  for (Block& block : blocks) {
    if (!block.raw.allocate(raw) || !block.packed.allocate(packed_bytes)) return false;
  }
  std::memset(blocks[0].raw.data(), 0, row_bytes);  // the first row has zeros above it
  unsigned threads = cores > 1 ? static_cast<unsigned>(count - 1) : 0;
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    auto worker = std::make_unique<Worker>();
    if (!worker->coder.start(level, row_bytes, bpp, filter_rows) ||
        !worker->filtered.allocate(most)) {
      if (i == 0) return false;
      threads = i;  // the workers that have their memory
      break;
    }
    workers.push_back(std::move(worker));
  }
  pipeline = std::make_unique<Pipeline<Block>>(
      std::span<Block>(blocks), threads,
      [this](Block& block, unsigned index) {
        Worker& worker = *workers[index];
        block.piece =
            worker.coder.compress(block.raw.data(), block.rows, block.last, worker.filtered.data(),
                                  std::span<uint8_t>(block.packed.data(), block.packed.size()));
      },
      [this](Block& block) {
        hand_out(block.piece, block.packed.data(), block.rows * (row_bytes + 1), block.last);
      });
  return true;
}

// A row longer than a block would make a block, and each of the blocks in flight, hold that row
// several times over (its rows, its filtered bytes, its piece): a picture 20 million pixels wide
// would take hundreds of megabytes. Such rows are instead put, filtered and deflated in slices of
// a block's size as they come, on this thread: the memory is the row above and a few megabytes,
// whatever the width. A block's rows share a deflate stream's window with each other; a row this
// long cannot share it with the row above anyway.
bool PngDeflater::State::start_long_rows() {
  size_t packed_bytes = PngBlockCoder::piece_bound(level, kPngPieceBytes);
  slice_bytes = (kPngPieceBytes - 1) / bpp * bpp;
  auto worker = std::make_unique<Worker>();
  if (packed_bytes == 0 || !worker->coder.start(level, row_bytes, bpp, filter_rows) ||
      !current.allocate(bpp + slice_bytes) || !slice.allocate(kPngPieceBytes) ||
      !packed.allocate(packed_bytes)) {
    return false;
  }
  if (filter_rows) {
    if (!above.allocate(row_bytes) || !starts.allocate(2 * worker->coder.row_sample_length())) {
      return false;
    }
    std::memset(above.data(), 0, row_bytes);  // the first row has zeros above it
  }
  workers.push_back(std::move(worker));
  return true;
}

void PngDeflater::State::put_long_row(const Convert& convert) {
  PngBlockCoder& coder = workers[0]->coder;
  std::span<uint8_t> out(packed.data(), packed.size());
  bool last = ++rows_done >= height;
  uint8_t* carried = current.data();      // the last pixel of the slice before
  uint8_t* bytes = current.data() + bpp;  // the slice
  int filter = 0;
  for (size_t at = 0; at < row_bytes; at += slice_bytes) {
    size_t end = std::min(at + slice_bytes, row_bytes);
    size_t count = end - at;
    convert(at, end, bytes);
    uint8_t* filtered = slice.data();
    size_t length = count;
    if (at == 0) {
      if (filter_rows) {
        // The first slice holds the sample: a quarter of a piece at most.
        size_t sample = coder.row_sample_length();
        std::memcpy(starts.data(), above.data(), sample);
        std::memcpy(starts.data() + sample, bytes, sample);
        filter = coder.choose_row_filter(starts.data(), slice.data(), out);
      }
      *filtered++ = static_cast<uint8_t>(filter);
      ++length;
    }
    if (!filter_rows) {
      std::memcpy(filtered, bytes, count);
    } else if (at == 0) {
      png_filter_span(filter, bytes, above.data(), 0, count, bpp, filtered);
    } else {
      // From the carried pixel on, the row and the row above line up again.
      png_filter_span(filter, carried, above.data() + at - bpp, bpp, bpp + count, bpp, filtered);
    }
    if (filter_rows) {
      // The row above is no longer needed under the slice but beneath its last pixel, which the
      // next slice's first pixel is filtered with: the row takes its place there, one pixel behind.
      if (at == 0) {
        std::memcpy(above.data(), bytes, count - bpp);
      } else {
        std::memcpy(above.data() + at - bpp, carried, count);
      }
      std::memmove(carried, bytes + count - bpp, bpp);
    }
    bool ends = last && end == row_bytes;
    hand_out(coder.deflate_piece(slice.data(), length, ends, out), packed.data(), length, ends);
  }
  if (filter_rows) std::memcpy(above.data() + row_bytes - bpp, carried, bpp);
  ended = last;
}

void PngDeflater::put_row(const Convert& convert) {
  State& state = *state_;
  if (state.rows_per_block == 0) {
    state.put_long_row(convert);
    return;
  }
  Block& block = state.pipeline->current();
  convert(0, state.row_bytes, block.raw.data() + (block.rows + 1) * state.row_bytes);
  // The picture's last row waits for finish, which deflates its block as the stream's end.
  ++block.rows;
  if (++state.rows_done >= state.height || block.rows < state.rows_per_block) return;
  // The next block is filled once it is free; the row above its first row is this block's last
  // (the workers only read it meanwhile).
  Pipeline<Block>& pipeline = *state.pipeline;
  const uint8_t* last_row = block.raw.data() + block.rows * state.row_bytes;
  pipeline.submit(false);
  Block& following = pipeline.current();
  following.rows = 0;
  following.last = false;
  std::memcpy(following.raw.data(), last_row, state.row_bytes);
}

bool PngDeflater::finish() {
  State& state = *state_;
  if (state.rows_per_block == 0) {
    // Rows that never came (none should): the stream still ends.
    if (!state.ended) {
      std::span<uint8_t> out(state.packed.data(), state.packed.size());
      state.hand_out(state.workers[0]->coder.deflate_piece(state.slice.data(), 0, true, out),
                     state.packed.data(), 0, true);
      state.ended = true;
    }
    return !state.failed;
  }
  Pipeline<Block>& pipeline = *state.pipeline;
  pipeline.current().last = true;
  pipeline.submit(true);
  pipeline.finish();
  return !state.failed;
}

}  // namespace tarsio::detail
