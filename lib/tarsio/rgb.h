/* Raw RGB pictures (".rgb"): three bytes a pixel, red, green, blue, rows from the top, each left
 * to right, and nothing else: no header, no alpha, no size. Written only (the size of such a file
 * is not in it). */
#ifndef TARSIO_RGB_H
#define TARSIO_RGB_H

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"

TARSIO_BEGIN_C

/* Writes `image` to `fd`, open for writing, as raw RGB; the image is not changed. Returns 1;
 * returns 0 without writing anything, with code 6 and a message appended, when there is no
 * picture or a width or height is below 0 ("No picture to save", "Invalid picture of %d x %d
 * pixels"), or with code 1 and "Out of memory" when its row cannot be had. A write the system
 * refuses ends the process with exit code 1, as CHK_write does. */
TARSIO_API int WriteRGB(int fd, const Image32* image);

TARSIO_END_C

#endif /* TARSIO_RGB_H */
