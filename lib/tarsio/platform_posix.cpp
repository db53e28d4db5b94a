// The platform layer on POSIX systems: the runtime calls of the original platform, provided with
// POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tarsio/platform.h"

// Files over 2 GiB and 64-bit inode numbers need the 64-bit file calls on 32-bit systems too
// (CMakeLists.txt asks for them with _FILE_OFFSET_BITS=64, and for 64-bit times with _TIME_BITS).
static_assert(sizeof(off_t) >= 8, "32-bit file offsets: build with _FILE_OFFSET_BITS=64");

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

int64_t read_at(int fd, int64_t offset, void* buffer, size_t count) {
  ssize_t got;
  do {
    got = ::pread(fd, buffer, count, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return static_cast<int64_t>(got);
}

int64_t write_at(int fd, int64_t offset, const void* buffer, size_t count) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(fd, in + done, count - done, static_cast<off_t>(offset) + done);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;  // no progress: the device is full
    if (put <= 0) return -1;
    done += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(done);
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

int vfprintf(FILE* stream, const char* format, va_list args) {
  return std::vfprintf(stream, format, args);
}

FileKind file_kind(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return FileKind::kOther;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  return S_ISDIR(st.st_mode) ? FileKind::kDirectory : FileKind::kOther;
}

bool is_readable_file(const char* path) {
  int fd = open(path, kOpenReadOnly | kOpenBinary, 0);
  if (fd < 0) return false;
  struct stat st;
  bool is_file = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return is_file;
}

bool is_directory(const char* path) {
  struct stat st;
  return ::stat(native_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

char* getcwd(char* buffer, size_t size) {
  return ::getcwd(buffer, size);
}

int chdir(const char* path) {
  return ::chdir(native_path(path).c_str());
}

bool absolute_paths_begin_with_slash() {
  return true;
}

void debug_output(const char*) {}

const char* path_list_separators() {
  return ";!:";
}

}  // namespace tarsio::platform

// ---- File-system utilities: directory search, file status, running programs ----
// The directory search reads the whole directory when it starts, keeps the matching names sorted
// the way the native file system of the original platform lists them (without regard to case),
// and reads each entry's status as it is delivered. An entry that vanishes in between is passed
// over.

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include "tarsio/tfs_dir.h"
#include "tarsio/tfs_fileops.h"

extern char** environ;

namespace tarsio::platform {
namespace {

struct DirSearch {
  std::string prefix;              // native directory with its final '/', empty for "."
  std::vector<std::string> names;  // matching names, in delivery order
  size_t next = 0;
};

std::map<int32_t, DirSearch> g_searches;
int32_t g_next_search = 1;

unsigned char fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// '*' and '?' matching without regard to case. On a mismatch after a '*', the star takes one more
// character and the rest is tried again; no more than one star is ever pending, so the work stays
// proportional to pattern length times name length.
bool match_simple(const std::string& pattern, const char* name) {
  size_t p = 0, n = 0, star = std::string::npos, star_n = 0;
  size_t name_len = std::strlen(name);
  while (n < name_len) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || fold(static_cast<unsigned char>(pattern[p])) ==
                                         fold(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

// A pattern ending in ".*" also matches names that have no extension at all, so "*.*" matches
// every entry and "readme.*" matches "readme".
bool match_wildcard(const std::string& pattern, const char* name) {
  if (match_simple(pattern, name)) return true;
  size_t len = pattern.size();
  return len >= 2 && pattern.compare(len - 2, 2, ".*") == 0 &&
         match_simple(pattern.substr(0, len - 2), name);
}

bool name_before(const std::string& a, const std::string& b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    unsigned char ca = fold(static_cast<unsigned char>(a[i]));
    unsigned char cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Fills `data` with the next entry that still exists; false (errno ENOENT) when none is left.
bool deliver(DirSearch& search, TFS_FindData* data) {
  while (search.next < search.names.size()) {
    const std::string& name = search.names[search.next++];
    std::string full = search.prefix + name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
    *data = TFS_FindData{};
    data->attrib = S_ISDIR(st.st_mode) ? kFindAttribDirectory : 0;
    if ((st.st_mode & S_IWUSR) == 0) data->attrib |= 0x01;
    data->timeCreate = static_cast<int64_t>(st.st_ctime);
    data->timeAccess = static_cast<int64_t>(st.st_atime);
    data->timeWrite = static_cast<int64_t>(st.st_mtime);
    data->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    std::memcpy(data->name, name.c_str(), name.size() + 1);  // fits: checked when listed
    return true;
  }
  errno = ENOENT;
  return false;
}

int32_t new_search_handle() {
  for (;;) {
    int32_t handle = g_next_search;
    g_next_search = g_next_search == INT32_MAX ? 1 : g_next_search + 1;
    if (g_searches.find(handle) == g_searches.end()) return handle;
  }
}

}  // namespace

int32_t find_first(const char* pattern, TFS_FindData* data) {
  std::string native = native_path(pattern);
  size_t slash = native.rfind('/');
  DirSearch search;
  std::string dir = ".";
  std::string wildcard = native;
  if (slash != std::string::npos) {
    search.prefix = native.substr(0, slash + 1);
    dir = slash == 0 ? "/" : native.substr(0, slash);
    wildcard = native.substr(slash + 1);
  }
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) {
    // A directory that is missing, or a file in its place, counts as "no entries".
    if (errno == ENOTDIR) errno = ENOENT;
    return -1;
  }
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    if (std::strlen(entry->d_name) >= sizeof data->name) continue;
    if (match_wildcard(wildcard, entry->d_name)) search.names.emplace_back(entry->d_name);
  }
  int read_error = errno;
  ::closedir(stream);
  if (read_error != 0) {
    errno = read_error;
    return -1;
  }
  std::sort(search.names.begin(), search.names.end(), name_before);
  if (!deliver(search, data)) return -1;
  int32_t handle = new_search_handle();
  g_searches.emplace(handle, std::move(search));
  return handle;
}

int find_next(int32_t handle, TFS_FindData* data) {
  auto found = g_searches.find(handle);
  if (found == g_searches.end()) {
    errno = EINVAL;
    return -1;
  }
  return deliver(found->second, data) ? 0 : -1;
}

int find_close(int32_t handle) {
  if (g_searches.erase(handle) == 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int stat(const char* path, FileStatus* status) {
  struct stat st;
  if (::stat(native_path(path).c_str(), &st) != 0) return -1;
  *status = FileStatus{};
  status->mode = static_cast<uint16_t>(st.st_mode & 0xFFFF);
  status->size = static_cast<int64_t>(st.st_size);
  status->accessTime = static_cast<int64_t>(st.st_atime);
  status->modifyTime = static_cast<int64_t>(st.st_mtime);
  status->changeTime = static_cast<int64_t>(st.st_ctime);
  return 0;
}

int utime(const char* path, int64_t access_time, int64_t modify_time) {
  // Where the C library keeps 32-bit times for 32-bit programs, a date they cannot hold is refused
  // rather than cut.
  if (static_cast<time_t>(access_time) != access_time ||
      static_cast<time_t>(modify_time) != modify_time) {
    errno = EOVERFLOW;
    return -1;
  }
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(access_time);
  times[1].tv_sec = static_cast<time_t>(modify_time);
  return ::utimensat(AT_FDCWD, native_path(path).c_str(), times, 0);
}

int chmod(const char* path, unsigned mode) {
  return ::chmod(native_path(path).c_str(), static_cast<mode_t>(mode & 07777));
}

int mkdir(const char* path) {
  return ::mkdir(native_path(path).c_str(), 0777);
}

int rmdir(const char* path) {
  return ::rmdir(native_path(path).c_str());
}

bool same_file(const char* path_a, const char* path_b) {
  struct stat a, b;
  return ::stat(native_path(path_a).c_str(), &a) == 0 &&
         ::stat(native_path(path_b).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

char** environment() {
  return environ;
}

int spawn_wait(const char* program, const char* const* argv) {
  if (program == nullptr || program[0] == '\0') return -1;
  std::string native = native_path(program);
  // posix_spawnp takes the vector as non-const for historical reasons; it does not change it.
  std::vector<char*> args;
  if (argv != nullptr && argv[0] != nullptr) {
    for (size_t i = 0; argv[i] != nullptr; ++i)
      args.push_back(const_cast<char*>(argv[i]));
  } else {
    args.push_back(native.data());
  }
  args.push_back(nullptr);
  // The child inherits our output descriptors: what we buffered must come out before its output.
  std::fflush(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, native.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace tarsio::platform

// ---- Environment changes (used by the settings reader's #define) ----
namespace tarsio::platform {

int setenv(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return -1;
  return ::setenv(name, value, 1) == 0 ? 0 : -1;
}

}  // namespace tarsio::platform

// ---- Cores ----
#if defined(__linux__)
#include <sched.h>
#endif

namespace tarsio::platform {

unsigned affinity_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

}  // namespace tarsio::platform

// ---- Mapped files and large blocks (used by the memory file and the allocator) ----
#include <sys/mman.h>

namespace tarsio::platform {
namespace {

size_t page_bytes() {
  static const size_t bytes = [] {
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
  }();
  return bytes;
}

// The lead area takes whole pages before the file's; it ends where the file begins.
size_t lead_pages_bytes(size_t lead) {
  size_t page = page_bytes();
  return (lead + page - 1) / page * page;
}

}  // namespace

void* map_file_after_lead(int fd, size_t size, size_t lead) {
  if (size == 0 || lead % 8 != 0) return nullptr;
  size_t before = lead_pages_bytes(lead);
  if (size > SIZE_MAX - before || !allocation_allowed(before + size)) return nullptr;
  // One anonymous range for both, so that nothing else can come to lie between them; the file
  // then replaces the part behind the lead pages.
  void* range =
      ::mmap(nullptr, before + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (range == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(range);
  void* view = ::mmap(start + before, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0);
  if (view == MAP_FAILED) {
    ::munmap(range, before + size);
    return nullptr;
  }
  // The pages come from the page cache in one call rather than fault by fault. Only read: a write
  // fault would copy every page of a private mapping. Systems without the advice fault lazily.
#ifdef MADV_POPULATE_READ
  ::madvise(view, size, MADV_POPULATE_READ);
#else
  ::madvise(view, size, MADV_WILLNEED);
#endif
  return start + before - lead;
}

void unmap_file_after_lead(void* lead_area, size_t size, size_t lead) {
  if (lead_area == nullptr) return;
  size_t before = lead_pages_bytes(lead);
  ::munmap(static_cast<uint8_t*>(lead_area) + lead - before, before + size);
}

void advise_large_block(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole large pages inside the block can be backed by them.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  auto first = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace tarsio::platform

// ---- Output that replaces a file only when complete ----
#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>

namespace tarsio::platform {
namespace {

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a name finally stands for: symbolic links followed to what they point at, which need
// not exist yet. Gives up (keeping the name as it is then) after as many links as the system
// follows itself.
std::string resolve_links(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) break;
    target.resize(static_cast<size_t>(length));
    path = target[0] == '/' ? target : directory_of(path) + "/" + target;
  }
  return path;
}

// Makes a new file "<prefix>XXXXXX" for writing, the Xs a name no file has: as mkstemp does, but
// with the permission bits `mode` (less the umask), so that a new output has its final bits from
// the start and needs neither the umask asked nor its bits changed. -1 with errno set on failure.
int make_unique_file(std::string& name, mode_t mode) {
  static std::atomic<uint64_t> counter{static_cast<uint64_t>(::getpid()) << 32 ^
                                       static_cast<uint64_t>(::time(nullptr)) ^
                                       reinterpret_cast<uintptr_t>(&name)};
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const size_t tail = name.size() - 6;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Successive values of the counter spread over the names (splitmix64's step).
    uint64_t value = counter.fetch_add(0x9E3779B97F4A7C15u) + 0x9E3779B97F4A7C15u;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
    value ^= value >> 31;
    for (size_t i = 0; i < 6; ++i, value /= 62)
      name[tail + i] = kLetters[value % 62];
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void on_termination_signal(int signal_number) {
  remove_listed_temporaries();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

bool ReplacementFile::open(const char* path) {
  abandon();
  std::string name = native_path(path);
  // What the name is, and, for a symbolic link, what it leads to.
  struct stat st;
  bool exists = ::lstat(name.c_str(), &st) == 0;
  const bool linked = exists && S_ISLNK(st.st_mode);
  if (linked) exists = ::stat(name.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device, a pipe or a directory: written (or refused) as the name itself.
    fd_ = tarsio::platform::open(path, kOpenWriteOnly | kOpenCreate | kOpenTruncate | kOpenBinary,
                                 kPermReadWrite);
    seekable_ = false;
    return fd_ >= 0;
  }
  // The file to replace: what the name's links lead to (where a link leads nowhere yet, the file
  // is made there).
  target_ = linked ? resolve_links(name) : name;
  // A file the user may not write stays as it is, as opening it for writing would refuse.
  if (exists && ::access(target_.c_str(), W_OK) != 0) return false;
  // A new file is made with the bits new files get; one that replaces a file is made private and
  // given the old file's bits when complete.
  mode_ = exists ? static_cast<unsigned>(st.st_mode & 07777) : kModeAsMade;
  size_t slash = target_.rfind('/');
  std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string temporary = directory_of(target_) + "/." + base + ".XXXXXX";
  int fd = make_unique_file(temporary, exists ? 0600 : 0666);
  if (fd < 0) {
    // The directory takes no new file. The old file is not written in place, where a failure
    // on the way (a full disk, a signal) would leave it destroyed.
    if (exists) refusal_ = kNoFileBeside;
    return false;
  }
  fd_ = fd;
  seekable_ = true;
  temporary_ = temporary;
  list_temporary(temporary_.c_str());
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Keep the old file's owner where the system lets us; the new one is ours otherwise.
    [[maybe_unused]] int ignored = ::fchown(fd_, st.st_uid, st.st_gid);
  }
  return true;
}

bool ReplacementFile::writes_regular_file(const char* path) {
  struct stat st;
  return ::stat(native_path(path).c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

namespace {

int duplicate(int fd) {
  int copy;
  do {
    copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  } while (copy < 0 && errno == EINTR);
  return copy;
}

}  // namespace

bool ReplacementFile::open_standard_output() {
  abandon();
  fd_ = duplicate(STDOUT_FILENO);
  seekable_ = false;
  return fd_ >= 0;
}

int standard_input() {
  return duplicate(STDIN_FILENO);
}

int open_scratch_file() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') directory = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  // A file that never has a name, where the file system allows it.
  fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = std::string(directory) + "/.tarsio-scratch.XXXXXX";
  fd = ::mkstemp(name.data());
  if (fd < 0) return -1;
  ::unlink(name.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void set_file_mode(int fd, unsigned mode) {
  ::fchmod(fd, static_cast<mode_t>(mode));
}

bool replace_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void catch_termination_signals() {
  // A write past the file-size limit fails (EFBIG) and is reported like a full disk, rather than
  // ending the process by SIGXFSZ.
  ::signal(SIGXFSZ, SIG_IGN);
  // Every other signal that ends a process by default and can be caught.
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
                            SIGXCPU, SIGVTALRM, SIGPROF}) {
    // A signal the process was told to ignore (nohup) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace tarsio::platform
