/* TGA (Targa) pictures: the reader of colour-mapped (8- or 16-bit indices into 15-, 16-, 24- or
 * 32-bit entries), true-colour (15, 16, 24, 32 bits) and greyscale (8 bits, or 16 of grey and
 * alpha) pictures, uncompressed or run-length encoded, stored from the top or the bottom, left to
 * right or right to left; and the writer of uncompressed 32-bit pictures. ReadRawTGA and
 * ReadRLETGA decode the true colour of 24 and 32 bits stored bottom row first, the kind the reader
 * has always read; the other kinds must be complete, and have messages of their own for damaged
 * files ("TGA pixel data ends early", "TGA colour map ends early", "TGA colour index %u outside
 * the colour map (entries %u to %d)").
 *
 * TGA keeps a pixel's bytes in the order blue, green, red (then alpha), as an Image32 does; only
 * the order of the rows differs. Every failure sets gErrorCode to 6 (TK_ERR_FAIL) and appends its
 * message to the error text. */
#ifndef TARSIO_TGA_H
#define TARSIO_TGA_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"

TARSIO_BEGIN_C

/* Reads the picture from `file`, positioned at its start, into `image`, a zeroed record. On success
 * returns 1 and the record holds width, height, the alpha field (1 for 32-bit pictures, else left
 * 0) and a new pixel array from malloc that belongs to the image. A picture of width or height 0
 * loads with a pixel array of no pixels. Returns 0 on failure, with the message "Invalid TGA file"
 * (a file shorter than the 18-byte header, or an image descriptor with any of its upper four bits
 * set), "Out of Memory loading tga", "Unsupported bit depth (%d)", "Unsupported TGA file type",
 * "Pixel overflow in targa decompression" or "Out of memory loading tga"; the pixel array has then
 * been freed and the pixel pointer set back to null. Data that ends early is no failure: every
 * byte asked for after its end counts as 255. */
TARSIO_API int ReadTGA(Image32* image, MemFile* file);

/* Decodes uncompressed pixel data from the position of `file` into the image's pixel array, the
 * file's first row becoming the image's bottom row. Width, height, alpha field (3 bytes per pixel
 * when 0, else 4) and a pixel array of width * height * 4 bytes must be set. Returns 1; returns 0,
 * without touching the error state or the pixels, only for a record with a width or height below
 * 0 or without a pixel array for its pixels. */
TARSIO_API int ReadRawTGA(Image32* image, MemFile* file);

/* Decodes run-length encoded pixel data like ReadRawTGA, then puts the rows in top-down order with
 * FlipRows. Returns 1, or 0 with "Pixel overflow in targa decompression" when a packet would pass
 * the last pixel (nothing of that packet is stored), with FlipRows' message when that fails, or
 * without a message for a record as ReadRawTGA refuses it. */
TARSIO_API int ReadRLETGA(Image32* image, MemFile* file);

/* Reverses the order of `rows` rows of `rowBytes` bytes each at `pixels`, in place. Returns 1
 * (also for 0 rows, or a count below 0, which change nothing), or 0 with code 6 and "Out of memory
 * loading tga" when its one-row scratch buffer cannot be allocated. */
TARSIO_API int FlipRows(uint8_t* pixels, int32_t rowBytes, int32_t rows);

/* Writes `image` to `fd`, open for writing, as an uncompressed 32-bit TGA file, bottom row first;
 * the image is not changed, and the writer needs no memory of its own. Returns 1; returns 0
 * without writing anything, with code 6 and a message, when the picture cannot be recorded in the
 * header: width or height above 65535 ("Picture of %d x %d pixels too large for tga"), below 0,
 * or pixels missing. A write the system refuses ends the process with exit code 1, as CHK_write
 * does. */
TARSIO_API int WriteTGA(int fd, const Image32* image);

TARSIO_END_C

#endif /* TARSIO_TGA_H */
