// The platform layer on Windows: the library's runtime calls are the Microsoft C runtime's own
// (_open, _read, _findfirst, _spawnvp, _utime, ...), so this side is mostly a straight hand-over.
// The flag values the library passes are that runtime's values; they are still masked to the
// known ones, so a stray bit never reaches the runtime.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "tarsio/platform.h"
#include "tarsio/tfs_dir.h"
#include "tarsio/tfs_fileops.h"

namespace tarsio::platform {

static_assert(kOpenWriteOnly == _O_WRONLY && kOpenReadWrite == _O_RDWR &&
                  kOpenAppend == _O_APPEND && kOpenCreate == _O_CREAT &&
                  kOpenTruncate == _O_TRUNC && kOpenExclusive == _O_EXCL && kOpenText == _O_TEXT &&
                  kOpenBinary == _O_BINARY,
              "the library's open flags are the runtime's");
static_assert(kFindAttribDirectory == _A_SUBDIR, "the directory bit of a find record");

std::string native_path(const char* path) {
  // The runtime takes backslashes and slashes alike.
  return path != nullptr ? path : "";
}

int open(const char* path, int flags, int permission) {
  int native = flags & (_O_WRONLY | _O_RDWR | _O_APPEND | _O_CREAT | _O_TRUNC | _O_EXCL | _O_TEXT |
                        _O_BINARY);
  // Like O_CLOEXEC on the POSIX side: a program started with spawn_wait does not inherit the
  // library's open files.
  native |= _O_NOINHERIT;
  int mode = permission & (_S_IREAD | _S_IWRITE);
  return ::_open(path != nullptr ? path : "", native, mode);
}

int read(int fd, void* buffer, unsigned count) {
  return ::_read(fd, buffer, count);
}

int write(int fd, const void* buffer, unsigned count) {
  return ::_write(fd, buffer, count);
}

int close(int fd) {
  return ::_close(fd);
}

int64_t lseek(int fd, int64_t offset, int origin) {
  return ::_lseeki64(fd, offset, origin);
}

int64_t tell(int fd) {
  return ::_telli64(fd);
}

int64_t filelength(int fd) {
  return ::_filelengthi64(fd);
}

// The runtime has no positioned reads and writes: the position is set first.
int64_t read_at(int fd, int64_t offset, void* buffer, size_t count) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  unsigned chunk = count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count);
  return ::_read(fd, buffer, chunk);
}

int64_t write_at(int fd, int64_t offset, const void* buffer, size_t count) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return write_fully(fd, buffer, count);
}

FILE* fopen(const char* path, const char* mode) {
  return std::fopen(path, mode);
}

int fputs(const char* text, FILE* stream) {
  return std::fputs(text, stream) < 0 ? EOF : 0;
}

int vfprintf(FILE* stream, const char* format, va_list args) {
  // MinGW's C99 formatting (which gives the library %zu and %lld) counts the characters it hands
  // to the stream even when the stream refuses them; the refusal shows only in the stream's error
  // flag.
  bool had_error = std::ferror(stream) != 0;
  int count = std::vfprintf(stream, format, args);
  if (count >= 0 && !had_error && std::ferror(stream) != 0) return -1;
  return count;
}

FileKind file_kind(int fd) {
  struct _stat64 st;
  if (::_fstat64(fd, &st) != 0) return FileKind::kOther;
  if ((st.st_mode & _S_IFMT) == _S_IFREG) return FileKind::kRegular;
  return (st.st_mode & _S_IFMT) == _S_IFDIR ? FileKind::kDirectory : FileKind::kOther;
}

bool is_readable_file(const char* path) {
  // The runtime refuses to open a directory, so a descriptor means a file (or a device).
  int fd = ::_open(path != nullptr ? path : "", _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return false;
  struct _stat64 st;
  bool is_file = ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFDIR) == 0;
  ::_close(fd);
  return is_file;
}

bool is_directory(const char* path) {
  DWORD attributes = ::GetFileAttributesA(path != nullptr ? path : "");
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

char* getcwd(char* buffer, size_t size) {
  return ::_getcwd(buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size));
}

int chdir(const char* path) {
  return ::_chdir(path != nullptr ? path : "");
}

bool absolute_paths_begin_with_slash() {
  return false;
}

void debug_output(const char* text) {
  ::OutputDebugStringA(text);
}

const char* path_list_separators() {
  return ";!";
}

}  // namespace tarsio::platform

// ---- File-system utilities: directory search, file status, running programs ----
// The directory search is the runtime's: its wildcard rules, its order of entries (the file
// system's: sorted without regard to case on NTFS) and its attribute bits. The runtime's search
// handles are pointer-sized; the library keeps 32-bit handles, so they are numbered here.

namespace tarsio::platform {
namespace {

std::map<int32_t, intptr_t> g_searches;
int32_t g_next_search = 1;

void fill(const __finddata64_t& found, TFS_FindData* data) {
  *data = TFS_FindData{};
  data->attrib = found.attrib;
  data->timeCreate = found.time_create;
  data->timeAccess = found.time_access;
  data->timeWrite = found.time_write;
  data->size = found.size > 0 ? static_cast<uint64_t>(found.size) : 0;
  static_assert(sizeof data->name >= sizeof found.name, "a found name fits the record");
  std::memcpy(data->name, found.name, sizeof found.name);
  data->name[sizeof data->name - 1] = '\0';
}

// The directory part of a search pattern: everything before its last separator ("" for none).
std::string directory_of(const char* pattern) {
  std::string dir = pattern;
  size_t end = dir.find_last_of("\\/:");
  if (end == std::string::npos) return "";
  // "C:" and "C:\" name a drive's directory themselves.
  return dir.substr(0, dir[end] == ':' ? end + 1 : end);
}

bool names_a_file(const std::string& path) {
  if (path.empty()) return false;
  int saved = errno;
  struct _stat64 st;
  bool file = ::_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) == 0;
  errno = saved;
  return file;
}

int32_t new_search_handle() {
  for (;;) {
    int32_t handle = g_next_search;
    g_next_search = g_next_search == INT32_MAX ? 1 : g_next_search + 1;
    if (g_searches.find(handle) == g_searches.end()) return handle;
  }
}

// One argument as the runtime's startup code splits a command line: in double quotes when it is
// empty or holds a blank or a quote, with backslashes doubled where they come before a quote.
// _spawnvp joins the vector with spaces and quotes nothing, so "a b" would arrive as two words.
std::string quote_argument(const char* argument) {
  std::string arg = argument;
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace

int32_t find_first(const char* pattern, TFS_FindData* data) {
  __finddata64_t found;
  const char* text = pattern != nullptr ? pattern : "";
  intptr_t runtime_handle = ::_findfirst64(text, &found);
  if (runtime_handle == -1) {
    // A file in place of the directory fails with EINVAL here; like a missing directory, it only
    // means that there are no entries.
    if (errno != ENOENT && names_a_file(directory_of(text))) errno = ENOENT;
    return -1;
  }
  fill(found, data);
  int32_t handle = new_search_handle();
  g_searches.emplace(handle, runtime_handle);
  return handle;
}

int find_next(int32_t handle, TFS_FindData* data) {
  auto search = g_searches.find(handle);
  if (search == g_searches.end()) {
    errno = EINVAL;
    return -1;
  }
  __finddata64_t found;
  if (::_findnext64(search->second, &found) != 0) return -1;
  fill(found, data);
  return 0;
}

int find_close(int32_t handle) {
  auto search = g_searches.find(handle);
  if (search == g_searches.end()) {
    errno = EINVAL;
    return -1;
  }
  int result = ::_findclose(search->second);
  g_searches.erase(search);
  return result;
}

int stat(const char* path, FileStatus* status) {
  struct _stat64 st;
  if (::_stat64(path != nullptr ? path : "", &st) != 0) return -1;
  *status = FileStatus{};
  status->mode = static_cast<uint16_t>(st.st_mode & 0xFFFF);
  status->size = st.st_size;
  status->accessTime = st.st_atime;
  status->modifyTime = st.st_mtime;
  status->changeTime = st.st_ctime;  // the runtime reports the creation time here
  return 0;
}

int utime(const char* path, int64_t access_time, int64_t modify_time) {
  __utimbuf64 times;
  times.actime = access_time;
  times.modtime = modify_time;
  return ::_utime64(path != nullptr ? path : "", &times);
}

int chmod(const char* path, unsigned mode) {
  // The runtime keeps only the owner's write bit: without it the file becomes read-only.
  return ::_chmod(path != nullptr ? path : "", static_cast<int>(mode & (_S_IREAD | _S_IWRITE)));
}

int mkdir(const char* path) {
  return ::_mkdir(path != nullptr ? path : "");
}

int rmdir(const char* path) {
  return ::_rmdir(path != nullptr ? path : "");
}

unsigned affinity_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return 0;
  unsigned count = 0;
  for (; process != 0; process &= process - 1)
    ++count;
  return count;
}

bool same_file(const char* path_a, const char* path_b) {
  // The runtime's status has no file number on Windows; the volume and file index name a file.
  auto identify = [](const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = ::GetFileInformationByHandle(file, info) != 0;
    ::CloseHandle(file);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION a, b;
  return path_a != nullptr && path_b != nullptr && identify(path_a, &a) && identify(path_b, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

char** environment() {
  return _environ;
}

int spawn_wait(const char* program, const char* const* argv) {
  if (program == nullptr || program[0] == '\0') return -1;
  std::vector<std::string> words;
  if (argv != nullptr && argv[0] != nullptr) {
    for (size_t i = 0; argv[i] != nullptr; ++i)
      words.push_back(quote_argument(argv[i]));
  } else {
    words.push_back(quote_argument(program));
  }
  std::vector<const char*> args;
  for (const std::string& word : words)
    args.push_back(word.c_str());
  args.push_back(nullptr);
  // The child inherits our output handles: what we buffered must come out before its output.
  std::fflush(nullptr);
  intptr_t result = ::_spawnvp(_P_WAIT, program, args.data());
  if (result == -1) return -1;
  // A program ended by an exception reports its exception code (0xC0000005 and the like) as its
  // exit code; there are no signals to add 128 to.
  return static_cast<int>(result);
}

}  // namespace tarsio::platform

// ---- Environment changes (used by the settings reader's #define) ----
namespace tarsio::platform {

int setenv(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) {
    return -1;
  }
  // Windows keeps no variable with an empty value: an empty value removes the variable.
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

}  // namespace tarsio::platform

// ---- Mapped files and large blocks ----
// A file view cannot be placed directly behind memory of our own without the placeholder calls
// of recent Windows versions, so large files are read like small ones here, and blocks take
// the system's ordinary pages.
namespace tarsio::platform {

void* map_file_after_lead(int /*fd*/, size_t /*size*/, size_t /*lead*/) {
  return nullptr;
}

void unmap_file_after_lead(void* /*lead_area*/, size_t /*size*/, size_t /*lead*/) {}

void advise_large_block(void* /*block*/, size_t /*size*/) {}

}  // namespace tarsio::platform

// ---- Output that replaces a file only when complete ----
namespace tarsio::platform {
namespace {

unsigned g_replacement_counter = 0;

}  // namespace

bool ReplacementFile::open(const char* path) {
  abandon();
  target_ = path != nullptr ? path : "";
  DWORD attributes = ::GetFileAttributesA(target_.c_str());
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  bool regular = exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  if (exists && !regular) {
    fd_ = tarsio::platform::open(path, kOpenWriteOnly | kOpenCreate | kOpenTruncate | kOpenBinary,
                                 kPermReadWrite);
    seekable_ = false;
    return fd_ >= 0;
  }
  // A read-only file stays as it is, as opening it for writing would refuse.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    errno = EACCES;
    return false;
  }
  size_t slash = target_.find_last_of("\\/:");
  std::string directory = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = directory + "." + base + "." + std::to_string(::GetCurrentProcessId()) +
                            "-" + std::to_string(++g_replacement_counter) + ".tmp";
    int fd = ::_open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      fd_ = fd;
      seekable_ = true;
      temporary_ = temporary;
      list_temporary(temporary_.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  // The directory takes no new file. The old file is not written in place, where a failure on
  // the way would leave it destroyed.
  if (exists) refusal_ = kNoFileBeside;
  return false;
}

bool ReplacementFile::writes_regular_file(const char* path) {
  DWORD attributes = ::GetFileAttributesA(path != nullptr ? path : "");
  return attributes == INVALID_FILE_ATTRIBUTES ||
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool ReplacementFile::open_standard_output() {
  abandon();
  fd_ = ::_dup(1);
  if (fd_ >= 0) ::_setmode(fd_, _O_BINARY);
  seekable_ = false;
  return fd_ >= 0;
}

int standard_input() {
  int fd = ::_dup(0);
  if (fd >= 0) ::_setmode(fd, _O_BINARY);
  return fd;
}

int open_scratch_file() {
  char directory[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  DWORD length = ::GetTempPathA(sizeof directory, directory);
  if (length == 0 || length > sizeof directory ||
      ::GetTempFileNameA(directory, "tsr", 0, name) == 0) {
    return -1;
  }
  // Removed by the system when the last handle to it closes, however the process ends.
  HANDLE handle = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ::DeleteFileA(name);
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

// Windows keeps no permission bits of this kind: a new file is not read-only, which is all.
void set_file_mode(int /*fd*/, unsigned /*mode*/) {}

bool replace_file(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Console programs end on Ctrl+C without running anything of ours; exit_process still removes
// the temporaries on every intended end.
void catch_termination_signals() {}

}  // namespace tarsio::platform
