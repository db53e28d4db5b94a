#include "tarsio/detail/png_filter.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tarsio::detail {

namespace {

// libdeflate's level for "auto": its levels 7 and up cost half as much again for 1% to 3% less.
constexpr int kAutoLevel = 6;
// The trial's level: the fastest that follows hash chains. Level 1 misses most repeats of whole
// pixels, which are what makes no filter best for a picture of few colours; the trial then picks
// a filter that leaves such a picture a fifth larger.
constexpr int kTrialLevel = 2;
// The trial's sample: strips of kStripRows rows (fewer at a block's end), one strip starting every
// kStripRows * kStripEvery rows, so a block of up to 128 rows is judged by its first eight; at
// most kSampleBytes of them (of rows too long for that, their starts, which the filters treat as
// rows). A strip must be several rows high: deflated one by one, rows hide the repeats from row
// to row that Up and no filter keep.
constexpr size_t kStripRows = 8;
constexpr size_t kStripEvery = 16;
constexpr size_t kSampleBytes = size_t{256} << 10;
// The candidates in the order a tie goes by: the least sum first.
constexpr PngRowFilters kCandidates[] = {PngRowFilters::kLeastSum, PngRowFilters::kNone,
                                         PngRowFilters::kUp, PngRowFilters::kSub,
                                         PngRowFilters::kPaeth};
// A zlib stream's window and memory: the largest, as the common encoders use.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 9;
// What ends a piece that more follow: an empty stored block (its three header bits, zeros, then
// up to the byte boundary; then the length 0 and its complement).
constexpr uint8_t kEmptyStored[] = {0x00, 0x00, 0xFF, 0xFF};

int filter_number(PngRowFilters how) {
  switch (how) {
    case PngRowFilters::kNone:
      return 0;
    case PngRowFilters::kSub:
      return 1;
    case PngRowFilters::kUp:
      return 2;
    case PngRowFilters::kPaeth:
      return 4;
    case PngRowFilters::kLeastSum:
      break;
  }
  return -1;
}

}  // namespace

// The first pixel, which has nothing to its left, is done apart, so that the loops over the rest
// are plain enough for the compiler to do many bytes at once.
void png_filter_span(int filter, const uint8_t* row, const uint8_t* above, size_t begin, size_t end,
                     size_t bpp, uint8_t* out) {
  // From here on, bytes counted from `begin`; the first pixel's end, if it lies in the span.
  size_t length = end - begin;
  size_t first = std::clamp(bpp, begin, end) - begin;
  row += begin;
  above += begin;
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

uint64_t png_signed_sum(const uint8_t* bytes, size_t length) {
  uint64_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    int value = static_cast<int8_t>(bytes[i]);
    sum += static_cast<unsigned>(value < 0 ? -value : value);
  }
  return sum;
}

void png_filter_rows(PngRowFilters how, const uint8_t* above, size_t rows, size_t stride,
                     size_t length, size_t bpp, uint8_t* out, uint8_t* scratch) {
  int fixed = filter_number(how);
  for (size_t r = 0; r < rows; ++r, above += stride, out += length + 1) {
    const uint8_t* row = above + stride;
    if (fixed >= 0) {
      out[0] = static_cast<uint8_t>(fixed);
      png_filter_row(fixed, row, above, length, bpp, out + 1);
      continue;
    }
    uint64_t best = UINT64_MAX;
    for (int filter = 0; filter < 5; ++filter) {
      png_filter_row(filter, row, above, length, bpp, scratch);
      uint64_t sum = png_signed_sum(scratch, length);
      if (sum < best) {
        best = sum;
        out[0] = static_cast<uint8_t>(filter);
        std::memcpy(out + 1, scratch, length);
      }
    }
  }
}

std::array<uint8_t, 2> png_zlib_header(int level) {
  // A 32 KiB window, and the level in the two bits zlib gives it (0 fastest to 3 slowest); the
  // check bits make the pair a multiple of 31. The auto level stands as zlib's default.
  if (level == kPngLevelAuto) level = 6;
  uint8_t flags = level <= 1 ? 0x01 : level <= 5 ? 0x5E : level == 6 ? 0x9C : 0xDA;
  return {0x78, flags};
}

PngBlockCoder::~PngBlockCoder() {
  if (final_ != nullptr) libdeflate_free_compressor(final_);
  if (trial_ != nullptr) libdeflate_free_compressor(trial_);
  if (deflater_started_) deflateEnd(&deflater_);
  if (inflater_started_) inflateEnd(&inflater_);
}

bool PngBlockCoder::start(int level, size_t row_bytes, size_t bpp, bool filtered) {
  level_ = level;
  row_bytes_ = row_bytes;
  bpp_ = bpp;
  // Stored blocks keep every byte as it is: filtering cannot make them smaller.
  filter_rows_ = filtered && level != 0;
  if (filter_rows_) {
    // The least sum filters whole rows of a block; of a row longer than a piece, only the trial's
    // sample, its start.
    size_t longest = row_bytes + 1 <= kPngPieceBytes ? row_bytes : sample_length(1);
    trial_ = libdeflate_alloc_compressor(kTrialLevel);
    if (trial_ == nullptr || !scratch_.allocate(std::max<size_t>(longest, 1))) return false;
  }
  if (level == kPngLevelAuto) {
    final_ = libdeflate_alloc_compressor(kAutoLevel);
    inflater_started_ = inflateInit2(&inflater_, -kWindowBits) == Z_OK;
    return final_ != nullptr && inflater_started_;
  }
  deflater_started_ = deflateInit2(&deflater_, level, Z_DEFLATED, -kWindowBits, kMemLevel,
                                   filter_rows_ ? Z_FILTERED : Z_DEFAULT_STRATEGY) == Z_OK;
  return deflater_started_;
}

size_t PngBlockCoder::piece_bound(int level, size_t filtered_bytes) {
  // libdeflate's bound (the trial's samples go there too whatever the level), or zlib's for the
  // stream's parameters where it is larger; then the ending a piece gets (a byte of the stored
  // block's header bits, and its lengths; zlib's sync flush is no longer).
  size_t bound = libdeflate_deflate_compress_bound(nullptr, filtered_bytes);
  if (level != kPngLevelAuto) {
    z_stream probe{};
    if (deflateInit2(&probe, level, Z_DEFLATED, -kWindowBits, kMemLevel, Z_FILTERED) != Z_OK)
      return 0;
    bound = std::max<size_t>(bound, deflateBound(&probe, static_cast<uLong>(filtered_bytes)));
    deflateEnd(&probe);
  }
  return bound + 1 + sizeof kEmptyStored;
}

size_t PngBlockCoder::sample_length(size_t rows) const {
  size_t sampled = 0;
  for (size_t r = 0; r < rows; r += kStripRows * kStripEvery)
    sampled += std::min(kStripRows, rows - r);
  return std::clamp<size_t>(kSampleBytes / std::max<size_t>(sampled, 1), std::min(bpp_, row_bytes_),
                            row_bytes_);
}

PngRowFilters PngBlockCoder::choose_filters(const uint8_t* above, size_t rows, size_t stride,
                                            uint8_t* filtered, std::span<uint8_t> out) {
  if (!filter_rows_) return PngRowFilters::kNone;
  if (rows == 0) return PngRowFilters::kLeastSum;
  size_t length = sample_length(rows);
  PngRowFilters best = PngRowFilters::kLeastSum;
  size_t smallest = SIZE_MAX;
  for (PngRowFilters how : kCandidates) {
    uint8_t* at = filtered;
    for (size_t r = 0; r < rows; r += kStripRows * kStripEvery) {
      size_t count = std::min(kStripRows, rows - r);
      png_filter_rows(how, above + r * stride, count, stride, length, bpp_, at, scratch_.data());
      at += count * (length + 1);
    }
    size_t size = libdeflate_deflate_compress(trial_, filtered, static_cast<size_t>(at - filtered),
                                              out.data(), out.size());
    if (size != 0 && size < smallest) {
      smallest = size;
      best = how;
    }
  }
  return best;
}

int PngBlockCoder::choose_row_filter(const uint8_t* starts, uint8_t* filtered,
                                     std::span<uint8_t> out) {
  size_t length = sample_length(1);
  PngRowFilters how = choose_filters(starts, 1, length, filtered, out);
  int fixed = filter_number(how);
  if (fixed >= 0) return fixed;
  // The least sum of the row's start, as the trial filtered it.
  png_filter_rows(how, starts, 1, length, length, bpp_, filtered, scratch_.data());
  return filtered[0];
}

PngPiece PngBlockCoder::compress(const uint8_t* above, size_t rows, bool last, uint8_t* filtered,
                                 std::span<uint8_t> out) {
  PngRowFilters how = choose_filters(above, rows, filtered, out);
  png_filter_rows(how, above, rows, row_bytes_, row_bytes_, bpp_, filtered, scratch_.data());
  return deflate_piece(filtered, rows * (row_bytes_ + 1), last, out);
}

PngPiece PngBlockCoder::deflate_piece(uint8_t* filtered, size_t length, bool last,
                                      std::span<uint8_t> out) {
  PngPiece piece;
  // A piece (a megabyte, or a row of a block) is far below zlib's 32-bit counts.
  piece.adler = libdeflate_adler32(1, filtered, length);
  piece.size = level_ == kPngLevelAuto ? deflate_auto(filtered, length, last, out)
                                       : deflate_zlib(filtered, length, last, out);
  piece.ok = piece.size != 0;
  return piece;
}

size_t PngBlockCoder::deflate_zlib(const uint8_t* filtered, size_t length, bool last,
                                   std::span<uint8_t> out) {
  deflateReset(&deflater_);
  deflater_.next_in = const_cast<uint8_t*>(filtered);
  deflater_.avail_in = static_cast<uInt>(length);
  deflater_.next_out = out.data();
  deflater_.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&deflater_, last ? Z_FINISH : Z_SYNC_FLUSH);
  bool complete = last ? result == Z_STREAM_END : result == Z_OK && deflater_.avail_in == 0;
  return complete ? out.size() - deflater_.avail_out : 0;
}

size_t PngBlockCoder::deflate_auto(uint8_t* filtered, size_t length, bool last,
                                   std::span<uint8_t> out) {
  size_t room = out.size() - 1 - sizeof kEmptyStored;
  size_t size = libdeflate_deflate_compress(final_, filtered, length, out.data(), room);
  if (size == 0 || last) return size;
  return leave_open(out, size, filtered, length);
}

size_t PngBlockCoder::leave_open(std::span<uint8_t> piece, size_t size, uint8_t* filtered,
                                 size_t length) {
  // Inflated with Z_BLOCK, zlib stops after each block's end; data_type then says how many bits
  // of the last byte it took are still unread (fewer than 8 there), and whether the block just
  // ended was the final one. The bit after the end of a block that is not final begins the next
  // block, whose first bit is its final mark; the first block begins at bit 0.
  inflateReset(&inflater_);
  inflater_.next_in = piece.data();
  inflater_.avail_in = static_cast<uInt>(size);
  inflater_.next_out = filtered;
  inflater_.avail_out = static_cast<uInt>(length);
  uint64_t last_start = 0;
  uint64_t end = 0;
  for (;;) {
    // A call that only reads the end code of a block (its output full already) reports no
    // progress, yet stops after the block.
    int result = inflate(&inflater_, Z_BLOCK);
    bool stopped = (inflater_.data_type & 128) != 0;
    if (result != Z_OK && !(result == Z_BUF_ERROR && stopped)) return 0;
    if (!stopped) continue;
    uint64_t at = uint64_t{size - inflater_.avail_in} * 8 - (inflater_.data_type & 7);
    if ((inflater_.data_type & 64) != 0) {
      end = at;
      break;
    }
    last_start = at;
  }
  // The final block's end must be the stream's, with only zero bits after it.
  if (inflater_.avail_out != 0 || (end + 7) / 8 != size) return 0;
  unsigned spare = static_cast<unsigned>((8 - end % 8) % 8);
  if (spare != 0 && (piece[size - 1] >> (8 - spare)) != 0) return 0;
  piece[last_start / 8] &= static_cast<uint8_t>(~(1u << (last_start % 8)));
  // The empty stored block's three header bits go into the spare bits where they fit, else into
  // a byte of their own; either way the rest up to the byte boundary is zeros.
  if (spare < 3) piece[size++] = 0;
  std::memcpy(piece.data() + size, kEmptyStored, sizeof kEmptyStored);
  return size + sizeof kEmptyStored;
}

}  // namespace tarsio::detail
