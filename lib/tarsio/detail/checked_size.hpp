// Checked sizes for buffers whose dimensions come from files or callers.
//
// Every width * height * bytes-per-pixel goes through here before it reaches an allocation or an
// index: the product is formed in 64 bits with an overflow test at each step, and a result that
// does not fit this machine's size_t is refused as well, so a 32-bit build cannot wrap either.
#ifndef TARSIO_DETAIL_CHECKED_SIZE_HPP
#define TARSIO_DETAIL_CHECKED_SIZE_HPP

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

namespace tarsio::detail {

// The product of the factors, or nothing when a factor is negative or the product does not fit
// size_t. An empty list gives 1.
inline std::optional<size_t> checked_product(std::initializer_list<int64_t> factors) {
  uint64_t product = 1;
  for (int64_t factor : factors) {
    if (factor < 0) return std::nullopt;
    auto value = static_cast<uint64_t>(factor);
    if (value != 0 && product > std::numeric_limits<uint64_t>::max() / value) return std::nullopt;
    product *= value;
  }
  if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
    if (product > std::numeric_limits<size_t>::max()) return std::nullopt;
  }
  return static_cast<size_t>(product);
}

// Bytes of a pixel block of `width` x `height` pixels of `bytes_per_pixel` bytes each.
inline std::optional<size_t> pixel_bytes(int64_t width, int64_t height, int64_t bytes_per_pixel) {
  return checked_product({width, height, bytes_per_pixel});
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_CHECKED_SIZE_HPP
