// Memory of the picture code: blocks from the library's allocator, so that its limit holds for
// them as for a pixel array, released on every way out.
//
//   Buffer<uint8_t> row;
//   if (!row.allocate(width * 4)) return fail(TK_ERR_NOMEM, kNoMemory);
//
// Where a refusal cannot be returned (deep inside a reader's window), allocate_or_throw throws
// OutOfMemory, which the library's C functions turn into their "Out of memory" failure (see
// guard.hpp); no exception ever leaves a C function of the library.
#ifndef TARSIO_DETAIL_BUFFER_HPP
#define TARSIO_DETAIL_BUFFER_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "tarsio/detail/failure.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace tarsio::detail {

// Memory the allocator refused where no failure value can be returned.
struct OutOfMemory {};

inline constexpr const char kOutOfMemory[] = "Out of memory";

template <typename T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Buffer() = default;
  ~Buffer() { std::free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  Buffer& operator=(Buffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }

  // A fresh block of `count` elements, not cleared, in place of the old one (kept when refused).
  bool allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
    void* block = platform::allocate(count * sizeof(T));
    if (block == nullptr) return false;
    std::free(data_);
    data_ = static_cast<T*>(block);
    size_ = count;
    return true;
  }
  void allocate_or_throw(size_t count) {
    if (!allocate(count)) throw OutOfMemory{};
  }
  // At least `count` elements, the first `keep` of them kept.
  void reserve_or_throw(size_t count, size_t keep) {
    if (count <= size_) return;
    Buffer larger;
    larger.allocate_or_throw(count);
    if (keep != 0) std::memcpy(larger.data_, data_, keep * sizeof(T));
    *this = static_cast<Buffer&&>(larger);
  }
  void release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_BUFFER_HPP
