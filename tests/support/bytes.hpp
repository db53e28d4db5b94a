// Byte strings for building files: joining pieces and writing numbers in either byte order.
// Header-only and free of GoogleTest, so that the benchmarks use it too.
#ifndef TARSIO_TESTS_SUPPORT_BYTES_HPP
#define TARSIO_TESTS_SUPPORT_BYTES_HPP

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tarsio::test {

using Bytes = std::vector<unsigned char>;

inline void append(Bytes& out, const Bytes& part) {
  out.insert(out.end(), part.begin(), part.end());
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    append(out, part);
  return out;
}

inline Bytes repeat(const Bytes& part, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i)
    append(out, part);
  return out;
}

// `count` bytes that differ from their neighbours: byte i is i * 7 + 3.
inline Bytes counting_bytes(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

// The low 16 or 32 bits of `value`, least significant byte first.
inline Bytes le16(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}
inline Bytes le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The low 16 or 32 bits of `value`, most significant byte first.
inline Bytes be16(uint32_t value) {
  return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
inline Bytes be32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

}  // namespace tarsio::test

#endif  // TARSIO_TESTS_SUPPORT_BYTES_HPP
