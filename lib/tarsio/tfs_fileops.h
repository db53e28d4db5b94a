/* Operations on whole files and directories: temporary names, running a program, writing a text
 * with backslash escapes resolved, dates and modes, copying, making and checking directories.
 *
 * Failures are reported through the error state (error.h) with TK_ERR_FAIL, or TK_ERR_NOMEM for
 * the copy buffer. */
#ifndef TARSIO_TFS_FILEOPS_H
#define TARSIO_TFS_FILEOPS_H

#include <stdint.h>
#include <stdio.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* The status of a file as the system reports it. Times are seconds since 1970, kept in 64 bits so
 * that they hold dates after 2038. */
typedef struct FileStatus {
  uint16_t mode;      /* type and permission bits; (mode & 0xF000) == 0x4000 is a directory */
  int64_t size;       /* bytes */
  int64_t accessTime; /* last access */
  int64_t modifyTime; /* last modification */
  int64_t changeTime; /* last status change */
} FileStatus;

/* Writes a new temporary file name, "tmp-01-" and a counter of five or more digits that starts at
 * 0, into `out` (MAX_PATH bytes): inside the directory named by the environment variable TMP, or,
 * when TMP is unset or the joined path would not fit, in the current directory. The file is not
 * created. Prints a notice through TK_printf on every call. */
TARSIO_API void TFS_GetTempFileName(char* out);

/* Runs `program`, looked up along the system's search path, with the null-terminated argument
 * vector `argv` (argv[0] is the program's own name; a null or empty vector gives it `program`
 * alone) and waits for it to end. Never runs a shell. Returns the program's exit code, 128 plus
 * the signal number when a signal ended it, or -1 when it cannot be started. */
TARSIO_API int TFS_Spawn(const char* program, const char* const* argv);

/* Writes `text` to `fp` with its backslash escapes resolved: \a \b \f \n \r \t \v, up to three
 * octal digits (\101; the low 8 bits of the value), \x with up to two hexadecimal digits, and any
 * other character after a backslash as itself. Where digits are expected but none fit (\x not
 * followed by a hexadecimal digit, \8, \9) the character after the backslash is written as
 * itself; a backslash at the very end writes nothing. Returns the number of bytes written, -1 as
 * soon as a write fails or when `fp` is null. */
TARSIO_API int TFS_WriteUnescaped(FILE* fp, const char* text);

/* 0 when nothing is found at `path`, 2 for a directory, 1 for anything else. */
TARSIO_API int TFS_GetFileType(const char* path);

/* Fill `status` with the status of `path`. Return 1, or 0 on failure (TK_ERR_FAIL, message
 * appended). The two differ only in their messages. */
TARSIO_API int TFS_GetFileDate(const char* path, FileStatus* status);
TARSIO_API int TFS_GetFileAttrib(const char* path, FileStatus* status);

/* Sets the access and modification times of `path` to those in `status`. 1, or 0 on failure
 * (TK_ERR_FAIL, message appended). */
TARSIO_API int TFS_SetFileDate(const char* path, const FileStatus* status);

/* Applies the permission bits of `status` to `path`. 1, or 0 on failure (TK_ERR_FAIL, message
 * appended). */
TARSIO_API int TFS_SetFileAttrib(const char* path, const FileStatus* status);

/* 1 when the modification time in `a` is later than in `b`, -1 when earlier, 0 when equal. */
TARSIO_API int TFS_CompareFileDates(const FileStatus* a, const FileStatus* b);

/* Copies the file `src` to `dst`, then gives `dst` the times and the mode of `src`. The copy is
 * written to a new file beside `dst` that takes its name only when complete, so a failed copy
 * leaves an existing `dst` as it was (a link named `dst` is followed). Returns 1 only when every
 * step succeeded, else 0 with the error state set. A `dst` that is the file `src` itself is
 * refused before anything is written. */
TARSIO_API int TFS_CopyFile(const char* src, const char* dst);

/* Makes the directory `path` (not its parents). 1, or 0 on failure (TK_ERR_FAIL, message
 * appended). */
TARSIO_API int TFS_MakeDir(const char* path);

/* 1 when `dst` is missing or older than `src`, 0 when `dst` is at least as new, -1 when a date
 * cannot be read (TK_ERR_FAIL, messages appended). */
TARSIO_API int TFS_IsNewer(const char* src, const char* dst);

/* 1 when `path` is an existing directory; 0 when nothing is there (the error state is cleared);
 * -1 when something else is in the way (TK_ERR_FAIL, fresh message). */
TARSIO_API int TFS_CheckDir(const char* path);

TARSIO_END_C

#endif /* TARSIO_TFS_FILEOPS_H */
