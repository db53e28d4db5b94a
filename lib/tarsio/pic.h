/* PIC pictures: a 104-byte header, one to four channel packets that say which of red, green, blue
 * and alpha are stored together and how (uncompressed or mixed run-length), then the pixel data
 * row by row from the top. There is no writer.
 *
 * Every failure sets gErrorCode to 6 (TK_ERR_FAIL) and appends its message to the error text. */
#ifndef TARSIO_PIC_H
#define TARSIO_PIC_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"

TARSIO_BEGIN_C

/* Reads the picture from `file`, positioned at its start, into `image`, a zeroed record. Pixel
 * bytes that no channel packet carries are 255. On success returns 1 and the record holds width,
 * height, the alpha field (1 when a channel packet carries alpha, else left 0) and a new pixel
 * array from malloc that belongs to the image. Returns 0 on failure with one of these messages:
 * "Invalid PIC file" (fewer than 104 header bytes), "Invalid PIC file (2)" (a channel packet cut
 * short), "Too Many Channels" (a fourth packet that says another follows), "Invalid PIC file (3),
 * bad size" (width or height, signed 16-bit numbers, 0 or below), "Out of Memory loading tga" (the
 * pixel array cannot be allocated), "bad channel flags\n" (a packet that carries no channel;
 * the line break is part of the message), or, in the pixel data, "error reading file" (a short
 * run), "error reading file (2)" (a long run) or "error reading file (3)" (a literal packet) that
 * would pass the last pixel, and "error reading file (3)" for a packet type other than 0 and 2. The
 * pixel array has then been freed and the pixel pointer set back to null.
 *
 * Data that ends early is no failure by itself: a channel byte asked for after the end counts as
 * 255. In mixed run-length rows, though, a packet's count cannot be made up: where the data ends
 * before a count byte the picture fails with "error reading file (3)", and where it ends inside the
 * two-byte count of a long run with "error reading file (2)". (Taken as a count, the missing byte
 * would describe a packet of no pixels, again and again, and the row would never be complete.) A
 * run that passes the end of its row fills the start of the next row, which that row's own data
 * then overwrites; only the end of the pixel array is a limit. */
TARSIO_API int ReadPIC(Image32* image, MemFile* file);

TARSIO_END_C

#endif /* TARSIO_PIC_H */
