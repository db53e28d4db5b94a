// The PNG writer's filters and block coder (detail/png_filter.hpp). The filtered rows come back
// through the reconstruction the format defines (written here apart from the filters), a row
// filtered in spans is the row filtered whole, and the pieces of every level join into one zlib
// stream that zlib inflates back to them.
#include "tarsio/detail/png_filter.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using tarsio::detail::kPngLevelAuto;
using tarsio::detail::PngBlockCoder;
using tarsio::detail::PngPiece;
using tarsio::detail::PngRowFilters;
using Bytes = std::vector<uint8_t>;

// PNG's reconstruction of one filtered row of `length` bytes, the row above it already whole.
void unfilter(uint8_t type, const uint8_t* in, const uint8_t* above, size_t length, size_t bpp,
              uint8_t* out) {
  for (size_t i = 0; i < length; ++i) {
    int a = i >= bpp ? out[i - bpp] : 0;
    int b = above[i];
    int c = i >= bpp ? above[i - bpp] : 0;
    int predictor = 0;
    switch (type) {
      case 0:
        break;
      case 1:
        predictor = a;
        break;
      case 2:
        predictor = b;
        break;
      case 3:
        predictor = (a + b) / 2;
        break;
      case 4: {
        int estimate = a + b - c;
        int pa = std::abs(estimate - a), pb = std::abs(estimate - b), pc = std::abs(estimate - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        break;
      }
      default:
        ADD_FAILURE() << "filter type " << int{type};
        return;
    }
    out[i] = static_cast<uint8_t>(in[i] + predictor);
  }
}

// Rows of three kinds a writer meets: noise (a photograph's grain), smooth ramps, and a few flat
// colours in runs (a graphic). Row 0 is the zero row above the picture.
enum class Content { kNoise, kRamp, kFlat };

Bytes picture_with_zero_row(Content content, size_t rows, size_t row_bytes, uint32_t seed) {
  Bytes bytes((rows + 1) * row_bytes, 0);
  uint32_t state = seed;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (size_t r = 1; r <= rows; ++r) {
    for (size_t i = 0; i < row_bytes; ++i) {
      uint8_t& byte = bytes[r * row_bytes + i];
      switch (content) {
        case Content::kNoise:
          byte = static_cast<uint8_t>(next() >> 24);
          break;
        case Content::kRamp:
          byte = static_cast<uint8_t>(i / 3 + r * 2 + (next() >> 30));
          break;
        case Content::kFlat:
          byte = static_cast<uint8_t>((i / 48 + r / 5) % 3 * 90 + i % 3);
          break;
      }
    }
  }
  return bytes;
}

TEST(PngFilterTest, EveryChoiceComesBackThroughTheFormatsReconstruction) {
  // Whole rows, and the start of longer rows (as the trial's samples take them), of one pixel and
  // more, with and without alpha.
  struct Case {
    size_t bpp, length, stride;
  };
  const Case kCases[] = {{3, 3, 3},     {4, 4, 4},    {3, 21, 21},
                         {4, 400, 400}, {3, 30, 300}, {4, 8, 12}};
  const PngRowFilters kChoices[] = {PngRowFilters::kLeastSum, PngRowFilters::kNone,
                                    PngRowFilters::kSub, PngRowFilters::kUp, PngRowFilters::kPaeth};
  const int kFixed[] = {-1, 0, 1, 2, 4};
  for (const Case& c : kCases) {
    for (Content content : {Content::kNoise, Content::kRamp, Content::kFlat}) {
      const size_t rows = 6;
      Bytes raw = picture_with_zero_row(content, rows, c.stride, 11);
      for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(testing::Message() << "bpp " << c.bpp << ", " << c.length << " of " << c.stride
                                        << " bytes, content " << int(content) << ", choice " << k);
        Bytes filtered(rows * (c.length + 1));
        Bytes scratch(c.length);
        tarsio::detail::png_filter_rows(kChoices[k], raw.data(), rows, c.stride, c.length, c.bpp,
                                        filtered.data(), scratch.data());
        Bytes above(c.length, 0), row(c.length);
        for (size_t r = 0; r < rows; ++r) {
          const uint8_t* in = filtered.data() + r * (c.length + 1);
          if (kFixed[k] >= 0) {
            EXPECT_EQ(in[0], kFixed[k]);
          }
          unfilter(in[0], in + 1, above.data(), c.length, c.bpp, row.data());
          ASSERT_EQ(row, Bytes(raw.begin() + static_cast<long>((r + 1) * c.stride),
                               raw.begin() + static_cast<long>((r + 1) * c.stride + c.length)))
              << "row " << r;
          above = row;
        }
      }
    }
  }
}

TEST(PngFilterTest, ARowFilteredInSpansIsTheRowFilteredWhole) {
  // Rows longer than a block are filtered a slice at a time: the bytes of every span, wherever it
  // starts (within the first pixel, at its end, beyond), are those of the whole row.
  const size_t kRow = 40;
  Bytes raw = picture_with_zero_row(Content::kNoise, 2, kRow, 3);
  const uint8_t* above = raw.data() + kRow;
  const uint8_t* row = above + kRow;
  for (size_t bpp : {1, 3, 4}) {
    for (int filter = 0; filter < 5; ++filter) {
      Bytes whole(kRow);
      tarsio::detail::png_filter_row(filter, row, above, kRow, bpp, whole.data());
      for (size_t cut : {0, 1, 2, 3, 4, 5, 17, 39, 40}) {
        SCOPED_TRACE(testing::Message()
                     << "bpp " << bpp << ", filter " << filter << ", cut " << cut);
        Bytes spans(kRow);
        tarsio::detail::png_filter_span(filter, row, above, 0, cut, bpp, spans.data());
        tarsio::detail::png_filter_span(filter, row, above, cut, kRow, bpp, spans.data() + cut);
        EXPECT_EQ(spans, whole);
      }
    }
  }
}

// Inflates a raw deflate stream; `ended` says whether it ended the stream.
Bytes inflate_raw(const uint8_t* data, size_t size, size_t expected, bool* ended) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  Bytes out(expected + 16);
  stream.next_in = const_cast<uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_SYNC_FLUSH);
  *ended = result == Z_STREAM_END;
  EXPECT_TRUE(result == Z_OK || result == Z_STREAM_END) << result;
  EXPECT_EQ(stream.avail_in, 0u) << "bytes left after the piece";
  out.resize(out.size() - stream.avail_out);
  inflateEnd(&stream);
  return out;
}

TEST(PngFilterTest, PiecesOfEveryLevelJoinIntoOneZlibStream) {
  // Blocks as the writer makes them: a picture of one pixel, blocks of many rows and a last one
  // empty, blocks of one long row each, and the zlib levels, stored (0) among them.
  struct Case {
    int level;
    size_t width, bpp;
    std::vector<size_t> blocks;  // rows in each block
  };
  const Case kCases[] = {
      {kPngLevelAuto, 1, 4, {1}},
      {kPngLevelAuto, 300, 3, {64, 64, 17, 0}},
      {kPngLevelAuto, 40000, 4, {1, 1, 1}},
      {kPngLevelAuto, 7, 3, {700, 3}},
      {0, 300, 4, {100, 50}},
      {1, 257, 3, {40, 40, 3}},
      {6, 257, 4, {40, 1, 0}},
      {9, 1, 3, {1}},
  };
  for (const Case& c : kCases) {
    for (Content content : {Content::kNoise, Content::kRamp, Content::kFlat}) {
      SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.width << " pixels of "
                                      << c.bpp << " bytes, content " << int(content));
      size_t row_bytes = c.width * c.bpp;
      size_t rows = 0, most = 0;
      for (size_t n : c.blocks) {
        rows += n;
        most = std::max(most, n);
      }
      Bytes raw = picture_with_zero_row(content, rows, row_bytes, 5);
      PngBlockCoder coder;
      ASSERT_TRUE(coder.start(c.level, row_bytes, c.bpp));
      Bytes packed(PngBlockCoder::piece_bound(c.level, most * (row_bytes + 1)));
      Bytes filtered(most * (row_bytes + 1));
      std::array<uint8_t, 2> head = tarsio::detail::png_zlib_header(c.level);
      EXPECT_EQ((head[0] * 256 + head[1]) % 31, 0);
      Bytes stream(head.begin(), head.end());
      Bytes all_filtered;
      uLong adler = adler32(0, nullptr, 0);
      size_t first = 0;
      for (size_t b = 0; b < c.blocks.size(); ++b) {
        size_t n = c.blocks[b];
        bool last = b + 1 == c.blocks.size();
        PngPiece piece =
            coder.compress(raw.data() + first * row_bytes, n, last, filtered.data(), packed);
        ASSERT_TRUE(piece.ok) << "block " << b;
        Bytes block_filtered(filtered.begin(),
                             filtered.begin() + static_cast<long>(n * (row_bytes + 1)));
        EXPECT_EQ(piece.adler,
                  adler32(1, block_filtered.data(), static_cast<uInt>(block_filtered.size())));
        // Each piece stands alone and ends the stream only when it is the last.
        bool ended = false;
        EXPECT_EQ(inflate_raw(packed.data(), piece.size, block_filtered.size(), &ended),
                  block_filtered);
        EXPECT_EQ(ended, last) << "block " << b;
        if (c.level == 0) {
          for (size_t r = 0; r < n; ++r)
            EXPECT_EQ(block_filtered[r * (row_bytes + 1)], 0) << "stored rows are not filtered";
        }
        stream.insert(stream.end(), packed.begin(), packed.begin() + static_cast<long>(piece.size));
        all_filtered.insert(all_filtered.end(), block_filtered.begin(), block_filtered.end());
        adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(block_filtered.size()));
        first += n;
      }
      for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<uint8_t>(adler >> shift));
      Bytes inflated(all_filtered.size() + 1);
      uLongf inflated_size = static_cast<uLongf>(inflated.size());
      ASSERT_EQ(uncompress(inflated.data(), &inflated_size, stream.data(),
                           static_cast<uLong>(stream.size())),
                Z_OK);
      inflated.resize(inflated_size);
      ASSERT_EQ(inflated, all_filtered);
      // And the rows are the picture's.
      Bytes above(row_bytes, 0), row(row_bytes);
      for (size_t r = 0; r < rows; ++r) {
        const uint8_t* in = inflated.data() + r * (row_bytes + 1);
        unfilter(in[0], in + 1, above.data(), row_bytes, c.bpp, row.data());
        ASSERT_EQ(0, std::memcmp(row.data(), raw.data() + (r + 1) * row_bytes, row_bytes))
            << "row " << r;
        above = row;
      }
    }
  }
}

}  // namespace
