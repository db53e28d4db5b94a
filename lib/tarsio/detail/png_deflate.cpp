// The image data of a PNG being written: filtered rows deflated in blocks on a pipeline.
#include "tarsio/detail/png_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/pipeline.hpp"
#include "tarsio/platform.h"

namespace tarsio::detail {

namespace {

// The fast deflate level, looking only for runs (the filtered bytes of a picture are mostly runs
// and noise): with good filters it comes within a few percent of the common encoders' default
// size in a fraction of their time.
constexpr int kLevel = 1;
constexpr int kStrategy = Z_RLE;
// Rows are deflated in blocks of about this many filtered bytes; no row may be longer than
// kLongestRow.
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr size_t kLongestRow = size_t{1} << 30;

// The five filters of PNG on one row: `row` the row's bytes, `above` the row before (zeros for the
// first), `bpp` bytes a pixel; the filtered bytes (after the filter's type byte) go to `out`. The
// first pixel, which has nothing to its left, is done apart, so that the loops over the rest are
// plain enough for the compiler to do many bytes at once.
void filter_row(int filter, const uint8_t* row, const uint8_t* above, size_t length, size_t bpp,
                uint8_t* out) {
  size_t first = std::min(bpp, length);
  switch (filter) {
    case 0:
      std::memcpy(out, row, length);
      break;
    case 1:
      std::memcpy(out, row, first);
      for (size_t i = first; i < length; ++i)
        out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(row[i] - above[i]);
      break;
    case 3:
      for (size_t i = 0; i < first; ++i)
        out[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
      for (size_t i = first; i < length; ++i)
        out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
      break;
    default:
      for (size_t i = 0; i < first; ++i)
        out[i] = static_cast<uint8_t>(row[i] - above[i]);  // the predictor is the byte above
      for (size_t i = first; i < length; ++i) {
        int a = row[i - bpp], b = above[i], c = above[i - bpp];
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[i] = static_cast<uint8_t>(row[i] - predictor);
      }
      break;
  }
}

// The sum of the filtered bytes taken as signed, the measure the filter is chosen by.
uint64_t signed_sum(const uint8_t* bytes, size_t length) {
  uint64_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    int value = static_cast<int8_t>(bytes[i]);
    sum += static_cast<unsigned>(value < 0 ? -value : value);
  }
  return sum;
}

// A worker's deflate stream, raw (the zlib header and checksum are written around the pieces).
// What the blocks of one picture may take in memory together, whatever the number of cores: the
// blocks in flight are as many as fit, and the workers one fewer.
constexpr size_t kBlocksBudget = size_t{24} << 20;

// One block of rows on its way through the encoder.
struct Block {
  Buffer<uint8_t> raw;       // the row before the block (or zeros), then the block's rows
  Buffer<uint8_t> filtered;  // each row's filter type byte and filtered bytes
  Buffer<uint8_t> packed;    // the block deflated
  size_t rows = 0;
  bool last = false;
  size_t packed_size = 0;
  uint32_t adler = 1;
  bool failed = false;
};

// zlib's level and strategy for a level asked (-1: the fast level above).
int level_of(int asked) {
  return asked < 0 || asked > 9 ? kLevel : asked;
}
int strategy_of(int asked) {
  return asked < 0 || asked > 9 ? kStrategy : Z_DEFAULT_STRATEGY;
}

class Deflater {
 public:
  bool start(int level) {
    started_ =
        deflateInit2(&stream_, level_of(level), Z_DEFLATED, -15, 8, strategy_of(level)) == Z_OK;
    return started_;
  }
  ~Deflater() {
    if (started_) deflateEnd(&stream_);
  }

  // Filters and deflates `block`; its rows are `row_bytes` bytes of `bpp`-byte pixels.
  void run(Block& block, size_t row_bytes, size_t bpp, bool filtered, Buffer<uint8_t>& candidate) {
    size_t filtered_row = row_bytes + 1;
    for (size_t r = 0; r < block.rows; ++r) {
      const uint8_t* above = block.raw.data() + r * row_bytes;
      const uint8_t* row = above + row_bytes;
      uint8_t* out = block.filtered.data() + r * filtered_row;
      if (!filtered) {
        out[0] = 0;
        std::memcpy(out + 1, row, row_bytes);
        continue;
      }
      uint64_t best = UINT64_MAX;
      for (int filter = 0; filter < 5; ++filter) {
        filter_row(filter, row, above, row_bytes, bpp, candidate.data());
        uint64_t sum = signed_sum(candidate.data(), row_bytes);
        if (sum < best) {
          best = sum;
          out[0] = static_cast<uint8_t>(filter);
          std::memcpy(out + 1, candidate.data(), row_bytes);
        }
      }
    }
    size_t length = block.rows * filtered_row;
    block.adler = static_cast<uint32_t>(adler32(1, block.filtered.data(), static_cast<uInt>(length)));
    deflateReset(&stream_);
    stream_.next_in = block.filtered.data();
    stream_.avail_in = static_cast<uInt>(length);
    stream_.next_out = block.packed.data();
    stream_.avail_out = static_cast<uInt>(block.packed.size());
    int result = deflate(&stream_, block.last ? Z_FINISH : Z_SYNC_FLUSH);
    bool complete = block.last ? result == Z_STREAM_END : result == Z_OK && stream_.avail_in == 0;
    block.failed = !complete;
    block.packed_size = block.packed.size() - stream_.avail_out;
  }

 private:
  z_stream stream_{};
  bool started_ = false;
};


}  // namespace

struct PngDeflater::State {
  size_t row_bytes = 0;
  size_t bpp = 0;
  int level = -1;
  bool filter_rows = true;
  size_t rows_per_block = 1;
  Emit emit;
  std::vector<Block> blocks;
  std::vector<std::unique_ptr<Deflater>> deflaters;  // one a worker (the first also works here)
  std::vector<Buffer<uint8_t>> candidates;
  std::unique_ptr<Pipeline<Block>> pipeline;
  bool first_piece = true;
  uint32_t adler = 1;
  bool failed = false;

  // Hands a deflated block out, in order.
  void retire(Block& block) {
    if (block.failed) failed = true;
    size_t filtered = block.rows * (row_bytes + 1);
    adler = static_cast<uint32_t>(adler32_combine(adler, block.adler, static_cast<z_off_t>(filtered)));
    // The zlib stream's header (deflate with a 32 KiB window, and which of zlib's four kinds of
    // level made it) goes before the first piece, its checksum after the last.
    int made = level_of(level);
    unsigned kind = made <= 1 ? 0 : made <= 5 ? 1 : made == 6 ? 2 : 3;
    unsigned flags = kind << 6;
    flags += 31 - (0x78 * 256 + flags) % 31;
    const uint8_t kZlibHead[2] = {0x78, static_cast<uint8_t>(flags)};
    uint8_t zlib_tail[4];
    store_u32be(zlib_tail, adler);
    std::span<const uint8_t> head;
    std::span<const uint8_t> tail;
    if (first_piece) head = kZlibHead;
    if (block.last) tail = zlib_tail;
    emit(head, std::span<const uint8_t>(block.packed.data(), block.packed_size), tail);
    first_piece = false;
  }
};

PngDeflater::PngDeflater() = default;
PngDeflater::~PngDeflater() = default;

bool PngDeflater::start(size_t row_bytes, size_t bpp, int32_t height, bool one_thread,
                        Emit emit, int level, bool filtered) {
  auto state = std::make_unique<State>();
  state->row_bytes = row_bytes;
  state->bpp = bpp;
  state->level = level;
  state->filter_rows = filtered;
  state->emit = std::move(emit);
  // zlib counts what it is given in 32 bits: a block, which holds one row at least, stays far
  // below that (a row of 1 GiB is a picture 268 million pixels wide).
  size_t filtered_row = row_bytes + 1;
  if (filtered_row > kLongestRow) return false;
  state->rows_per_block = std::max<size_t>(1, kBlockBytes / filtered_row);
  state->rows_per_block = std::min(state->rows_per_block, static_cast<size_t>(height));
  z_stream probe{};
  if (deflateInit2(&probe, level_of(level), Z_DEFLATED, -15, 8, strategy_of(level)) != Z_OK) {
    return false;
  }
  size_t most = state->rows_per_block * filtered_row;
  // Room for the block deflated, its sync flush and the empty last block.
  size_t packed = deflateBound(&probe, static_cast<uLong>(most)) + 64;
  deflateEnd(&probe);
  size_t raw = (state->rows_per_block + 1) * row_bytes;
  // As many blocks as the budget holds (two at least: one fills while one is deflated), and no
  // more than the cores can work on.
  size_t block_bytes = raw + most + packed;
  size_t fit = std::max<size_t>(2, kBlocksBudget / std::max<size_t>(block_bytes, 1));
  // No more workers than the picture has blocks.
  size_t pieces = (static_cast<size_t>(height) + state->rows_per_block - 1) / state->rows_per_block;
  unsigned cores = one_thread || pieces < 2 ? 1 : platform::usable_cores();
  size_t count = cores > 1 ? std::min<size_t>({fit, cores + 1, pieces + 1}) : 1;
  state->blocks.resize(count);
  for (Block& block : state->blocks) {
    if (!block.raw.allocate(raw) || !block.filtered.allocate(most) ||
        !block.packed.allocate(packed)) {
      return false;
    }
  }
  std::memset(state->blocks[0].raw.data(), 0, row_bytes);  // the first row has zeros above it
  unsigned workers = cores > 1 ? static_cast<unsigned>(count - 1) : 0;
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
    auto deflater = std::make_unique<Deflater>();
    Buffer<uint8_t> candidate;
    if (!deflater->start(level) || !candidate.allocate(row_bytes)) {
      if (i == 0) return false;
      workers = i;  // the workers that have their state
      break;
    }
    state->deflaters.push_back(std::move(deflater));
    state->candidates.push_back(std::move(candidate));
  }
  State* self = state.get();
  state->pipeline = std::make_unique<Pipeline<Block>>(
      std::span<Block>(state->blocks), workers,
      [self](Block& block, unsigned worker) {
        self->deflaters[worker]->run(block, self->row_bytes, self->bpp, self->filter_rows,
                                     self->candidates[worker]);
      },
      [self](Block& block) { self->retire(block); });
  state_ = std::move(state);
  return true;
}

uint8_t* PngDeflater::next_row() {
  Block& block = state_->pipeline->current();
  return block.raw.data() + (block.rows + 1) * state_->row_bytes;
}

void PngDeflater::row_done() {
  Block& block = state_->pipeline->current();
  if (++block.rows < state_->rows_per_block) return;
  // The next block is filled once it is free; the row above its first row is this block's last
  // (the workers only read it meanwhile).
  Pipeline<Block>& pipeline = *state_->pipeline;
  const uint8_t* last_row = block.raw.data() + block.rows * state_->row_bytes;
  pipeline.submit(false);
  Block& following = pipeline.current();
  following.rows = 0;
  following.last = false;
  std::memcpy(following.raw.data(), last_row, state_->row_bytes);
}

bool PngDeflater::finish() {
  Pipeline<Block>& pipeline = *state_->pipeline;
  pipeline.current().last = true;
  pipeline.submit(true);
  pipeline.finish();
  return !state_->failed;
}

}  // namespace tarsio::detail
