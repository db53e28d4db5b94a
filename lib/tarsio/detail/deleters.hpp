// The ways the library releases what it holds on every path out of a scope: deleters for
// std::unique_ptr and an owner of a file descriptor.
//
//   std::unique_ptr<char, FreeDeleter> copy(DupString(text));
//   FilePtr file(tarsio::platform::fopen(name, "r"));
//   std::unique_ptr<DirTracker, ReleasedBy<TFS_FreeDirTracker>> walk(TFS_GetFirstPath());
#ifndef TARSIO_DETAIL_DELETERS_HPP
#define TARSIO_DETAIL_DELETERS_HPP

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tarsio/platform.h"

namespace tarsio::detail {

// Blocks from malloc and the platform allocator.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// Streams that are only read: what fclose reports is not looked at.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Objects that one of the library's own functions releases (FreeNamedList, FreeNamedNode,
// TFS_FreeDirTracker, ...).
template <auto Release>
struct ReleasedBy {
  template <typename T>
  void operator()(T* object) const {
    Release(object);
  }
};

// A low-level file handle, closed when the owner goes unless it was closed before.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the handle over: it is not closed here.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; 0, or -1 when the close failed (for a file written to, data may be lost).
  int close() {
    if (fd_ < 0) return 0;
    int result = platform::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_DELETERS_HPP
