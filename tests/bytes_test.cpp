// The byte reader every picture decoder reads through, over a memory file and over a file read in
// blocks.
#include "tarsio/detail/bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tarsio/readgfx.h"

namespace {

using tarsio::detail::ByteReader;
using tarsio::detail::ByteStream;
using Bytes = std::vector<uint8_t>;

Bytes counting(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

MemFile memory_of(Bytes& bytes) {
  return MemFile{bytes.data(), bytes.data(), static_cast<int32_t>(bytes.size()),
                 static_cast<int32_t>(bytes.size())};
}

// A file that hands out at most `piece` bytes a read, so that every refill path of the reader is
// taken; it counts the reads and can refuse from a given offset on.
class PieceStream final : public ByteStream {
 public:
  PieceStream(Bytes bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t read_at(uint64_t offset, uint8_t* out, size_t count) override {
    ++reads;
    if (offset >= refuse_from) throw tarsio::detail::StreamReadError{};
    if (offset >= bytes_.size()) return 0;
    size_t got = std::min({count, piece_, bytes_.size() - static_cast<size_t>(offset)});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, out);
    return got;
  }
  int reads = 0;
  uint64_t refuse_from = UINT64_MAX;

 private:
  Bytes bytes_;
  size_t piece_;
};

// Every way of reading, the same for both kinds of input: a script of reads and what they give.
void read_numbers_and_the_end(ByteReader& in) {
  EXPECT_EQ(in.u16le(), 0x0A03);
  EXPECT_EQ(in.u16be(), 0x1118);
  EXPECT_EQ(in.u32le(), 0x342D261Fu);
  EXPECT_EQ(in.u32be(), 0x3B424950u);
  EXPECT_FALSE(in.truncated());
  EXPECT_EQ(in.position(), 12u);
  EXPECT_EQ(in.u16le(), std::nullopt);  // one byte left: nothing taken
  EXPECT_TRUE(in.truncated());
  EXPECT_EQ(in.remaining(), 1u);
  EXPECT_EQ(in.u8_or(0xFF), 0x57);
  EXPECT_EQ(in.u8_or(0xFF), 0xFF);
  EXPECT_EQ(in.u8(), std::nullopt);
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(ByteReaderTest, ReadsNumbersAndNeverPastTheEnd) {
  Bytes bytes = counting(13);
  MemFile memory = memory_of(bytes);
  {
    ByteReader in(memory);
    read_numbers_and_the_end(in);
  }
  EXPECT_EQ(memory.remaining, 0);  // the memory file's position follows the reader
  for (size_t piece : {1, 2, 5, 100}) {
    SCOPED_TRACE(piece);
    PieceStream stream(counting(13), piece);
    ByteReader in(stream, 0);
    read_numbers_and_the_end(in);
  }
}

TEST(ByteReaderTest, TakeSkipSeekAndWindowsGiveTheSameBytesEitherWay) {
  const Bytes bytes = counting(1000);
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    Bytes copy = bytes;
    MemFile memory = memory_of(copy);
    PieceStream stream(bytes, piece);
    std::optional<ByteReader> memory_reader, stream_reader;
    ByteReader& in = piece == 0 ? memory_reader.emplace(memory) : stream_reader.emplace(stream, 0);
    ASSERT_TRUE(in.skip(2));
    auto span = in.take(300);  // longer than several pieces: the window grows as needed
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(Bytes(span->begin(), span->end()), Bytes(bytes.begin() + 2, bytes.begin() + 302));
    auto window = in.window(10);
    ASSERT_GE(window.size(), 10u);
    EXPECT_EQ(window[9], bytes[311]);
    in.advance(10);
    EXPECT_EQ(in.position(), 312u);
    auto at = in.bytes_at(990, 10);  // where the position is does not matter, nor changes
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(Bytes(at->begin(), at->end()), Bytes(bytes.end() - 10, bytes.end()));
    EXPECT_FALSE(in.bytes_at(995, 10).has_value());
    EXPECT_EQ(in.position(), 312u);
    in.seek(100);
    EXPECT_EQ(in.u8(), bytes[100]);
    // A second reader of the same data has a position of its own.
    ByteReader fork(in, 500);
    EXPECT_EQ(fork.u8(), bytes[500]);
    EXPECT_EQ(in.u8(), bytes[101]);
    EXPECT_FALSE(in.take(899).has_value());  // one byte short: nothing is taken
    EXPECT_EQ(in.position(), 102u);
    EXPECT_FALSE(in.skip(899));  // a skip that passes the end stops at it
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_TRUE(in.truncated());
  }
}

TEST(ByteReaderTest, MemoryFilePositionOutsideTheDataHasNothingToRead) {
  Bytes bytes = counting(10);
  for (int32_t position : {10, 12, -1}) {
    SCOPED_TRACE(position);
    MemFile memory = memory_of(bytes);
    MemSeek(&memory, position, 0);
    {
      ByteReader in(memory);
      EXPECT_EQ(in.remaining(), 0u);
      EXPECT_FALSE(in.take(1).has_value());
      EXPECT_FALSE(in.skip(1));
    }
    // A reader that could not move leaves the position as it was, inside or outside the data.
    EXPECT_EQ(memory.remaining, 10 - position);
  }
}

TEST(ByteReaderTest, StreamsAreReadInBlocksNotByteByByte) {
  PieceStream stream(counting(1 << 20), SIZE_MAX);
  ByteReader in(stream, 0);
  uint64_t sum = 0;
  while (auto byte = in.u8())
    sum += *byte;
  EXPECT_GT(sum, 0u);
  // 1 MiB in blocks of 256 KiB, and the read that finds the end.
  EXPECT_LE(stream.reads, 5);
  // Skipping needs no reading at all.
  PieceStream again(counting(1 << 20), SIZE_MAX);
  ByteReader skipping(again, 0);
  EXPECT_TRUE(skipping.skip(1 << 19));
  EXPECT_EQ(skipping.u8(), counting(1 << 20)[1 << 19]);
  EXPECT_EQ(again.reads, 1);
}

TEST(ByteReaderTest, ARefusedReadIsThrownToTheOutermostCaller) {
  PieceStream stream(counting(100), 10);
  stream.refuse_from = 40;
  ByteReader in(stream, 0);
  EXPECT_TRUE(in.take(30).has_value());
  EXPECT_THROW(in.take(30), tarsio::detail::StreamReadError);
}

}  // namespace
