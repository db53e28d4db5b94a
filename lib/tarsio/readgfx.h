/* Whole pictures by name: LoadImage32 and SaveImage32 choose the reader or writer that a file's
 * name selects (imageformats.h) and read or write the whole picture as an Image32.
 *
 * This header also brings the records (imagerecords.h), the memory file (memfile.h) and the 8-bit
 * pictures and palette files (palette.h), so that a program including it has all of them. */
#ifndef TARSIO_READGFX_H
#define TARSIO_READGFX_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"
#include "tarsio/memfile.h"
#include "tarsio/palette.h"

TARSIO_BEGIN_C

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

TARSIO_END_C

#endif /* TARSIO_READGFX_H */
