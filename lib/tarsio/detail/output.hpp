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
// block fills (the pipeline of pipeline.hpp with one worker), so that the system's work of taking
// the bytes overlaps the work of making them.
//
// A write the system refuses (or that makes no progress, as on a full disk) is remembered, and
// nothing more is written after it; whoever owns the output decides what the failure means.
#ifndef TARSIO_DETAIL_OUTPUT_HPP
#define TARSIO_DETAIL_OUTPUT_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tarsio/detail/pipeline.hpp"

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

  // Collects into `storage`, which must outlive the output; with `spare` as well (as large), full
  // blocks are written by a thread of their own while the next one fills.
  FileOutput(int fd, Mode mode, std::span<uint8_t> storage, std::span<uint8_t> spare = {});
  ~FileOutput();
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // Writes `count` bytes of `data` at `offset`.
  void put(uint64_t offset, const void* data, size_t count);
  // Writes everything collected; returns false when any write failed (or fails now).
  bool finish();
  bool failed() const { return failed_.load(); }
  // The system's error number of the write that failed (0 when none did).
  int error() const { return error_.load(); }

 private:
  // A block on its way to the file.
  struct Block {
    std::span<uint8_t> storage;
    const uint8_t* data = nullptr;
    size_t count = 0;
    uint64_t offset = 0;
  };

  std::span<uint8_t> buffer() { return writer_.current().storage; }
  // Writes what is collected; `last` when nothing more will come.
  void flush(bool last = false);
  // Writes `count` bytes at `offset` now (after every block handed over before).
  void write_out(uint64_t offset, const uint8_t* data, size_t count);
  // One write of the system; its failure is the output's.
  void write_block(uint64_t offset, const uint8_t* data, size_t count);

  int fd_;
  Mode mode_;
  Block blocks_[2];
  Pipeline<Block> writer_;
  // The bytes collected are those of [low_, high_) in the file. Collected forwards they lie at the
  // start of the buffer, collected backwards at its end.
  uint64_t low_ = 0;
  uint64_t high_ = 0;
  bool backwards_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<int> error_{0};
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_OUTPUT_HPP
