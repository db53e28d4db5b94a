// Output of a file's bytes at their places through one bounded buffer.
#include "tarsio/detail/output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tarsio/platform.h"
#include "test_support.hpp"

namespace {

using tarsio::detail::FileOutput;
using tarsio::test::read_file;
using tarsio::test::TempDir;
using Bytes = std::vector<uint8_t>;
namespace platform = tarsio::platform;

// A file of `rows` rows of `row_bytes` bytes, every byte telling its place.
Bytes expected_file(size_t rows, size_t row_bytes) {
  Bytes bytes(rows * row_bytes);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 13 + i / 256);
  return bytes;
}

// Writes the rows of `expected` in `order` through an output of `mode` with a buffer of
// `buffer_bytes`, and returns what the file holds.
Bytes write_rows(const TempDir& dir, FileOutput::Mode mode, size_t buffer_bytes,
                 const std::vector<size_t>& order, size_t row_bytes, const Bytes& expected) {
  std::string path = dir.file("out.bin");
  int fd = tarsio::test::open_binary_output(path);
  EXPECT_GE(fd, 0);
  Bytes storage(buffer_bytes);
  FileOutput out(fd, mode, storage);
  for (size_t row : order)
    out.put(row * row_bytes, expected.data() + row * row_bytes, row_bytes);
  EXPECT_TRUE(out.finish());
  platform::close(fd);
  return read_file(path);
}

TEST(FileOutputTest, RowsInAnyOrderLandAtTheirPlaces) {
  TempDir dir;
  constexpr size_t kRows = 40;
  std::vector<size_t> forwards(kRows);
  std::iota(forwards.begin(), forwards.end(), 0);
  std::vector<size_t> backwards(forwards.rbegin(), forwards.rend());
  std::vector<size_t> shuffled = forwards;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  // Forwards, then backwards, then back to forwards: the buffer turns round each time.
  std::vector<size_t> turning = {10, 11, 12, 9, 8, 7, 13, 14};
  for (size_t row = 0; row < kRows; ++row) {
    if (std::find(turning.begin(), turning.end(), row) == turning.end()) turning.push_back(row);
  }
  struct Case {
    const char* name;
    const std::vector<size_t>* order;
  };
  const Case kOrders[] = {
      {"forwards", &forwards},
      {"backwards", &backwards},
      {"shuffled", &shuffled},
      {"turning", &turning},
  };
  // Rows smaller than the buffer, rows that fill it exactly, and rows larger than it.
  for (size_t row_bytes : {size_t{3}, size_t{16}, size_t{100}}) {
    Bytes expected = expected_file(kRows, row_bytes);
    for (const Case& c : kOrders) {
      SCOPED_TRACE(testing::Message() << c.name << ", rows of " << row_bytes);
      EXPECT_EQ(write_rows(dir, FileOutput::Mode::kPlaced, 16, *c.order, row_bytes, expected),
                expected);
    }
    SCOPED_TRACE("in order");
    EXPECT_EQ(write_rows(dir, FileOutput::Mode::kInOrder, 16, forwards, row_bytes, expected),
              expected);
  }
}

TEST(FileOutputTest, InOrderOutputWritesFromWhereTheDescriptorStands) {
  TempDir dir;
  std::string path = dir.file("prefixed.bin");
  int fd = tarsio::test::open_binary_output(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::write_fully(fd, "head", 4), 4);
  Bytes storage(8);
  FileOutput out(fd, FileOutput::Mode::kInOrder, storage);
  out.put(0, "0123456789", 10);
  out.put(10, "ab", 2);
  EXPECT_TRUE(out.finish());
  // A stream cannot go back: a byte out of order fails the output, as a refused write does.
  out.put(3, "x", 1);
  EXPECT_TRUE(out.failed());
  EXPECT_FALSE(out.finish());
  platform::close(fd);
  Bytes written = read_file(path);
  EXPECT_EQ(std::string(written.begin(), written.end()), "head0123456789ab");
}

TEST(FileOutputTest, AFailedWriteIsRememberedAndStopsTheRest) {
  TempDir dir;
  std::string path = dir.file("read-only.bin");
  tarsio::test::write_file(path, std::string("x"));
  // A descriptor open for reading refuses every write.
  int fd = platform::open(path.c_str(), platform::kOpenReadOnly | platform::kOpenBinary, 0);
  ASSERT_GE(fd, 0);
  Bytes storage(4);
  FileOutput out(fd, FileOutput::Mode::kPlaced, storage);
  out.put(0, "abcdefgh", 8);  // larger than the buffer: written at once, and refused
  EXPECT_TRUE(out.failed());
  out.put(8, "ij", 2);
  EXPECT_FALSE(out.finish());
  // Rows that each fit the buffer: the refusal of the first full block is remembered too.
  FileOutput placed(fd, FileOutput::Mode::kPlaced, storage);
  for (uint64_t row = 0; row < 10; ++row)
    placed.put(row * 3, "abc", 3);
  EXPECT_TRUE(placed.failed());
  EXPECT_FALSE(placed.finish());
  platform::close(fd);
  EXPECT_EQ(read_file(path), Bytes{'x'});
}

}  // namespace
