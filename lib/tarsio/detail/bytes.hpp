// The strict byte reader that every picture decoder reads its MemFile through.
//
// It reads only inside the data, whatever the memory file's position (a MemSeek may have moved it
// before the start or past the end), and it remembers when a read asked for more than there was.
// Formats whose rules give a missing byte a fixed value (TGA and PCX read one as 255) ask for that
// with u8_or, so that reading past the end is always a decision of the decoder, never an accident.
#ifndef TARSIO_DETAIL_BYTES_HPP
#define TARSIO_DETAIL_BYTES_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tarsio/readgfx.h"

namespace tarsio::detail {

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

class ByteReader {
 public:
  explicit ByteReader(MemFile& file) : file_(file) {}

  size_t available() const { return mem_available(file_); }
  // True once any read asked for more bytes than there were.
  bool truncated() const { return truncated_; }

  // The next `count` bytes, moving past them; nothing (and the position unchanged) when fewer
  // remain.
  std::optional<std::span<const uint8_t>> take(size_t count) {
    if (count > available()) {
      truncated_ = true;
      return std::nullopt;
    }
    std::span<const uint8_t> bytes(mem_position(file_), count);
    mem_advance(file_, count);
    return bytes;
  }

  // The bytes from the position to the end of the data, without moving past them: for decoders
  // whose hot loops walk the data themselves and then skip() what they used.
  std::span<const uint8_t> rest() const {
    size_t have = available();
    if (have == 0) return {};
    return std::span<const uint8_t>(mem_position(file_), have);
  }

  // Moves past `count` bytes. When fewer remain it moves to the end and returns false.
  bool skip(size_t count) {
    size_t have = available();
    if (count > have) {
      truncated_ = true;
      if (have != 0) mem_advance(file_, have);
      return false;
    }
    mem_advance(file_, count);
    return true;
  }

  std::optional<uint8_t> u8() {
    auto bytes = take(1);
    if (!bytes) return std::nullopt;
    return (*bytes)[0];
  }

  // The next byte, or `fill` when there is none (the position then stays where it is).
  uint8_t u8_or(uint8_t fill) {
    auto byte = u8();
    return byte ? *byte : fill;
  }

  std::optional<uint16_t> u16le() { return number<uint16_t, 2, false>(); }
  std::optional<uint16_t> u16be() { return number<uint16_t, 2, true>(); }
  std::optional<uint32_t> u32le() { return number<uint32_t, 4, false>(); }
  std::optional<uint32_t> u32be() { return number<uint32_t, 4, true>(); }

 private:
  template <typename T, size_t N, bool BigEndian>
  std::optional<T> number() {
    auto bytes = take(N);
    if (!bytes) return std::nullopt;
    T value = 0;
    for (size_t i = 0; i < N; ++i) {
      size_t index = BigEndian ? i : N - 1 - i;
      value = static_cast<T>((value << 8) | (*bytes)[index]);
    }
    return value;
  }

  MemFile& file_;
  bool truncated_ = false;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_BYTES_HPP
