/* Directory walks and file lists.
 *
 * One record, the DirTracker, carries three kinds of walk: the entries of a directory that match
 * a wildcard pattern (here), the directories of PATH and the variables of the environment
 * (tfs_search.h). A walk is started by a get-first function that allocates the record, advanced
 * by a get-next function while haveElement is 1, and released with TFS_FreeDirTracker.
 *
 * Wildcards are those of the directory search: '*' any run of characters, '?' one character,
 * letters compared without regard to case, and "*.*" matches every entry, with or without a dot.
 * Entries come in a stable order, sorted by name without regard to case. */
#ifndef TARSIO_TFS_DIR_H
#define TARSIO_TFS_DIR_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/lists.h"

#define FILELIST_FILE 1 /* type byte of a file-list node naming a file */
#define FILELIST_DIR 2  /* type byte of a file-list node naming a directory */

TARSIO_BEGIN_C

/* One raw entry of the directory search, filled by the platform layer. */
typedef struct TFS_FindData {
  uint32_t attrib;    /* 0x10: a directory; 0x01: the owner may not write to it */
  int64_t timeCreate; /* seconds since 1970; where the system keeps no creation time, the time
                         of the entry's last status change */
  int64_t timeAccess; /* seconds since 1970 */
  int64_t timeWrite;  /* seconds since 1970, last modification */
  uint64_t size;      /* bytes */
  char name[260];     /* entry name without directory */
} TFS_FindData;

/* The state of one walk; zero-filled when allocated. Callers read haveElement, isDir, name and
 * value; the other fields belong to the walk. */
typedef struct DirTracker {
  int32_t withDirs;      /* file walk: 0 skips directory entries */
  int32_t handle;        /* file walk: the open directory search, -1 when none is open */
  TFS_FindData findData; /* file walk: the current raw entry */
  void* position;        /* PATH walk: next element in `text`; environment walk: next entry of
                            the environment array */
  char text[256];        /* file walk: the pattern; PATH walk: the copy of PATH */
  int32_t haveElement;   /* 1 while the walk has a current element, 0 once it is over */
  int32_t isDir;         /* file walk: 1 when the current entry is a directory */
  char* value;           /* environment walk: the current value, inside the environment */
  char name[256];        /* entry name, PATH directory or variable name */
} DirTracker;

/* Starts a walk over the entries matching `pattern` (a path whose last part may hold wildcards;
 * null counts as the empty pattern, which matches nothing). "." and ".." are never delivered;
 * directories only when `withDirs` is not 0. Returns a new tracker, owned by the caller and
 * released with TFS_FreeDirTracker; its haveElement is already 0 when nothing matches, also when
 * the pattern's directory does not exist. Returns null on failure: TK_ERR_NOMEM when the record
 * cannot be allocated, TK_ERR_FAIL when the search fails or when the pattern is 256 characters or
 * longer (it must fit the tracker's text field; it is never cut). */
TARSIO_API DirTracker* TFS_GetFirstFile(const char* pattern, int withDirs);

/* Moves a file walk to its next entry. Returns 1 when it advanced or ended normally (haveElement
 * tells which), 0 when the directory search failed (TK_ERR_FAIL is not set here; the search is
 * closed and haveElement is 0). Once a walk has ended, further calls return 1 and change nothing;
 * a null tracker gives 0. */
TARSIO_API int TFS_GetNextFile(DirTracker* tracker);

/* Releases the tracker of any walk, closing a directory search that is still open; null is
 * ignored. */
TARSIO_API void TFS_FreeDirTracker(DirTracker* tracker);

/* Builds a list of the files matching `pattern`, and the matching directories as well when
 * `withDirs` is not 0, in the pattern's directory and, when `recurse` is not 0, in every directory
 * below it (depth first: a directory's own matches, then the subtree of its last subdirectory,
 * then the one before, and so on; the same wildcard applies at every level). Each node is a
 * named node whose name is the entry's path (the pattern's directory part and the entry name) and
 * whose type is FILELIST_FILE or FILELIST_DIR. Returns a new unnamed list, owned by the caller
 * and released with FreeNamedList, or null on failure (error state set; nothing is handed out). */
TARSIO_API NamedList* TFS_MakeFileList(const char* pattern, int recurse, int withDirs);

/* Appends to `list` the entries of one directory: mode 0 the subdirectories of the pattern's
 * directory (whatever the pattern's wildcard), each named as the pattern's last part one level
 * down (for the descent of TFS_MakeFileList); mode 1 the files matching `pattern`; mode 2 the
 * files and directories matching it. Returns 1 on success, 0 on failure (error state set; nodes
 * appended before the failure stay in `list`). A path that would not fit MAX_PATH bytes, and a
 * mode other than 0, 1 or 2, are failures (TK_ERR_FAIL), never cut or guessed. */
TARSIO_API int TFS_AddDirEntries(NamedList* list, const char* pattern, int mode);

TARSIO_END_C

#endif /* TARSIO_TFS_DIR_H */
