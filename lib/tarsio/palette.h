/* 8-bit paletted pictures by name, and palette files.
 *
 * An Image8 (imagerecords.h) is read from and written to 256-colour PCX files; a palette is a
 * table of 256 entries of red, green, blue, alpha, read from raw, ".act", PCX or QIM files. */
#ifndef TARSIO_PALETTE_H
#define TARSIO_PALETTE_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"

TARSIO_BEGIN_C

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

#endif /* TARSIO_PALETTE_H */
