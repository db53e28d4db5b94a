// The platform layer: what the library expects of the C runtime of the system it was designed
// for (low-level file calls with that runtime's open flags, text-mode streams, backslash paths,
// the debugger output channel), provided on the system we run on. One implementation file per
// operating system; the rest of the library calls only this.
//
// Private to the library: not installed, not part of the C interface.
#ifndef TARSIO_PLATFORM_H
#define TARSIO_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tarsio::platform {

// Open flags as the library passes them (the values of the runtime it was written for). They are
// translated to the native flags inside open(); never hand them to the system directly.
enum OpenFlags : int {
  kOpenReadOnly = 0x0000,
  kOpenWriteOnly = 0x0001,
  kOpenReadWrite = 0x0002,
  kOpenAppend = 0x0008,
  kOpenCreate = 0x0100,
  kOpenTruncate = 0x0200,
  kOpenExclusive = 0x0400,
  kOpenText = 0x4000,
  kOpenBinary = 0x8000,
};

// Permission bits of files that open() creates: owner may read and write (0600).
inline constexpr int kPermReadWrite = 0x180;

// The path as the operating system wants it. The library builds paths with backslashes; on POSIX
// they become slashes here, so that every path the library builds also opens.
std::string native_path(const char* path);

// Low-level file calls. They return what the runtime's calls return: -1 on failure.
int open(const char* path, int flags, int permission);
int read(int fd, void* buffer, unsigned count);
int write(int fd, const void* buffer, unsigned count);
int close(int fd);
int64_t lseek(int fd, int64_t offset, int origin);
int64_t tell(int fd);
int64_t filelength(int fd);  // length of the open file, position unchanged; -1 for a bad handle

// Reads until `count` bytes are in, the file ends or a read fails. Returns the number of bytes
// read, or -1 when a read failed before anything came.
int64_t read_fully(int fd, void* buffer, size_t count);
// Writes all `count` bytes, retrying short writes. Returns `count`, or -1 when a write fails.
int64_t write_fully(int fd, const void* buffer, size_t count);

// Streams. fopen translates the path like open(). fgets_text reads like fgets on a stream opened
// in text mode: a carriage return that ends a line (CR LF) is dropped.
FILE* fopen(const char* path, const char* mode);
char* fgets_text(char* buffer, int size, FILE* stream);
// fputs with the runtime's result convention: 0 on success, EOF on failure.
int fputs(const char* text, FILE* stream);

// True when `path` names something that can be opened for reading and is not a directory.
bool is_readable_file(const char* path);

char* getcwd(char* buffer, size_t size);
int chdir(const char* path);

// The debugger output channel; does nothing where there is none.
void debug_output(const char* text);

// The one way the library ends the process on purpose (checked wrappers, assertions, fatal
// messages). Runs the hook when one is set (a test or fuzz harness that must see the end without
// the process going away; the hook must not return), otherwise the runtime's normal exit, so exit
// handlers run and streams are flushed.
using ExitHook = void (*)(int code);
[[noreturn]] void exit_process(int code);
ExitHook set_exit_hook(ExitHook hook);

// The library's malloc. With an allocation limit set (0, the default, means none), any single
// request above it fails as the system would fail it. Blocks are released with std::free.
void* allocate(size_t size);
void* allocate_zeroed(size_t size);
size_t set_allocation_limit(size_t limit);  // returns the previous limit

}  // namespace tarsio::platform

// ---- Environment (used by the environment expansion) ----
namespace tarsio::platform {

// The value of the environment variable `name`, or null when it is not set. The text belongs to
// the environment and stays valid until the environment changes.
const char* getenv(const char* name);

}  // namespace tarsio::platform

#endif  // TARSIO_PLATFORM_H
