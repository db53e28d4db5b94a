/* PNG pictures: the reader of every valid PNG (decoded with libspng) and the writer of 8-bit RGB
 * and RGBA pictures.
 *
 * Read: grey of 1, 2, 4, 8 and 16 bits, RGB of 8 and 16, palette of 1, 2, 4 and 8 bits, grey
 * with alpha and RGB with alpha of 8 and 16; interlaced (Adam7) or not; an animated PNG gives its
 * default image. A palette's tRNS gives its entries' alpha, and the tRNS colour key of a grey or
 * RGB picture makes the pixels of that colour transparent. Samples of fewer than 8 bits are scaled
 * to 8 (v * 255 / (2^bits - 1)), 16-bit samples narrowed as (v * 255 + 32767) / 65535. No gamma
 * or colour-profile conversion is made: the pixels are the stored samples. The alpha field is 1
 * when the picture has an alpha channel or a tRNS chunk, else 0.
 *
 * Written: 8-bit RGB when the picture's alpha field is 0, 8-bit RGBA otherwise, not interlaced,
 * rows filtered and deflated (in blocks, on the cores the process may use).
 *
 * Failures set the error code (6, or 1 for "Out of memory") and append the message. */
#ifndef TARSIO_PNGFILE_H
#define TARSIO_PNGFILE_H

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"

TARSIO_BEGIN_C

/* Reads the picture from `file`, positioned at its start, into `image`, a zeroed record. Returns 1
 * with width, height, alpha field and a new pixel array from malloc that belongs to the image, or
 * 0 with the pixel array freed: a damaged or truncated file ("Not a PNG file", "PNG chunk is
 * damaged (its CRC does not match)", "PNG file ends early", "PNG image data ends early", "PNG
 * image data is damaged (%s)", "PNG colour index %u outside the palette of %u colours", "Invalid
 * PNG file (%s)"), or a pixel array that cannot be had ("Out of memory reading png"). The whole
 * file is checked, up to its IEND chunk. */
TARSIO_API int ReadPNG(Image32* image, MemFile* file);

/* Writes `image` to `fd`, open for writing, as a PNG file; the image is not changed. Returns 1;
 * returns 0 without writing anything, with code 6 and a message, when there is no picture or it
 * has no pixels a side ("Picture of %d x %d pixels cannot be saved as png"), or with code 1 and
 * "Out of memory" when the encoder's memory cannot be had. A write the system refuses ends the
 * process with exit code 1, as CHK_write does. */
TARSIO_API int WritePNG(int fd, const Image32* image);

TARSIO_END_C

#endif /* TARSIO_PNGFILE_H */
