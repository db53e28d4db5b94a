/* True-colour images, the whole-file memory reader, and the choice of picture reader and writer
 * by file-name extension; 8-bit paletted images and palette files.
 *
 * An Image32 holds width * height pixels of four bytes in the memory order blue, green, red,
 * alpha, rows from the top of the picture down. An Image8 holds width * height one-byte indices
 * into its 256-entry palette. A MemFile is a whole file in one allocation with a read position;
 * the picture readers decode from it. */
#ifndef TARSIO_READGFX_H
#define TARSIO_READGFX_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

typedef struct Image32 {
  int32_t width;   /* pixels per row */
  int32_t height;  /* number of rows */
  int32_t alpha;   /* not 0 when the alpha bytes came from the file; 0 when the reader made them */
  uint8_t* pixels; /* width * height * 4 bytes from malloc, owned by the record; null if none */
} Image32;

/* A whole file in one block: this header directly followed by the file's bytes. The position is
 * size - remaining; remaining is 0 or negative at or past the end, and above size before the
 * start. `cursor` is base + position; it may be read only while the position lies inside the
 * data, which MemRead and MemGetc check for their callers. */
typedef struct MemFile {
  uint8_t* base;     /* first data byte, right after this header */
  uint8_t* cursor;   /* next byte to read */
  int32_t size;      /* number of data bytes: the file's length */
  int32_t remaining; /* size minus the position */
} MemFile;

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

/* Loads the picture at `path` with the reader that its name selects (imageformats.h): by the
 * extension, compared without regard to case, ".psd", ".tga", ".pic", ".pcx", ".qim" or ".png", or
 * by a format named before it as FORMAT:NAME ("png:-" reads the standard input). The whole file is
 * read first, so a missing or empty file fails with code 6 and "Trouble reading file '%s'" whatever
 * its extension; a name no reader knows fails with code 6 and "Unsupported file type '%s'"; a
 * failing reader leaves its own code and message, if any. Messages are appended to the error text.
 * Returns the new image, or null; the caller owns it and releases it with FreeImage32. */
TARSIO_API Image32* LoadImage32(const char* path);

/* Writes `image` to `path` in the format its name selects (as for LoadImage32; "png:-" writes the
 * standard output): ".tga", ".qim", ".rgb" for raw red, green, blue bytes of every pixel without
 * header, or ".png" (8-bit RGB when the alpha field is 0, RGBA otherwise). Returns 1 after writing
 * and closing the file. Returns 0 with code 6 and a message appended, creating or touching no file,
 * for a name no writer knows ("Unsupported 32bit save format '%s'") and for a picture the format
 * cannot hold: a width or height below 0, missing pixels, a tga or qim picture wider or higher than
 * 65535 pixels, a png picture without pixels; or with code 1 and "Out of memory" when the writer's
 * memory cannot be had. A file that cannot be created or written ends the process with exit code 1
 * after the checked operation's message. The image is not changed. */
TARSIO_API int SaveImage32(const char* path, const Image32* image);

/* Releases the pixel array, if there is one, and the record. Null is allowed and ignored. */
TARSIO_API void FreeImage32(Image32* image);

typedef struct Image8 {
  int32_t width;        /* pixels per row */
  int32_t height;       /* number of rows */
  uint8_t palette[768]; /* 256 entries of red, green, blue */
  uint8_t* pixels;      /* width * height palette indices from malloc, owned; null if none */
} Image8;

/* Loads the 8-bit picture at `path`; the only format read is 256-colour PCX (".pcx", compared
 * without regard to case). A missing or empty file fails with code 6 and "Trouble reading file
 * '%s'"; a failing PCX reader leaves its own code and message. Every other extension fails with
 * code 6 and "Unsupported file type '%s'": this includes ".psd" and ".tga", which hold no 8-bit
 * picture this library can read, so they are refused rather than handed back as an empty picture.
 * Messages are appended to the error text. Returns the new image, or null; the caller owns it and
 * releases it with FreeImage8. */
TARSIO_API Image8* LoadImage8(const char* path);

/* Writes `image` to `path` as a 256-colour PCX file when the name ends in ".pcx" (compared without
 * regard to case). Returns 1 after writing and closing the file. Returns 0 with code 6 and a
 * message appended, creating or touching no file, for any other extension ("Unsupported 8 bit save
 * format '%s'") and for a picture a PCX file cannot record (see WritePCX in pcx.h). A file that
 * cannot be created or written ends the process with exit code 1 after the checked operation's
 * message. The image is not changed. */
TARSIO_API int SaveImage8(const char* path, const Image8* image);

/* Releases the pixel array, if there is one, and the record. Null is allowed and ignored. */
TARSIO_API void FreeImage8(Image8* image);

/* Loads a 256-entry colour table from `path`: 1024 bytes, entry i at byte 4 * i as red, green,
 * blue, alpha; entries the file does not fill are all zero. By extension (compared without regard
 * to case):
 *   ".raw", ".act": consecutive red, green, blue entries from the start of the file, at most 256
 *     (a shorter file is no error; bytes after the 256th entry are ignored); alpha 255.
 *   ".pcx": the palette of a 256-colour PCX picture, 256 entries, alpha 255. The picture must
 *     load as LoadImage8 loads it; its failure and message stand.
 *   ".qim": the first "PCON" chunk (entries red, green, blue, flags: alpha 255) or "PCN2" chunk
 *     (red, green, blue, alpha, unused byte) of a QIM file. Entries are read from the start of the
 *     chunk's data on until 256 are read or the file ends, whatever the chunk's length says. A file
 *     without a palette chunk gives the all-zero table and a count of 0.
 * The number of entries read is stored at `count` (when it is not null). A missing or empty file
 * fails with code 6 and "Trouble reading palette file '%s'"; every other extension, ".tga"
 * included (the library reads no palette from TGA files), fails with code 6 and "Unsupported
 * palette file type '%s'". On failure the count is not written. Messages are appended to the error
 * text. Returns the table, or null; the caller owns it and releases it with FreePalette. */
TARSIO_API uint8_t* LoadPalette(const char* path, int* count);

/* Releases a table from LoadPalette. A null argument fails the assertion "pu8Palette is NULL"
 * (reported for line 528 of readgfx), which ends the process with exit code 1. */
TARSIO_API void FreePalette(uint8_t* pu8Palette);

TARSIO_END_C

#endif /* TARSIO_READGFX_H */
