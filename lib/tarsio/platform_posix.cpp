// The platform layer on POSIX systems: the runtime calls of the original platform, provided with
// POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tarsio/platform.h"

namespace tarsio::platform {

std::string native_path(const char* path) {
  std::string native = path != nullptr ? path : "";
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

int open(const char* path, int flags, int permission) {
  int native = 0;
  switch (flags & 3) {
    case kOpenWriteOnly:
      native = O_WRONLY;
      break;
    case kOpenReadWrite:
      native = O_RDWR;
      break;
    default:
      native = O_RDONLY;
      break;
  }
  if (flags & kOpenAppend) native |= O_APPEND;
  if (flags & kOpenCreate) native |= O_CREAT;
  if (flags & kOpenTruncate) native |= O_TRUNC;
  if (flags & kOpenExclusive) native |= O_EXCL;
  native |= O_CLOEXEC;
  // The runtime's read and write permission bits (0x100, 0x80) mean owner read and write.
  mode_t mode = 0;
  if (permission & 0x100) mode |= S_IRUSR;
  if (permission & 0x80) mode |= S_IWUSR;
  std::string native_name = native_path(path);
  int fd;
  do {
    fd = ::open(native_name.c_str(), native, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int read(int fd, void* buffer, unsigned count) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, count);
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

int write(int fd, const void* buffer, unsigned count) {
  ssize_t put;
  do {
    put = ::write(fd, buffer, count);
  } while (put < 0 && errno == EINTR);
  return static_cast<int>(put);
}

int close(int fd) {
  return ::close(fd);
}

int64_t lseek(int fd, int64_t offset, int origin) {
  return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), origin));
}

int64_t tell(int fd) {
  return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
}

int64_t filelength(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

FILE* fopen(const char* path, const char* mode) {
  return std::fopen(native_path(path).c_str(), mode);
}

int fputs(const char* text, FILE* stream) {
  return std::fputs(text, stream) < 0 ? EOF : 0;
}

bool is_readable_file(const char* path) {
  int fd = open(path, kOpenReadOnly | kOpenBinary, 0);
  if (fd < 0) return false;
  struct stat st;
  bool is_file = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return is_file;
}

char* getcwd(char* buffer, size_t size) {
  return ::getcwd(buffer, size);
}

int chdir(const char* path) {
  return ::chdir(native_path(path).c_str());
}

void debug_output(const char*) {}

}  // namespace tarsio::platform
