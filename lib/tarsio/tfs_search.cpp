// Search paths and the environment: PATH and environment walks, the PATH search, include-path
// lists.
#include "tarsio/tfs_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/tfs_join.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/strutil.h"
#include "tarsio/tfs_env.h"
#include "tarsio/tfs_path.h"

namespace {

using tarsio::detail::fail_afresh;
using tarsio::detail::or_empty;

// The environment walk reports its allocation failure in the PATH walk's words.
constexpr const char kNoTracker[] = "Couldn't allocate DirTracker TFS_GetFirstPath()";
constexpr const char kNotInPath[] = "Couldn't find file %s in path\n";
constexpr const char kNoPathList[] = "Couldn't allocate pathlist TFS_AddIncludePath()";
constexpr const char kNoPathNode[] = "Couldn't allocate pathlistnode TFS_AddIncludePath()";

constexpr const char kPathVariable[] = "PATH";

// The include-path table: set up on first use, kept until the process ends.
List g_include_table;
bool g_include_table_ready = false;

List* include_table() {
  if (!g_include_table_ready) {
    NewList(&g_include_table);
    g_include_table_ready = true;
  }
  return &g_include_table;
}

IncludePathList* find_include_list(const char* listName) {
  return reinterpret_cast<IncludePathList*>(FindName(include_table(), listName, 1));
}

DirTracker* new_walk_tracker() {
  auto* tracker = static_cast<DirTracker*>(tarsio::platform::allocate_zeroed(sizeof(DirTracker)));
  if (tracker == nullptr) return fail_afresh(TK_ERR_NOMEM, "%s", kNoTracker);
  tracker->handle = -1;  // no directory search to close
  return tracker;
}

// How much of a PATH value the tracker's text field takes: all of it when it fits, otherwise
// the whole elements within its first 255 characters, so that no element is walked in part.
size_t kept_path_length(const char* value, size_t field_size) {
  size_t length = std::strlen(value);
  if (length < field_size) return length;
  size_t kept = 0;
  for (size_t i = 0; i < field_size; ++i) {
    if (std::strchr(tarsio::platform::path_list_separators(), value[i]) != nullptr) kept = i;
  }
  return kept;
}

}  // namespace

extern "C" {

DirTracker* TFS_GetFirstPath(void) {
  DirTracker* tracker = new_walk_tracker();
  if (tracker == nullptr) return nullptr;
  const char* value = tarsio::platform::getenv(kPathVariable);
  value = or_empty(value);
  size_t kept = kept_path_length(value, sizeof tracker->text);
  std::memcpy(tracker->text, value, kept);
  tracker->text[kept] = '\0';
  tracker->position = tracker->text;
  TFS_GetNextPath(tracker);
  return tracker;
}

int TFS_GetNextPath(DirTracker* tracker) {
  if (tracker == nullptr) return 0;
  auto* position = static_cast<char*>(tracker->position);
  if (position == nullptr || *position == '\0') {
    tracker->haveElement = 0;
    return 1;
  }
  // The copy holds at most 255 characters, so an element always fits the name field.
  size_t length = std::strcspn(position, tarsio::platform::path_list_separators());
  std::memcpy(tracker->name, position, length);
  tracker->name[length] = '\0';
  position += length;
  if (*position != '\0') ++position;
  tracker->position = position;
  tracker->haveElement = 1;
  return 1;
}

int TFS_FindInPath(const char* name, const char* probe, char* out) {
  if (name == nullptr || out == nullptr) return 0;
  if (TFS_FileExists(name) != 0 && tarsio::detail::copy_path(out, name)) return 1;
  std::unique_ptr<DirTracker, tarsio::detail::ReleasedBy<TFS_FreeDirTracker>> walk(
      TFS_GetFirstPath());
  if (!walk) return 0;
  for (; walk->haveElement != 0; TFS_GetNextPath(walk.get())) {
    if (probe != nullptr) {
      char probe_path[MAX_PATH];
      if (!tarsio::detail::join_path(probe_path, walk->name, probe) ||
          TFS_FileExists(probe_path) == 0) {
        continue;
      }
    }
    if (tarsio::detail::join_path(out, walk->name, name) && TFS_FileExists(out) != 0) return 1;
  }
  return 0;
}

int CHK_FindInPath(const char* name, const char* probe, char* out) {
  if (TFS_FindInPath(name, probe, out) != 0) return 1;
  TK_printf(kNotInPath, NullText(name));
  tarsio::platform::exit_process(1);
}

DirTracker* TFS_GetFirstEnv(void) {
  DirTracker* tracker = new_walk_tracker();
  if (tracker == nullptr) return nullptr;
  tracker->position = tarsio::platform::environment();
  TFS_GetNextEnv(tracker);
  return tracker;
}

int TFS_GetNextEnv(DirTracker* tracker) {
  if (tracker == nullptr) return 0;
  auto** entry = static_cast<char**>(tracker->position);
  if (entry == nullptr || *entry == nullptr) {
    tracker->haveElement = 0;
    return 1;
  }
  char* text = *entry;
  size_t length = std::strcspn(text, "=");
  size_t kept = std::min(length, sizeof tracker->name - 1);
  std::memcpy(tracker->name, text, kept);
  tracker->name[kept] = '\0';
  // An entry without '=' has an empty value: its own terminating NUL.
  tracker->value = text[length] == '=' ? text + length + 1 : text + length;
  tracker->position = entry + 1;
  tracker->haveElement = 1;
  return 1;
}

int TFS_AddIncludePath(const char* listName, const char* dir) {
  listName = or_empty(listName);
  dir = or_empty(dir);
  IncludePathList* paths = find_include_list(listName);
  if (paths == nullptr) {
    paths = reinterpret_cast<IncludePathList*>(NewNamedNode(sizeof(IncludePathList), listName));
    if (paths == nullptr) return fail_afresh(TK_ERR_NOMEM, "%s", kNoPathList);
    NewList(&paths->dirs);
    AddTail(include_table(), &paths->node);
  }
  Node* entry = NewNamedNode(sizeof(Node), dir);
  if (entry == nullptr) return fail_afresh(TK_ERR_NOMEM, "%s", kNoPathNode);
  // The directory added last is searched first.
  AddHead(&paths->dirs, entry);
  return 1;
}

int TFS_FindIncludeFile(char* out, const char* listName, const char* name, const char* relativeTo,
                        int tryAsGiven) {
  include_table();
  if (out == nullptr || name == nullptr) return 0;
  if (tryAsGiven != 0 && TFS_FileExists(name) != 0 && tarsio::detail::copy_path(out, name)) {
    return 1;
  }
  if (relativeTo != nullptr) {
    // A directory part that would be cut by the split is not a directory to look in.
    size_t dir_length = 0;
    for (size_t i = 0; relativeTo[i] != '\0'; ++i) {
      if (tarsio::detail::is_path_separator(relativeTo[i])) dir_length = i + 1;
    }
    char dir[MAX_PATH];
    if (dir_length < MAX_PATH) {
      TFS_SplitPath(relativeTo, dir, nullptr, nullptr);
      if (tarsio::detail::join_path(out, dir, name) && TFS_FileExists(out) != 0) return 1;
    }
  }
  IncludePathList* paths = listName != nullptr ? find_include_list(listName) : nullptr;
  if (paths != nullptr) {
    for (Node* entry = paths->dirs.head; entry->next != nullptr; entry = entry->next) {
      const char* dir = or_empty(entry->name);
      if (tarsio::detail::join_path(out, dir, name) && TFS_FileExists(out) != 0) return 1;
    }
  }
  return 0;
}

}  // extern "C"
