// Private helpers of the file-system modules: joining and copying paths into MAX_PATH buffers
// without ever cutting them. TFS_MakePath cuts a result that is too long, which would turn a
// long path into a different, shorter one; a search must rather not try such a path at all.
#ifndef TARSIO_DETAIL_TFS_JOIN_HPP
#define TARSIO_DETAIL_TFS_JOIN_HPP

#include <cstddef>
#include <cstring>

#include "tarsio/tfs_path.h"

namespace tarsio::detail {

inline bool is_path_separator(char c) {
  return c == ':' || c == '/' || c == '\\';
}

// The length of what TFS_MakePath(out, dir, name, nullptr) builds, before any cut: a backslash
// goes after a directory that does not end in a separator, and one leading separator of the name
// is dropped after a non-empty directory.
inline size_t joined_length(const char* dir, const char* name) {
  size_t length = std::strlen(dir);
  if (length > 0 && !is_path_separator(dir[length - 1])) ++length;
  size_t name_length = std::strlen(name);
  if (length > 0 && name_length > 0 && is_path_separator(name[0])) --name_length;
  return length + name_length;
}

// TFS_MakePath(out, dir, name, nullptr) into a MAX_PATH buffer; false (and `out` untouched) when
// the result would not fit.
inline bool join_path(char* out, const char* dir, const char* name) {
  if (joined_length(dir, name) >= MAX_PATH) return false;
  TFS_MakePath(out, dir, name, nullptr);
  return true;
}

// Copies `path` into a MAX_PATH buffer; false (and `out` untouched) when it does not fit.
inline bool copy_path(char* out, const char* path) {
  size_t length = std::strlen(path);
  if (length >= MAX_PATH) return false;
  std::memcpy(out, path, length + 1);
  return true;
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_TFS_JOIN_HPP
