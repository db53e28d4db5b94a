// Output in large blocks for the picture writers.
//
// The writers' files are the same bytes as a write per pixel (or per byte) would give, but they go
// out through a bounded buffer, so writing a picture costs a few system calls and no copy of the
// whole picture.
#ifndef TARSIO_DETAIL_BLOCK_WRITER_HPP
#define TARSIO_DETAIL_BLOCK_WRITER_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "tarsio/checkglu.h"
#include "tarsio/ensure.h"
#include "tarsio/platform.h"

namespace tarsio::detail {

inline constexpr const char kNoProgressMessage[] = "Error writing to file\n";

// Writes all `count` bytes through CHK_write, which ends the process itself when the system
// refuses a write. A short write is not a failure there, so the rest is written again; a write
// that accepts nothing at all would never finish and ends the process as a refused write does.
inline void write_all(int fd, const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  constexpr size_t kMaxChunk = 0x40000000;
  while (count > 0) {
    auto chunk = static_cast<unsigned>(std::min(count, kMaxChunk));
    int written = CHK_write(fd, bytes, chunk);
    if (written <= 0) {
      TK_printf("%s", kNoProgressMessage);
      platform::exit_process(1);
    }
    auto done = std::min(static_cast<size_t>(written), static_cast<size_t>(chunk));
    bytes += done;
    count -= done;
  }
}

// Collects output in one buffer of at most kBlockBytes and writes it out whenever it is full.
class BlockWriter {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;

  // Takes a buffer for `expected` bytes of output, or kBlockBytes if that is less. The buffer
  // comes from platform::allocate; ready() says whether it could be had.
  BlockWriter(int fd, size_t expected)
      : fd_(fd),
        capacity_(std::clamp<size_t>(expected, 1, kBlockBytes)),
        owned_(static_cast<uint8_t*>(platform::allocate(capacity_))),
        buffer_(owned_.get()) {}

  // Collects into the caller's `storage` (for instance an array on the stack), so the writer needs
  // no memory of its own and is always ready. The storage must outlive the writer.
  BlockWriter(int fd, std::span<uint8_t> storage)
      : fd_(fd), capacity_(storage.size()), buffer_(storage.data()) {}

  bool ready() const { return buffer_ != nullptr && capacity_ != 0; }

  void put(const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
      if (used_ == capacity_) flush();
      size_t part = std::min(count, capacity_ - used_);
      std::memcpy(buffer_ + used_, bytes, part);
      used_ += part;
      bytes += part;
      count -= part;
    }
  }

  // Writes what is collected. The owner calls it at the end; nothing is written on destruction.
  void flush() {
    write_all(fd_, buffer_, used_);
    used_ = 0;
  }

 private:
  struct Free {
    void operator()(uint8_t* block) const { std::free(block); }
  };

  int fd_;
  size_t capacity_;
  std::unique_ptr<uint8_t, Free> owned_;
  uint8_t* buffer_;
  size_t used_ = 0;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_BLOCK_WRITER_HPP
