// The platform layer: what the library expects of the C runtime of the system it was designed
// for (low-level file calls with that runtime's open flags, text-mode streams, backslash paths,
// the debugger output channel), provided on the system we run on. One implementation file per
// operating system; the rest of the library calls only this.
//
// Private to the library: not installed, not part of the C interface.
#ifndef TARSIO_PLATFORM_H
#define TARSIO_PLATFORM_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tarsio/export.h"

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
// Reads up to `count` bytes at `offset` without using or moving the file position (where the
// system allows; elsewhere the position moves). Returns the number read, 0 at the end of the
// file, -1 on failure.
int64_t read_at(int fd, int64_t offset, void* buffer, size_t count);
// Writes all `count` bytes at `offset` likewise, retrying short writes. Returns `count`, or -1
// when a write fails or makes no progress.
int64_t write_at(int fd, int64_t offset, const void* buffer, size_t count);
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
// vfprintf that reports a stream refusing the text: the count of characters written, or a
// negative value when the stream took none or not all of them.
int vfprintf(FILE* stream, const char* format, va_list args) TARSIO_PRINTF(2, 0);

// What an open descriptor stands for: a regular file, a directory, or anything else (a pipe, a
// device).
enum class FileKind { kRegular, kDirectory, kOther };
FileKind file_kind(int fd);

// True when `path` names something that can be opened for reading and is not a directory.
bool is_readable_file(const char* path);
// True when `path` names an existing directory.
bool is_directory(const char* path);

char* getcwd(char* buffer, size_t size);
int chdir(const char* path);

// True where absolute paths begin with '/' (POSIX); false where they begin with a drive or a
// backslash (Windows), so that a leading '/' can only introduce a command-line switch there.
bool absolute_paths_begin_with_slash();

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
// realloc under the same limit: null (the block kept) when refused.
void* reallocate(void* block, size_t size);
size_t set_allocation_limit(size_t limit);  // returns the previous limit

}  // namespace tarsio::platform

// ---- Environment (used by the environment expansion) ----
namespace tarsio::platform {

// The value of the environment variable `name`, or null when it is not set. The text belongs to
// the environment and stays valid until the environment changes.
const char* getenv(const char* name);

}  // namespace tarsio::platform

// ---- File-system utilities: directory search, file status, running programs ----
// The records below are plain C records of the public headers (tfs_dir.h, tfs_fileops.h); the
// platform layer fills them.
struct TFS_FindData;
struct FileStatus;

namespace tarsio::platform {

// Attribute bit of a directory in a find record.
inline constexpr uint32_t kFindAttribDirectory = 0x10;

// The directory search of the runtime. `pattern` is a path whose last part may hold wildcards:
// '*' any run, '?' one character, letters without regard to case; "*.*" (any pattern ending in
// ".*") also matches names without a dot. Entries are delivered sorted by name without regard to
// case, "." and ".." among them when they match. find_first returns a handle (never 0) and fills
// `data` with the first match, or returns -1; find_next returns 0 with the next match, or -1. On
// failure errno is ENOENT when no (further) entry matches or the directory does not exist, and
// another value for any other failure.
int32_t find_first(const char* pattern, TFS_FindData* data);
int find_next(int32_t handle, TFS_FindData* data);
int find_close(int32_t handle);  // 0, or -1 for a handle that is not open

// File status and changes. Each returns 0 on success, -1 on failure (errno set).
int stat(const char* path, FileStatus* status);
int utime(const char* path, int64_t access_time, int64_t modify_time);
int chmod(const char* path, unsigned mode);  // the permission bits of `mode`
int mkdir(const char* path);                 // one directory, the system's default permissions
int rmdir(const char* path);                 // one empty directory
// True when both paths name the same existing file.
bool same_file(const char* path_a, const char* path_b);

// The characters that separate the directories of the PATH variable: ";" and "!" everywhere, and
// on POSIX also ":", the separator every POSIX PATH is written with.
const char* path_list_separators();

// The process environment array (NAME=value entries, null-terminated). It changes whenever a
// variable is set or removed.
char** environment();

// Runs `program` (looked up along the system's search path, never through a shell) with the
// null-terminated `argv` and waits for it. Returns its exit code, 128 + the signal number when a
// signal ended it, or -1 when it cannot be started.
int spawn_wait(const char* program, const char* const* argv);

}  // namespace tarsio::platform

// ---- Environment changes (used by the settings reader's #define) ----
namespace tarsio::platform {

// Sets the environment variable `name` to a copy of `value`, replacing an earlier value; the
// environment keeps its own copy, so neither text needs to outlive the call. Returns 0, or -1 when
// the system refuses (an empty name, a name holding '=', memory exhausted).
int setenv(const char* name, const char* value);

}  // namespace tarsio::platform

// ---- Mapped files and large blocks (used by the memory file and the allocator) ----
// Reading a large picture costs little; the first touch of fresh memory costs a lot (every page
// is faulted in and cleared by the system). So a large input file is mapped rather than copied,
// and a large block about to be filled whole is offered large pages.
namespace tarsio::platform {

// Maps the `size` bytes of the open file `fd` (size above 0) read and write, copy on write (writes
// never reach the file), directly behind `lead` bytes of fresh writable memory: the lead area
// begins at the returned address and the file's first byte is at that address + `lead`. `lead`
// must be a multiple of 8; the returned address is aligned to 8. Returns null when the file
// cannot be mapped or the allocation limit refuses lead + size bytes; the caller then reads the
// file instead. Released with unmap_file_after_lead with the same size and lead. A file that
// another program shortens while it is mapped makes the bytes past its new end unreadable.
void* map_file_after_lead(int fd, size_t size, size_t lead);
void unmap_file_after_lead(void* lead_area, size_t size, size_t lead);

// A hint that the fresh `size`-byte block at `block` (from allocate) will be filled completely
// soon: the system may back it with large pages, which fault in far faster. Nothing is touched,
// so a block that is never filled costs no memory. allocate and allocate_zeroed give the hint for
// every large block themselves.
void advise_large_block(void* block, size_t size);

// False when the allocation limit (set_allocation_limit) refuses a block of `size` bytes; for the
// requests that do not go through allocate, such as file mappings.
bool allocation_allowed(size_t size);

}  // namespace tarsio::platform

// ---- Cores (used by the outputs that work on several threads) ----

namespace tarsio::platform {

// The number of cores this process may run on, at least 1: its CPU affinity where the system has
// one. The environment variable TARSIO_CORES, set to a number from 1 to 1024, says otherwise, so
// that a test can ask how the library behaves on another machine.
unsigned usable_cores();
// The system's part: the cores of the process's affinity, or 0 when it cannot tell.
// (platform_<system>.cpp)
unsigned affinity_cores();

}  // namespace tarsio::platform

// ---- Output that replaces a file only when complete ----
// A failure while writing must never destroy or half-write a file that was there before. So an
// output is written to a new temporary file beside its target and renamed over the target only
// when complete; a failure removes the temporary and leaves the target as it was.
namespace tarsio::platform {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { abandon(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Whether an output opened for `path` would be a regular file, where bytes may be written at any
  // offset (a file that exists, or one to be made): false for a device, a pipe, a directory.
  static bool writes_regular_file(const char* path);
  // Opens the standard output for writing, as a descriptor of its own in binary mode; it is
  // written directly and never seekable.
  bool open_standard_output();

  // Opens the output for `path`, the name as given. A symbolic link is followed: its target is
  // replaced and the link stays. An existing regular file keeps its permission bits; a new one
  // gets what the system gives new files (0666 less the umask on POSIX). An existing target that
  // may not be written is refused as opening it for writing would be. Something that is not a
  // regular file (a device, a pipe) is opened and written directly. An existing file in a
  // directory that takes no new file is refused (errno says why no new file could be made, and
  // refusal() says more): written in place, a failure on the way would destroy it. Returns false
  // when nothing could be opened.
  bool open(const char* path);
  // What stops open() beyond the system's error number, or "".
  const char* refusal() const { return refusal_; }
  static constexpr const char kNoFileBeside[] =
      "no new file can be made in its folder, and the old file is not written in place";
  int fd() const { return fd_; }
  // True when the output is a regular file, where bytes may be written at any offset.
  bool seekable() const { return seekable_; }

  enum class Failure { kNone, kClose, kReplace };
  // Closes the output and puts it in place of the target. On a failure the temporary is removed
  // (the target is left as it was) and the result says which step failed.
  Failure commit();
  // Closes the complete output and keeps it under its temporary name, to be put in place with
  // others by commit_all. False when the close failed (the temporary is removed then). An output
  // written straight to its target (a device, a pipe) is only closed.
  bool close_pending();
  // Closed by close_pending, waiting for commit_all.
  bool pending() const { return pending_; }
  // Closes the output and removes the temporary; the target is left as it was. Nothing happens
  // after commit() or a previous abandon().
  void abandon();

 private:
  friend bool commit_all(ReplacementFile* const* files, size_t count, size_t* failed);

  int fd_ = -1;
  bool seekable_ = false;
  bool pending_ = false;
  const char* refusal_ = "";
  std::string temporary_;  // empty when writing straight to the target
  std::string target_;
  // The permission bits the target gets, where the system has them; kModeAsMade for a new file,
  // which was made with the bits the system gives new files.
  unsigned mode_ = 0;
  static constexpr unsigned kModeAsMade = ~0u;
};

// Puts every pending file of `files` in place of its target, all of them or none. Each old file is
// set aside under a name of its own first (listed, so that a signal puts it back), then the new
// file takes the name; when a step fails, every name already taken gets its old file back (or
// none, where there was none), and every temporary is removed. The old files set aside are
// removed once every new one is in place. False when a step failed (errno set; `failed`, when not
// null, is the index of the file whose step failed).
bool commit_all(ReplacementFile* const* files, size_t count, size_t* failed = nullptr);

// The system's parts of a replacement (platform_<system>.cpp): the permission bits a finished
// file gets, and the rename that puts it in place of the old one, replacing it.
void set_file_mode(int fd, unsigned mode);
bool replace_file(const std::string& from, const std::string& to);

// The standard input as a descriptor of its own, in binary mode, or -1.
int standard_input();

// A new file for scratch data (a pipe's bytes kept for reading back, rows kept for turning round)
// in the system's directory for temporary files, open for reading and writing. It has no name
// left once made, so nothing of it stays behind whatever ends the process. -1 when none can be
// made.
int open_scratch_file();

// Temporaries not yet renamed or removed are removed when the process ends through
// exit_process, and, once catch_termination_signals() has been called, when a signal such as
// SIGINT or SIGTERM ends it.
void catch_termination_signals();

// The bookkeeping of those temporaries (platform.cpp): a table that a signal handler can walk.
// A path that cannot be listed (memory refused) is not (its owner still removes it on every
// ordinary way out). An old file set aside by commit_all is listed with the name it goes back to.
void list_temporary(const char* path);
void list_set_aside(const char* path, const char* put_back);
void unlist_temporary(const char* path);
void remove_listed_temporaries();

}  // namespace tarsio::platform

#endif  // TARSIO_PLATFORM_H
