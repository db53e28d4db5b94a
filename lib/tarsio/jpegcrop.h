/* Lossless JPEG crop: a rectangle of a JPEG file cut out as a JPEG file, in the DCT domain, with
 * no decoding to pixels and so no loss.
 *
 * The rectangle's origin moves left and up to the file's grid of MCUs (8, 16 or 32 pixels, as
 * its sampling says; 8 for one component), and its width and height grow by what the origin
 * moved; the cut rectangle is handed back so the caller can say which one was written. The DCT
 * coefficients written are those `jpegtran -crop WxH+X+Y` writes.
 *
 * Sequential Huffman-coded files (baseline and extended, one scan or a scan per component) are
 * cropped in bounded memory whatever their size: the entropy-coded data is walked once, the DC
 * differences re-coded and every other code copied as it is. The output keeps the file's scans,
 * quantisation and Huffman tables (a DC table that cannot code every difference is replaced by
 * the usual one), its comments, and a JFIF or Adobe marker as jpegtran writes them; it has no
 * restart markers. The whole file is checked on the way: damaged entropy-coded data (a bad
 * Huffman code, data that ends early, a missing restart marker) is refused.
 *
 * Progressive and arithmetic-coded files are cropped through libjpeg's coefficient arrays, as
 * jpegtran does: their memory grows with the picture (128 bytes a block, for the picture and its
 * crop), and a file that would need more than 1.5 GiB is refused.
 *
 * Failures set the error code (6, or 1 for "Out of memory") and append the message. */
#ifndef TARSIO_JPEGCROP_H
#define TARSIO_JPEGCROP_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* Crops the JPEG file `in_path` to the rectangle of `w` x `h` pixels at (`x`, `y`), which must lie
 * inside the picture, and writes the result to `out_path`. The output replaces an existing file
 * only when complete: on a failure no file is left and an old one stays as it was. Returns 1, with
 * the rectangle cut (x, y, width, height) in `cut[0..3]` when `cut` is not null; or 0 with the
 * error state set (the file cannot be read or written, is no JPEG, is damaged, is of a kind not
 * handled, or the rectangle does not lie inside it). The names are read as every picture
 * function reads them (imageformats.h): FORMAT:NAME, "-" for the standard input (kept in a scratch
 * file) or output; a file that cannot be opened, read or written is reported with the texts of
 * the checked file calls ("Trouble reading file '%s'", "Couldn't open %s", "Error writing to
 * file"). */
TARSIO_API int CropJPEGLossless(const char* in_path, const char* out_path, int32_t x, int32_t y,
                                int32_t w, int32_t h, int32_t* cut);

/* What the system said of the last CropJPEGLossless that failed on a file ("out.jpg: No space
 * left on device"), or "". */
TARSIO_API const char* JPEGCropSystemReason(void);

TARSIO_END_C

#endif /* TARSIO_JPEGCROP_H */
