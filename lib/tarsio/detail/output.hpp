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
// Given a second buffer, an output writes each full block on a thread of its own while the next
// block fills, so that the system's work of taking the bytes overlaps the work of making them.
//
// A write the system refuses (or that makes no progress, as on a full disk) is remembered, and
// nothing more is written after it; whoever owns the output decides what the failure means.
#ifndef TARSIO_DETAIL_OUTPUT_HPP
#define TARSIO_DETAIL_OUTPUT_HPP

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include "tarsio/platform.h"

namespace tarsio::detail {

// Writes one block at a time on a thread of its own: each block handed over is written while the
// caller fills the next.
class BlockWriter {
 public:
  BlockWriter(int fd, bool placed) : fd_(fd), placed_(placed) {}
  ~BlockWriter() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Starts the thread; false when the system has none to give.
  bool start() {
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  // Waits until the block in hand is written, then hands `count` bytes at `data` over, to go at
  // `offset` (or next, for an output written in order). The bytes must stay until the next call.
  void hand_over(uint64_t offset, const uint8_t* data, size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return !busy_; });
    offset_ = offset;
    data_ = data;
    count_ = count;
    busy_ = true;
    guard.unlock();
    changed_.notify_all();
  }
  // Waits until every block handed over is written.
  void wait() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return !busy_; });
  }
  bool failed() const { return failed_.load(); }
  int error() const { return error_.load(); }

 private:
  void run() {
    for (;;) {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [&] { return busy_ || stopping_; });
      if (!busy_) return;
      guard.unlock();
      if (!failed_.load()) {
        int64_t put = placed_ ? platform::write_at(fd_, static_cast<int64_t>(offset_), data_, count_)
                              : platform::write_fully(fd_, data_, count_);
        if (put != static_cast<int64_t>(count_)) {
          error_.store(errno);
          failed_.store(true);
        }
      }
      guard.lock();
      busy_ = false;
      guard.unlock();
      changed_.notify_all();
    }
  }

  int fd_;
  bool placed_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool stopping_ = false;
  uint64_t offset_ = 0;
  const uint8_t* data_ = nullptr;
  size_t count_ = 0;
  std::atomic<bool> failed_{false};
  std::atomic<int> error_{0};
};

class FileOutput {
 public:
  enum class Mode {
    // Written from where the descriptor stands, every byte in order. Offsets count from the first
    // byte written.
    kInOrder,
    // A regular file of its own: bytes are written at their offsets, in any order.
    kPlaced,
  };

  // Collects into `storage`, which must outlive the output; with `spare` as well (as large), full
  // blocks are written by a thread of their own while the next one fills.
  FileOutput(int fd, Mode mode, std::span<uint8_t> storage, std::span<uint8_t> spare = {})
      : fd_(fd), mode_(mode), buffer_(storage), spare_(spare) {}

  // Writes `count` bytes of `data` at `offset`.
  void put(uint64_t offset, const void* data, size_t count);
  // Writes everything collected; returns false when any write failed (or fails now).
  bool finish();
  bool failed() const { return failed_ || (writer_ && writer_->failed()); }
  // The system's error number of the write that failed (0 when none did).
  int error() const { return error_ != 0 || !writer_ ? error_ : writer_->error(); }

 private:
  // Writes what is collected; `last` when nothing more will come.
  void flush(bool last = false);
  void write_out(uint64_t offset, const uint8_t* data, size_t count);
  // Every block handed to the writer is written; its failure is the output's.
  void settle() {
    if (!writer_) return;
    writer_->wait();
    if (writer_->failed() && !failed_) {
      failed_ = true;
      error_ = writer_->error();
    }
  }

  int fd_;
  Mode mode_;
  std::span<uint8_t> buffer_;
  std::span<uint8_t> spare_;
  std::unique_ptr<BlockWriter> writer_;
  // The bytes collected are those of [low_, high_) in the file. Collected forwards they lie at the
  // start of the buffer, collected backwards at its end.
  uint64_t low_ = 0;
  uint64_t high_ = 0;
  bool backwards_ = false;
  bool failed_ = false;
  int error_ = 0;
};

inline void FileOutput::put(uint64_t offset, const void* data, size_t count) {
  if (failed() || count == 0) return;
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
    if (failed()) return;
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

inline void FileOutput::flush(bool last) {
  size_t used = static_cast<size_t>(high_ - low_);
  if (used == 0 || failed()) return;
  const uint8_t* block = backwards_ ? buffer_.data() + buffer_.size() - used : buffer_.data();
  // A thread is started only while more is to come: an output of one block (most small pictures)
  // is written here, without the cost of starting one.
  if (!spare_.empty() && !writer_ && !last) {
    writer_.reset(new (std::nothrow) BlockWriter(fd_, mode_ == Mode::kPlaced));
    if (writer_ && !writer_->start()) {
      writer_.reset();
      spare_ = {};  // no thread to be had: written here
    }
  }
  if (writer_ && !last) {
    // The writer takes this buffer; the next block fills the other one, which it has written.
    writer_->hand_over(low_, block, used);
    std::swap(buffer_, spare_);
  } else {
    write_out(low_, block, used);
  }
  low_ = high_;
}

inline void FileOutput::write_out(uint64_t offset, const uint8_t* data, size_t count) {
  settle();  // what was handed over first goes first
  if (failed_) return;
  int64_t put = mode_ == Mode::kPlaced
                    ? platform::write_at(fd_, static_cast<int64_t>(offset), data, count)
                    : platform::write_fully(fd_, data, count);
  if (put != static_cast<int64_t>(count)) {
    failed_ = true;
    error_ = errno;
  }
}

inline bool FileOutput::finish() {
  flush(true);
  settle();
  return !failed_;
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_OUTPUT_HPP
