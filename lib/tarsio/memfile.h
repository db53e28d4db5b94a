/* The memory file: a whole file read (or mapped) into one block, with a read position.
 *
 * The whole-picture readers (ReadTGA, loadPhotoshop, ...) decode from a MemFile; LoadImage32,
 * LoadImage8 and LoadPalette make one of the file they are given and release it when done. */
#ifndef TARSIO_MEMFILE_H
#define TARSIO_MEMFILE_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"

TARSIO_BEGIN_C

/* Reads the whole file at `path` into a new MemFile positioned at its start. Returns null when
 * the file cannot be opened or read completely, is empty, is longer than 2147483647 bytes (the
 * size field's limit), or memory runs out; sets no error state. The caller owns the result and
 * releases it with FreeMemFile, the only way to release it.
 * Files of 256 KiB and more are mapped where the system allows rather than copied: the data then
 * still directly follows the header and reads the same, and changing it never changes the file;
 * but should another program shorten the file meanwhile, reading past its new end ends the
 * process (the system's bus error). */
TARSIO_API MemFile* LoadMemFile(const char* path);

/* Releases a MemFile from LoadMemFile, header and data together, however it was made. Null is
 * allowed and ignored. */
TARSIO_API void FreeMemFile(MemFile* file);

/* Copies up to `count` bytes from the position to `destination` and advances past them. Returns
 * the number copied: min(count, remaining), and 0 without copying when the position is at or
 * past the end, before the start, or `count` is not above 0. */
TARSIO_API int32_t MemRead(MemFile* file, void* destination, int32_t count);

/* Moves the position: origin 0 to `offset`, origin 1 by `offset` from the position, origin 2 to
 * size + `offset`; any other origin changes nothing. The position may go before the start or past
 * the end, where reads return nothing. A position beyond what the 32-bit fields can express
 * (position or remaining outside -2147483648..2147483647) is held at the nearest one they can,
 * which lies on the same side of the data. Returns the new position, size - remaining. */
TARSIO_API int32_t MemSeek(MemFile* file, int32_t offset, int32_t origin);

/* Returns the byte at the position (0 to 255) and advances by one; returns -1 and changes
 * nothing when the position is at or past the end or before the start. */
TARSIO_API int MemGetc(MemFile* file);

TARSIO_END_C

#endif /* TARSIO_MEMFILE_H */
