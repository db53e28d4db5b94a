/* Path names: the split of a path into directory part, name part and extension, accessors for
 * each part, the join that builds a path from parts, and a trailing-separator helper.
 *
 * The separators are ':', '/' and '\\' alike. The accessors return static buffers of MAX_PATH
 * bytes, one per accessor, overwritten by the next call of the same accessor. */
#ifndef TARSIO_TFS_PATH_H
#define TARSIO_TFS_PATH_H

#include <stdint.h>

#include "tarsio/export.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define TFS_PATH_DIR 1  /* a directory part exists */
#define TFS_PATH_NAME 2 /* a non-empty name part exists */
#define TFS_PATH_EXT 4  /* a non-empty extension exists */

TARSIO_BEGIN_C

/* Splits `path` into the caller's MAX_PATH-byte buffers (each may be null; none may overlap
 * `path`): the directory part up to and including the last separator, the name part up to the
 * last dot behind it, and the extension from that dot. An absent part gives an empty text; a part
 * longer than 259 characters is cut. Returns the TFS_PATH_ flags of the parts that exist, whether
 * or not their buffers were passed. */
TARSIO_API uint16_t TFS_SplitPath(const char* path, char* dir, char* name, char* ext);
/* The directory part, with its final separator. The path may be this accessor's own previous
 * result (the same holds for the three accessors below). */
TARSIO_API char* TFS_GetDir(const char* path);
/* The name part, without directory and extension. */
TARSIO_API char* TFS_GetName(const char* path);
/* The extension, with its dot. */
TARSIO_API char* TFS_GetExt(const char* path);
/* Name part and extension: the path without its directory part. */
TARSIO_API char* TFS_GetFileName(const char* path);
/* Builds a path from `dir`, `name` and `ext` (each may be null) into `out`, inserting a backslash
 * after a non-empty directory that does not end in a separator, and dropping one separator at the
 * start of `name` when the directory already ends in one. The extension is appended unchanged (no
 * dot is added). The result is cut at MAX_PATH - 1 characters, so `out` needs MAX_PATH bytes and
 * nothing is written beyond them; it must not overlap the parts. With `dir` and `ext` null and
 * `name` null or empty, `out` is left as it was. */
TARSIO_API void TFS_MakePath(char* out, const char* dir, const char* name, const char* ext);
/* Appends a backslash unless `path` is null or empty or ends in a backslash or colon; returns 1
 * when one was appended. */
TARSIO_API int TFS_AddSlash(char* path);

TARSIO_END_C

#endif /* TARSIO_TFS_PATH_H */
