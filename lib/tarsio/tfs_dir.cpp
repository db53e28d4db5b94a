// Directory walks and file lists.
#include "tarsio/tfs_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/tfs_join.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/tfs_path.h"

namespace {

using tarsio::detail::fail;
using tarsio::detail::fail_afresh;
using tarsio::detail::or_empty;

constexpr const char kNoTracker[] = "Couldn't allocate DirTracker TFS_GetFirstFile()";
constexpr const char kPatternTooLong[] = "Pattern too long for DirTracker '%s'";
constexpr const char kFirstStepFailed[] = "\nError in NextFile 'TFS_GetFirstFile()'";
constexpr const char kNoFileList[] = "\nCouldn't create filelist";
constexpr const char kNoInitialNode[] = "\nCouldn't create initial filelist node";
constexpr const char kNoNode[] = "\nCouldn't create filelist node";
constexpr const char kTroubleReading[] = "\nTrouble reading directory";
constexpr const char kPathTooLong[] = "\nPath too long for filelist '%s%s'";
constexpr const char kBadMode[] = "\nUnknown filelist mode %d";
constexpr const char kNoList[] = "\nNo filelist to add to";

constexpr const char kEveryEntry[] = "*.*";

using tarsio::detail::ReleasedBy;
using TrackerPtr = std::unique_ptr<DirTracker, ReleasedBy<TFS_FreeDirTracker>>;

bool is_dot_entry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool skipped(const DirTracker& tracker) {
  if (is_dot_entry(tracker.findData.name)) return true;
  bool is_dir = (tracker.findData.attrib & tarsio::platform::kFindAttribDirectory) != 0;
  return is_dir && tracker.withDirs == 0;
}

void close_search(DirTracker* tracker) {
  if (tracker->handle != -1) {
    tarsio::platform::find_close(tracker->handle);
    tracker->handle = -1;
  }
}

// Moves past the entries the walk does not deliver. `error` is the errno of the last search call
// when that call failed, 0 when it succeeded. Returns 1 when the walk advanced or ended normally
// (no further match), 0 when the search failed.
int advance(DirTracker* tracker, int error) {
  while (error == 0 && skipped(*tracker)) {
    if (tarsio::platform::find_next(tracker->handle, &tracker->findData) != 0) {
      error = errno != 0 ? errno : EIO;
    }
  }
  if (error == 0 && std::strlen(tracker->findData.name) >= sizeof tracker->name) {
    // Cannot happen with the systems' name limits; a cut name would name another entry.
    error = ENAMETOOLONG;
  }
  if (error != 0) {
    tracker->haveElement = 0;
    tracker->isDir = 0;
    close_search(tracker);
    return error == ENOENT ? 1 : 0;
  }
  tracker->isDir = (tracker->findData.attrib & tarsio::platform::kFindAttribDirectory) != 0;
  tracker->haveElement = 1;
  std::strcpy(tracker->name, tracker->findData.name);
  return 1;
}

}  // namespace

extern "C" {

DirTracker* TFS_GetFirstFile(const char* pattern, int withDirs) {
  pattern = or_empty(pattern);
  if (std::strlen(pattern) >= sizeof(DirTracker::text)) {
    return fail_afresh(TK_ERR_FAIL, kPatternTooLong, pattern);
  }
  auto* tracker = static_cast<DirTracker*>(tarsio::platform::allocate_zeroed(sizeof(DirTracker)));
  if (tracker == nullptr) return fail_afresh(TK_ERR_NOMEM, "%s", kNoTracker);
  std::strcpy(tracker->text, pattern);
  tracker->withDirs = withDirs;
  errno = 0;
  tracker->handle = tarsio::platform::find_first(tracker->text, &tracker->findData);
  int error = tracker->handle == -1 ? (errno != 0 ? errno : EIO) : 0;
  if (advance(tracker, error) == 0) {
    fail(TK_ERR_FAIL, "%s", kFirstStepFailed);
    TFS_FreeDirTracker(tracker);
    return nullptr;
  }
  return tracker;
}

int TFS_GetNextFile(DirTracker* tracker) {
  if (tracker == nullptr) return 0;
  // A walk that has ended has closed its search; there is nothing further to find.
  if (tracker->handle == -1) {
    tracker->haveElement = 0;
    return 1;
  }
  errno = 0;
  int error = 0;
  if (tarsio::platform::find_next(tracker->handle, &tracker->findData) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  return advance(tracker, error);
}

void TFS_FreeDirTracker(DirTracker* tracker) {
  if (tracker == nullptr) return;
  // PATH and environment walks never open a search; their handle is -1 as well.
  close_search(tracker);
  std::free(tracker);
}

int TFS_AddDirEntries(NamedList* list, const char* pattern, int mode) {
  if (list == nullptr) return fail(TK_ERR_FAIL, "%s", kNoList);
  if (mode < 0 || mode > 2) return fail(TK_ERR_FAIL, kBadMode, mode);
  pattern = or_empty(pattern);
  if (std::strlen(pattern) >= sizeof(DirTracker::text)) {
    fail_afresh(TK_ERR_FAIL, kPatternTooLong, pattern);
    return fail(TK_ERR_FAIL, "%s", kTroubleReading);
  }
  // Local part buffers rather than the accessors' static ones: the pattern stays readable for
  // the whole walk whatever the callers do with those.
  char dir[MAX_PATH];
  char name[MAX_PATH];
  char ext[MAX_PATH];
  char last_part[MAX_PATH];
  TFS_SplitPath(pattern, dir, name, ext);
  TFS_MakePath(last_part, nullptr, name, ext);  // both from a pattern of under 256 characters

  // The descent must see every subdirectory, whatever the wildcard selects.
  char search[MAX_PATH];
  if (mode == 0) {
    TFS_MakePath(search, dir, kEveryEntry, nullptr);  // dir is under 256 characters
  } else {
    std::strcpy(search, pattern);
  }

  TrackerPtr walk(TFS_GetFirstFile(search, 1));
  if (!walk) return fail(TK_ERR_FAIL, "%s", kTroubleReading);
  while (walk->haveElement != 0) {
    bool is_dir = walk->isDir != 0;
    bool add = mode == 0 ? is_dir : (mode == 2 || !is_dir);
    if (add) {
      char path[MAX_PATH];
      char subdir[MAX_PATH];
      bool fits = mode == 0 ? tarsio::detail::join_path(subdir, dir, walk->name) &&
                                  tarsio::detail::join_path(path, subdir, last_part)
                            : tarsio::detail::join_path(path, dir, walk->name);
      if (!fits) return fail(TK_ERR_FAIL, kPathTooLong, dir, walk->name);
      Node* node = NewNamedNode(sizeof(Node), path);
      if (node == nullptr) return fail(TK_ERR_NOMEM, "%s", kNoNode);
      AddTail(&list->list, node);
      node->type = is_dir ? FILELIST_DIR : FILELIST_FILE;
    }
    if (TFS_GetNextFile(walk.get()) == 0) return fail(TK_ERR_FAIL, "%s", kTroubleReading);
  }
  return 1;
}

NamedList* TFS_MakeFileList(const char* pattern, int recurse, int withDirs) {
  std::unique_ptr<NamedList, ReleasedBy<FreeNamedList>> result(NewNamedList(nullptr));
  if (!result) return fail(TK_ERR_NOMEM, "%s", kNoFileList);
  // The patterns still to be searched. Taken from the tail, so the tree is searched depth first.
  NamedList work{};
  NewList(&work.list);
  // Only the nodes are released: the list header lives here.
  std::unique_ptr<List, ReleasedBy<FreeAllNodes>> work_nodes(&work.list);

  Node* start = NewNamedNode(sizeof(Node), or_empty(pattern));
  if (start == nullptr) return fail(TK_ERR_NOMEM, "%s", kNoInitialNode);
  AddTail(&work.list, start);
  // Any non-zero withDirs means "files and directories"; it is not added to a mode number.
  int mode = withDirs != 0 ? 2 : 1;
  while (Node* next = RemTail(&work.list)) {
    std::unique_ptr<Node, ReleasedBy<FreeNamedNode>> current(next);
    if (recurse != 0 && TFS_AddDirEntries(&work, current->name, 0) == 0) return nullptr;
    if (TFS_AddDirEntries(result.get(), current->name, mode) == 0) return nullptr;
  }
  return result.release();
}

}  // extern "C"
