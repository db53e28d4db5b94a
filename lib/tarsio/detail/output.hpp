// Output of a file's bytes at their places, through one bounded buffer.
//
// The writers know where every byte of their file goes (the size is known before the first row),
// so into a regular file rows can be written in whatever order they come: a TGA file keeps its
// rows bottom-up, and a picture read top-down fills it from the back. Runs of bytes that follow one
// another, forwards or backwards, are collected into blocks, so writing a picture costs a few
// system calls and no copy of the picture. Anything else (a pipe, a device, a descriptor handed
// over) is written in order: the bytes must then come in the order of the file, and a byte that
// comes out of order fails the output as a refused write would.
//
// A write the system refuses (or that makes no progress, as on a full disk) is remembered, and
// nothing more is written after it; whoever owns the output decides what the failure means.
#ifndef TARSIO_DETAIL_OUTPUT_HPP
#define TARSIO_DETAIL_OUTPUT_HPP

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "tarsio/platform.h"

namespace tarsio::detail {

class FileOutput {
 public:
  enum class Mode {
    // Written from where the descriptor stands, every byte in order. Offsets count from the first
    // byte written.
    kInOrder,
    // A regular file of its own: bytes are written at their offsets, in any order.
    kPlaced,
  };

  // Collects into `storage`, which must outlive the output.
  FileOutput(int fd, Mode mode, std::span<uint8_t> storage)
      : fd_(fd), mode_(mode), buffer_(storage) {}

  // Writes `count` bytes of `data` at `offset`.
  void put(uint64_t offset, const void* data, size_t count);
  // Writes everything collected; returns false when any write failed (or fails now).
  bool finish();
  bool failed() const { return failed_; }
  // The system's error number of the write that failed (0 when none did).
  int error() const { return error_; }

 private:
  void flush();
  void write_out(uint64_t offset, const uint8_t* data, size_t count);

  int fd_;
  Mode mode_;
  std::span<uint8_t> buffer_;
  // The bytes collected are those of [low_, high_) in the file. Collected forwards they lie at the
  // start of the buffer, collected backwards at its end.
  uint64_t low_ = 0;
  uint64_t high_ = 0;
  bool backwards_ = false;
  bool failed_ = false;
  int error_ = 0;
};

inline void FileOutput::put(uint64_t offset, const void* data, size_t count) {
  if (failed_ || count == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (mode_ == Mode::kInOrder && offset != high_) {
    failed_ = true;  // out of order: a stream cannot go back
    return;
  }
  size_t capacity = buffer_.size();
  size_t used = static_cast<size_t>(high_ - low_);
  if (used != 0) {
    if (!backwards_ && offset == high_ && used + count <= capacity) {
      std::memcpy(buffer_.data() + used, bytes, count);
      high_ += count;
      return;
    }
    bool before = offset + count == low_ && mode_ == Mode::kPlaced;
    if (before && backwards_ && used + count <= capacity) {
      std::memcpy(buffer_.data() + capacity - used - count, bytes, count);
      low_ = offset;
      return;
    }
    flush();
    if (failed_) return;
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
  std::memcpy(backwards_ ? buffer_.data() + capacity - count : buffer_.data(), bytes, count);
  low_ = offset;
  high_ = offset + count;
}

inline void FileOutput::flush() {
  size_t used = static_cast<size_t>(high_ - low_);
  if (used == 0 || failed_) return;
  write_out(low_, backwards_ ? buffer_.data() + buffer_.size() - used : buffer_.data(), used);
  low_ = high_;
}

inline void FileOutput::write_out(uint64_t offset, const uint8_t* data, size_t count) {
  int64_t put = mode_ == Mode::kPlaced
                    ? platform::write_at(fd_, static_cast<int64_t>(offset), data, count)
                    : platform::write_fully(fd_, data, count);
  if (put != static_cast<int64_t>(count)) {
    failed_ = true;
    error_ = errno;
  }
}

inline bool FileOutput::finish() {
  flush();
  return !failed_;
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_OUTPUT_HPP
