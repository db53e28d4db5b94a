// Output of a file's bytes at their places, through one bounded buffer (or two, one written while
// the other fills).
#include "tarsio/detail/output.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tarsio/platform.h"

namespace tarsio::detail {

FileOutput::FileOutput(int fd, Mode mode, std::span<uint8_t> storage, std::span<uint8_t> spare)
    : fd_(fd),
      mode_(mode),
      blocks_{{storage}, {spare}},
      writer_(
          std::span<Block>(blocks_, spare.empty() ? 1 : 2), 1,
          [this](Block& block, unsigned) { write_block(block.offset, block.data, block.count); },
          [](Block&) {}) {}

FileOutput::~FileOutput() = default;

void FileOutput::put(uint64_t offset, const void* data, size_t count) {
  if (failed() || count == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (mode_ == Mode::kInOrder && offset != high_) {
    failed_ = true;  // out of order: a stream cannot go back
    return;
  }
  std::span<uint8_t> buffer = this->buffer();
  size_t capacity = buffer.size();
  size_t used = static_cast<size_t>(high_ - low_);
  if (used != 0) {
    if (!backwards_ && offset == high_ && used + count <= capacity) {
      std::memcpy(buffer.data() + used, bytes, count);
      high_ += count;
      return;
    }
    bool before = offset + count == low_ && mode_ == Mode::kPlaced;
    if (before && backwards_ && used + count <= capacity) {
      std::memcpy(buffer.data() + capacity - used - count, bytes, count);
      low_ = offset;
      return;
    }
    flush();
    if (failed()) return;
    buffer = this->buffer();
    // What follows is collected from the back of the buffer when the bytes come backwards.
    if (before) backwards_ = true;
    if (offset == high_) backwards_ = false;
  }
  if (mode_ == Mode::kInOrder) backwards_ = false;
  if (count >= capacity) {
    write_out(offset, bytes, count);
    low_ = high_ = offset + count;
    return;
  }
  std::memcpy(backwards_ ? buffer.data() + capacity - count : buffer.data(), bytes, count);
  low_ = offset;
  high_ = offset + count;
}

void FileOutput::flush(bool last) {
  size_t used = static_cast<size_t>(high_ - low_);
  if (used == 0 || failed()) return;
  Block& block = writer_.current();
  block.data =
      backwards_ ? block.storage.data() + block.storage.size() - used : block.storage.data();
  block.count = used;
  block.offset = low_;
  // The writer takes this buffer; the next bytes fill the other one, once it is written. An
  // output of one block (most small pictures) is written here, without starting a thread.
  writer_.submit(last);
  low_ = high_;
}

void FileOutput::write_out(uint64_t offset, const uint8_t* data, size_t count) {
  writer_.finish();  // what was handed over first goes first
  write_block(offset, data, count);
}

void FileOutput::write_block(uint64_t offset, const uint8_t* data, size_t count) {
  if (failed_.load()) return;
  int64_t put = mode_ == Mode::kPlaced
                    ? platform::write_at(fd_, static_cast<int64_t>(offset), data, count)
                    : platform::write_fully(fd_, data, count);
  if (put != static_cast<int64_t>(count)) {
    error_.store(errno);
    failed_.store(true);
  }
}

bool FileOutput::finish() {
  flush(true);
  writer_.finish();
  return !failed_.load();
}

}  // namespace tarsio::detail
