/* Search paths and the environment: walks over the directories of PATH and over the process
 * environment, the search of a file along PATH, and named include-path lists.
 *
 * PATH is split at every ';' and every '!'. The walks use the DirTracker of tfs_dir.h and are
 * released with TFS_FreeDirTracker. */
#ifndef TARSIO_TFS_SEARCH_H
#define TARSIO_TFS_SEARCH_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/lists.h"
#include "tarsio/tfs_dir.h"

TARSIO_BEGIN_C

/* One named include-path list: the node's name is the list's name (compared without regard to
 * case), `dirs` holds one named node per directory, the one added last first. */
typedef struct IncludePathList {
  Node node;
  List dirs;
} IncludePathList;

/* Starts a walk over the directories of PATH; the current directory is in the tracker's name
 * field, empty elements ("a;;b") are delivered as empty texts, a separator at the very end adds
 * none. The tracker keeps a copy of PATH in its 256-byte text field: when the value is 256
 * characters or longer, only the elements that lie wholly within its first 255 characters are
 * walked (an element cut by that limit is dropped, never walked in part). Returns a new tracker
 * (haveElement 0 when PATH is unset or empty), owned by the caller, or null with TK_ERR_NOMEM
 * when it cannot be allocated. */
TARSIO_API DirTracker* TFS_GetFirstPath(void);

/* Moves to the next PATH directory or sets haveElement to 0. Returns 1 (0 for a null tracker). */
TARSIO_API int TFS_GetNextPath(DirTracker* tracker);

/* Finds a file: `name` itself when it exists (absolute, or relative to the current directory),
 * otherwise each PATH directory in turn joined with `name`. When `probe` is not null, only the
 * PATH directories that hold a file `probe` are tried. Returns 1 with the path in `out` (MAX_PATH
 * bytes), else 0; reports nothing. A path that would not fit `out` is never tried. */
TARSIO_API int TFS_FindInPath(const char* name, const char* probe, char* out);

/* TFS_FindInPath that cannot fail: when the file is not found it prints "Couldn't find file
 * <name> in path" and ends the process with exit code 1. Returns 1. */
TARSIO_API int CHK_FindInPath(const char* name, const char* probe, char* out);

/* Starts a walk over the process environment: the current variable's name is in the name field
 * (cut to 255 characters), `value` points at its value inside the environment itself (at an empty
 * text for an entry without '='). The walk reads the live environment: setting or removing any
 * environment variable ends its validity, and the tracker must then only be released. Returns a
 * new tracker, owned by the caller, or null with TK_ERR_NOMEM when it cannot be allocated. */
TARSIO_API DirTracker* TFS_GetFirstEnv(void);

/* Moves to the next environment entry or sets haveElement to 0. Returns 1 (0 for a null
 * tracker). */
TARSIO_API int TFS_GetNextEnv(DirTracker* tracker);

/* Adds `dir` at the front of the include-path list called `listName` (created on first use; names
 * compared without regard to case); the same directory added twice is held twice. The lists live
 * as long as the process. Returns 1, or 0 with TK_ERR_NOMEM when memory runs out. Null texts
 * count as empty. */
TARSIO_API int TFS_AddIncludePath(const char* listName, const char* dir);

/* Looks for the file `name`: first `name` itself when `tryAsGiven` is not 0, then beside the file
 * `relativeTo` (its directory part joined with `name`) when that is not null, then in each
 * directory of the include-path list `listName`, the one added last first. Returns 1 with the
 * path in `out` (MAX_PATH bytes), else 0 (`out` then holds the last path tried, or is untouched);
 * reports nothing. A path that would not fit `out` is never tried. */
TARSIO_API int TFS_FindIncludeFile(char* out, const char* listName, const char* name,
                                   const char* relativeTo, int tryAsGiven);

TARSIO_END_C

#endif /* TARSIO_TFS_SEARCH_H */
