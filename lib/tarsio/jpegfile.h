/* JPEG pictures: the reader of every JPEG file libjpeg-turbo decodes, and the writer of baseline
 * JPEG files (both through libjpeg-turbo's libjpeg API).
 *
 * Read: baseline, extended, progressive and arithmetic-coded files of 8-bit samples; grey, YCbCr,
 * RGB, CMYK and YCCK; every sampling; restart intervals. The pixels are those libjpeg-turbo's
 * djpeg writes with its defaults (the accurate integer IDCT, smooth upsampling). A CMYK or YCCK
 * picture is decoded to CMYK, stored inverted as Adobe's encoders write it, and each of red, green
 * and blue is the stored C, M or Y times the stored K, divided by 255 and rounded, as djpeg and
 * Pillow convert it. The picture comes as stored: an EXIF orientation is not applied. The alpha
 * field is 0 and every alpha byte 255.
 *
 * A warning of libjpeg-turbo's that the picture's data is damaged or missing (a bad Huffman or
 * arithmetic code, a scan that ends early, a lost restart marker, the file's end before its last
 * scan) refuses the file: its pixels would not be the file's. Other warnings (stray bytes before a
 * marker, an unknown JFIF version or Adobe transform) leave the picture as it is read; a reader of
 * rows keeps their texts (ImageRowsWarning in imagerows.h).
 *
 * Written: baseline JPEG, YCbCr with the chroma halved both ways (4:2:0), standard Huffman tables,
 * quality 90 unless told otherwise; alpha is not kept. Pictures of more than 65500 pixels a side
 * cannot be saved.
 *
 * Failures set the error code (6, or 1 for "Out of memory") and append the message. */
#ifndef TARSIO_JPEGFILE_H
#define TARSIO_JPEGFILE_H

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"

TARSIO_BEGIN_C

/* Reads the picture from `file`, positioned at its start, into `image`, a zeroed record. Returns 1
 * with width, height, alpha field 0 and a new pixel array from malloc that belongs to the image,
 * or 0 with the pixel array freed: a file that is no JPEG ("Not a JPEG file"), ends early ("JPEG
 * file ends early"), is damaged in its picture data ("JPEG image data is damaged (%s)", with
 * libjpeg-turbo's text) or elsewhere ("Invalid JPEG file (%s)"), a kind libjpeg-turbo does not
 * decode (12-bit and lossless files among them: "Unsupported JPEG file (%s)"), a progressive
 * picture whose coefficients would pass the decoder's memory budget ("JPEG picture too large for
 * memory (%llu MiB of coefficients)"), or memory that cannot be had ("Out of memory reading
 * jpeg", "Out of memory"). The whole file is read up to its end-of-image marker. */
TARSIO_API int ReadJPEG(Image32* image, MemFile* file);

/* Writes `image` to `fd`, open for writing, as a baseline JPEG file of quality 90; the image is
 * not changed. Returns 1; returns 0 without writing anything, with code 6 and a message, when there
 * is no picture or it has no pixels a side or more than 65500 ("Picture of %d x %d pixels cannot be
 * saved as jpeg"), or with code 1 and "Out of memory" when the encoder's memory cannot be had. A
 * write the system refuses ends the process with exit code 1, as CHK_write does. */
TARSIO_API int WriteJPEG(int fd, const Image32* image);

TARSIO_END_C

#endif /* TARSIO_JPEGFILE_H */
