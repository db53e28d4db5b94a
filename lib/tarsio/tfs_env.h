/* Environment expansion and small file queries: existence, length of an open file, the current
 * directory, and %NAME% / {NAME} references in texts. */
#ifndef TARSIO_TFS_ENV_H
#define TARSIO_TFS_ENV_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* 1 when `path` can be opened for reading (a directory does not count), else 0. */
TARSIO_API int TFS_FileExists(const char* path);
/* Length in bytes of the file open on `fd`, or -1 for a bad handle; the position is unchanged. */
TARSIO_API int64_t TFS_FileLength(int fd);
/* Fills `buf` (MAX_PATH bytes) with the current directory, or with the empty text when it cannot
 * be had (for instance when it is longer than 259 characters); returns `buf`. */
TARSIO_API char* TFS_GetCwd(char* buf);
/* Changes the current directory; a null or empty path changes nothing. 1 on success, else 0. */
TARSIO_API int TFS_ChangeDir(const char* path);
/* Copies `in` into `out` (`size` bytes) with environment references (%NAME%, {NAME}, and the
 * mixed forms) replaced by their values; two openers in a row ("%%", "{{", "{%", "%{") stand for
 * the second one. At most size - 1 characters are written, then a terminator; output that does not
 * fit (a value too, part way) is cut off, and an unset variable or a reference left open at the end
 * writes nothing. `in` is never written to. A `size` of 0 or less writes nothing at all. Returns
 * `out`, or null when `reportMissing` is set and a variable is not set (code TK_ERR_FAIL, message
 * "no env variable (NAME)" appended to the error text; `out` then holds, terminated, what was
 * written before the reference). */
TARSIO_API char* TFS_ExpandEnv(char* out, const char* in, int size, int reportMissing);
/* TFS_ExpandEnv without reporting missing variables; never fails. */
TARSIO_API char* TFS_ExpandEnvQuiet(char* out, const char* in, int size);

TARSIO_END_C

#endif /* TARSIO_TFS_ENV_H */
