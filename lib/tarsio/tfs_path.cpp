// Path names: split into directory, name and extension, and the join back.
#include "tarsio/tfs_path.h"

#include <cstring>

#include "tarsio/detail/tfs_join.hpp"
#include "tarsio/strutil.h"

namespace {

using tarsio::detail::is_path_separator;

// Colon, slash and backslash all end a directory part, so a drive prefix such as "X:" is simply
// a directory part of its own.
constexpr const char kSeparators[] = ":/\\";
constexpr size_t kLongestPart = MAX_PATH - 1;

// Copies the first `length` characters of `source` (at most 259) and a terminator into a part
// buffer, when one is wanted.
void copy_part(char* part, const char* source, size_t length) {
  if (part == nullptr) return;
  if (length > kLongestPart) length = kLongestPart;
  std::memcpy(part, source, length);
  part[length] = '\0';
}

// Appends to a path under construction without ever passing MAX_PATH bytes.
class PathWriter {
 public:
  explicit PathWriter(char* out) : out_(out) { out_[0] = '\0'; }
  void append(const char* text) {
    size_t length = std::strlen(text);
    if (length > kLongestPart - used_) length = kLongestPart - used_;
    std::memcpy(out_ + used_, text, length);
    used_ += length;
    out_[used_] = '\0';
  }
  size_t used() const { return used_; }
  char last() const { return used_ > 0 ? out_[used_ - 1] : '\0'; }

 private:
  char* out_;
  size_t used_ = 0;
};

// The accessors split into a local buffer first, so that a path may be the accessor's own
// previous result.
template <int Part>
char* get_part(const char* path, char* result) {
  char part[MAX_PATH];
  TFS_SplitPath(path, Part == TFS_PATH_DIR ? part : nullptr, Part == TFS_PATH_NAME ? part : nullptr,
                Part == TFS_PATH_EXT ? part : nullptr);
  std::memcpy(result, part, std::strlen(part) + 1);
  return result;
}

}  // namespace

extern "C" {

uint16_t TFS_SplitPath(const char* path, char* dir, char* name, char* ext) {
  uint16_t flags = 0;
  const char* rest = path;
  int separator = LastIndexOfAny(kSeparators, path);
  if (separator < 0) {
    copy_part(dir, path, 0);
  } else {
    copy_part(dir, path, static_cast<size_t>(separator) + 1);
    flags |= TFS_PATH_DIR;
    rest = path + separator + 1;
  }

  // Only the text behind the last separator is searched, so dots in directory names never count.
  int dot = LastIndexOfChar('.', rest);
  size_t name_length = dot >= 0 ? static_cast<size_t>(dot) : std::strlen(rest);
  if (name_length > 0) {
    copy_part(name, rest, name_length);
    flags |= TFS_PATH_NAME;
    rest += name_length;
  } else {
    // A rest that starts with its only dot (".profile") is all extension.
    copy_part(name, rest, 0);
  }

  size_t ext_length = std::strlen(rest);
  copy_part(ext, rest, ext_length);
  if (ext_length > 0) flags |= TFS_PATH_EXT;
  return flags;
}

char* TFS_GetDir(const char* path) {
  static char buffer[MAX_PATH];
  return get_part<TFS_PATH_DIR>(path, buffer);
}

char* TFS_GetName(const char* path) {
  static char buffer[MAX_PATH];
  return get_part<TFS_PATH_NAME>(path, buffer);
}

char* TFS_GetExt(const char* path) {
  static char buffer[MAX_PATH];
  return get_part<TFS_PATH_EXT>(path, buffer);
}

char* TFS_GetFileName(const char* path) {
  static char buffer[MAX_PATH];
  char name[MAX_PATH];
  char ext[MAX_PATH];
  TFS_SplitPath(path, nullptr, name, ext);
  TFS_MakePath(buffer, nullptr, name, ext);
  return buffer;
}

void TFS_MakePath(char* out, const char* dir, const char* name, const char* ext) {
  bool has_name = name != nullptr && name[0] != '\0';
  // Nothing to build: the caller's buffer keeps what it holds.
  if (dir == nullptr && !has_name && ext == nullptr) return;

  PathWriter path(out);
  if (dir != nullptr) {
    path.append(dir);
    // Only a backslash is ever inserted, whatever separators the directory uses elsewhere.
    if (path.used() > 0 && !is_path_separator(path.last())) path.append("\\");
  }
  if (has_name) {
    // "dir\" + "\name" must not double the separator; one separator is dropped, no more.
    if (path.used() > 0 && is_path_separator(name[0]) && is_path_separator(path.last())) ++name;
    path.append(name);
  }
  if (ext != nullptr) path.append(ext);
}

int TFS_AddSlash(char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  size_t length = std::strlen(path);
  // Unlike the join, a final slash does not count here: only a backslash or a drive colon does.
  char last = path[length - 1];
  if (last == '\\' || last == ':') return 0;
  path[length] = '\\';
  path[length + 1] = '\0';
  return 1;
}

}  // extern "C"
