// The strict byte reader that every picture decoder reads its input through.
//
// The input is either a MemFile, all of it in memory, or a file read a block at a time (a
// ByteStream), so that a picture of any size can be read in bounded memory. The decoders see the
// same reader either way: it reads only inside the data, whatever the memory file's position (a
// MemSeek may have moved it before the start or past the end), and it remembers when a read asked
// for more than there was. Formats whose rules give a missing byte a fixed value (TGA and PIC read
// one as 255) ask for that with u8_or, so that reading past the end is always a decision of the
// decoder, never an accident.
//
// Positions are offsets from the start of the data (the file), in 64 bits. A reader over a MemFile
// leaves the memory file's position where it stopped reading when it is destroyed or synced.
#ifndef TARSIO_DETAIL_BYTES_HPP
#define TARSIO_DETAIL_BYTES_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/imagerecords.h"

namespace tarsio::detail {

// Numbers as files keep them: little- or big-endian, 16 or 32 bits, at `bytes`.
constexpr uint16_t load_u16le(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
constexpr uint16_t load_u16be(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}
constexpr uint32_t load_u32le(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}
constexpr uint32_t load_u32be(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
         uint32_t{bytes[3]};
}
constexpr void store_u16le(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}
constexpr void store_u32le(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}
constexpr void store_u32be(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Bytes from the position to the end of the data: 0 when the position is at or past the end or
// before the start (remaining above size).
inline size_t mem_available(const MemFile& file) {
  if (file.remaining <= 0 || file.remaining > file.size) return 0;
  return static_cast<size_t>(file.remaining);
}

// The byte at the position. Only valid while mem_available(file) is not 0.
inline const uint8_t* mem_position(const MemFile& file) {
  return file.base + (static_cast<size_t>(file.size) - static_cast<size_t>(file.remaining));
}

// Moves the position on by `count` bytes, which the caller has checked are available.
inline void mem_advance(MemFile& file, size_t count) {
  file.cursor = const_cast<uint8_t*>(mem_position(file)) + count;
  file.remaining -= static_cast<int32_t>(count);
}

// A file read piece by piece: what a ByteReader refills its window from.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Bytes in the whole file; kUnknownSize for a stream that is only read on (a pipe), whose end
  // is known when a read meets it.
  virtual uint64_t size() const = 0;
  // Reads up to `count` bytes at `offset` into `out`. Returns how many came (0 at the end of the
  // file). A read the system refuses does not return: it throws StreamReadError, which the
  // outermost caller turns into its "cannot read the file" failure.
  virtual size_t read_at(uint64_t offset, uint8_t* out, size_t count) = 0;

  static constexpr uint64_t kUnknownSize = UINT64_MAX;
};

// A read the system refused, with the system's error number.
struct StreamReadError {
  int error = 0;
};

class ByteReader {
 public:
  // Reads `file` from its position on; the position follows the reads.
  explicit ByteReader(MemFile& file) : file_(&file), base_(file.base) {
    size_ = static_cast<uint64_t>(std::max(file.size, 0));
    // A position before the start or past the end has nothing to read: the window stays empty.
    end_offset_ = size_;
    size_t have = mem_available(file);
    if (have != 0) {
      next_ = mem_position(file);
      end_ = next_ + have;
    }
  }

  // Reads `stream` from `offset` on, through a window of its own.
  ByteReader(ByteStream& stream, uint64_t offset)
      : stream_(&stream), size_(stream.size()), end_offset_(std::min(offset, stream.size())) {}

  // A second reader of the same data, from `offset` on, with a position (and window) of its own.
  // It never moves the memory file's position.
  ByteReader(const ByteReader& other, uint64_t offset)
      : stream_(other.stream_),
        base_(other.base_),
        size_(other.size_),
        end_offset_(std::min(offset, other.size_)) {
    if (stream_ == nullptr) {
      next_ = base_ + end_offset_;
      end_ = base_ + size_;
      end_offset_ = size_;
    }
  }

  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;
  ~ByteReader() { sync(); }

  // The offset of the next byte, and the bytes from there to the end of the data.
  uint64_t position() const { return end_offset_ - buffered(); }
  uint64_t size() const { return size_; }
  uint64_t remaining() const { return size_ - std::min(size_, position()); }
  // True once any read asked for more bytes than there were.
  bool truncated() const { return truncated_; }
  // Takes the stream's size again once the stream knows it (a pipe that has been spooled).
  void update_size() {
    if (stream_ != nullptr) size_ = std::min(size_, stream_->size());
  }

  // Makes at least `count` bytes readable in the window; false when the data ends first (the
  // window then holds everything up to the end).
  bool fill(size_t count) {
    if (buffered() >= count) return true;
    if (stream_ == nullptr) return false;
    return refill(count);
  }

  // The window: bytes from the position on that can be read without another refill, at least
  // `count` of them unless the data ends first. Decoders walk it and then advance() past what
  // they used.
  std::span<const uint8_t> window(size_t count = 1) {
    fill(count);
    return {next_, buffered()};
  }

  // Moves past `count` bytes of the window.
  void advance(size_t count) {
    next_ += count;
    moved_ = true;
  }

  // The next `count` bytes, moving past them; nothing (and the position unchanged) when fewer
  // remain.
  std::optional<std::span<const uint8_t>> take(size_t count) {
    if (!fill(count)) {
      truncated_ = true;
      return std::nullopt;
    }
    std::span<const uint8_t> bytes(next_, count);
    advance(count);
    return bytes;
  }

  // Moves to `offset` (at most the end of the data), forwards or back. A stream keeps its window
  // when the place lies in it; one that moves back past the window's start reads the window
  // afresh around the place, so that reading rows from the last to the first costs about two
  // reads of the file rather than a window for every row.
  void seek(uint64_t offset) {
    offset = std::min(offset, size_);
    moved_ = true;
    if (stream_ == nullptr) {
      next_ = base_ + offset;
      end_ = base_ + size_;
      return;
    }
    bool backwards = false;
    if (end_ != nullptr) {
      uint64_t window_start = end_offset_ - static_cast<uint64_t>(end_ - buffer_.data());
      if (offset >= window_start && offset <= end_offset_) {
        next_ = buffer_.data() + (offset - window_start);
        return;
      }
      backwards = offset < window_start;
    }
    next_ = end_ = nullptr;
    end_offset_ = offset;
    if (backwards) {
      uint64_t start = offset - std::min<uint64_t>(offset, kBlockBytes / 2);
      end_offset_ = start;
      fill(static_cast<size_t>(std::min<uint64_t>(kBlockBytes, size_ - start)));
      next_ = buffer_.data() + (offset - start);
      if (next_ > end_) next_ = end_;  // the file has become shorter than the place
    }
  }

  // Moves past `count` bytes. When fewer remain it moves to the end and returns false.
  bool skip(uint64_t count) {
    size_t have = buffered();
    if (count <= have) {
      advance(static_cast<size_t>(count));
      return true;
    }
    count -= have;
    if (have != 0) advance(have);
    if (stream_ == nullptr || count > size_ - end_offset_) {
      truncated_ = true;
      if (stream_ != nullptr) end_offset_ = size_;
      return false;
    }
    // A stream needs nothing read to move on: the window starts again at the new place.
    end_offset_ += count;
    next_ = end_ = nullptr;
    return true;
  }

  std::optional<uint8_t> u8() {
    if (next_ != end_) {
      moved_ = true;
      return *next_++;
    }
    auto bytes = take(1);
    if (!bytes) return std::nullopt;
    return (*bytes)[0];
  }

  // The next byte, or `fill` when there is none (the position then stays where it is).
  uint8_t u8_or(uint8_t fill) {
    auto byte = u8();
    return byte ? *byte : fill;
  }

  std::optional<uint16_t> u16le() { return number<uint16_t, 2>(load_u16le); }
  std::optional<uint16_t> u16be() { return number<uint16_t, 2>(load_u16be); }
  std::optional<uint32_t> u32le() { return number<uint32_t, 4>(load_u32le); }
  std::optional<uint32_t> u32be() { return number<uint32_t, 4>(load_u32be); }

  // `count` bytes at `offset`, wherever the position is, without moving it: for the few things a
  // format keeps at a fixed place (a palette at the end of the file). Nothing when the data does
  // not hold them. The bytes stay valid until the next call.
  std::optional<std::span<const uint8_t>> bytes_at(uint64_t offset, size_t count) {
    if (offset > size_ || count > size_ - offset) return std::nullopt;
    if (stream_ == nullptr) {
      return std::span<const uint8_t>(base_ + offset, count);
    }
    side_.reserve_or_throw(count, 0);
    for (size_t have = 0; have < count;) {
      size_t got = stream_->read_at(offset + have, side_.data() + have, count - have);
      if (got == 0) return std::nullopt;  // the file has become shorter
      have += got;
    }
    return std::span<const uint8_t>(side_.data(), count);
  }

  // Leaves the memory file's position where this reader is.
  void sync() {
    if (file_ == nullptr || !moved_) return;
    auto position = static_cast<int32_t>(this->position());
    file_->cursor = file_->base + position;
    file_->remaining = file_->size - position;
  }

 private:
  size_t buffered() const { return static_cast<size_t>(end_ - next_); }

  // Window size for streams: big enough that a refill is rare, small enough to stay in the cache.
  static constexpr size_t kBlockBytes = size_t{256} << 10;

  bool refill(size_t count) {
    size_t have = buffered();
    // More than the file holds can never be had: nothing is allocated for it.
    if (count - have > size_ - end_offset_) return false;
    // No larger than what is left of the file: a small file costs a small window. The window is
    // not cleared first; only what is read into it is ever touched.
    uint64_t left = have + (size_ - end_offset_);
    size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(count, kBlockBytes), left));
    want = std::max(want, count);
    if (buffer_.size() < want) {
      Buffer<uint8_t> larger;
      larger.allocate_or_throw(want);
      if (have != 0) std::memcpy(larger.data(), next_, have);
      buffer_ = std::move(larger);
    } else if (have != 0 && next_ != buffer_.data()) {
      std::memmove(buffer_.data(), next_, have);
    }
    next_ = buffer_.data();
    end_ = next_ + have;
    while (have < count && end_offset_ < size_) {
      size_t room = buffer_.size() - have;
      size_t got = stream_->read_at(end_offset_, buffer_.data() + have, room);
      if (got == 0) {
        // The data ends here: a stream whose end was not known, or a file that has become
        // shorter since it was opened.
        size_ = end_offset_;
        break;
      }
      have += got;
      end_offset_ += got;
      end_ = next_ + have;
    }
    return have >= count;
  }

  template <typename T, size_t N>
  std::optional<T> number(T (*load)(const uint8_t*)) {
    auto bytes = take(N);
    if (!bytes) return std::nullopt;
    return load(bytes->data());
  }

  MemFile* file_ = nullptr;  // the memory file whose position follows this reader, if any
  ByteStream* stream_ = nullptr;
  const uint8_t* base_ = nullptr;  // all the data, when it is in memory
  uint64_t size_ = 0;
  // The window [next_, end_) ends at offset end_offset_ of the data.
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t end_offset_ = 0;
  Buffer<uint8_t> buffer_;  // a stream's window
  Buffer<uint8_t> side_;
  bool truncated_ = false;
  bool moved_ = false;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_BYTES_HPP
