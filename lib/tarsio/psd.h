/* Photoshop (PSD) pictures: the reader of the merged picture that a Photoshop file keeps after its
 * layers, raw or run-length encoded: RGB, greyscale, duotone (as greyscale) and CMYK of 8 or 16
 * bits per channel, indexed of 8 bits (a transparency index in the image resources makes its colour
 * transparent), bitmaps of 1 bit; the first channel beyond the colours is alpha. Pictures other
 * than 8-bit RGB may be at most 30000 pixels a side and must be complete. Layers are passed over.
 * There is no writer. What follows describes 8-bit RGB, read as it always has been; the other kinds
 * add the messages "loadPhotoshop:Picture of %u x %u pixels is larger than 30000 pixels a side",
 * "loadPhotoshop:Colour table of %u bytes in an indexed file, not 768", "loadPhotoshop:Image data
 * ends early" and "loadPhotoshop:Run-length packet passes the end of a row".
 *
 * Every failure sets gErrorCode to 6 (TK_ERR_FAIL) and appends its message to the error text. */
#ifndef TARSIO_PSD_H
#define TARSIO_PSD_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"

TARSIO_BEGIN_C

/* Reads the merged picture from `file`, positioned at its start, into `image`, a zeroed record.
 * Channel 0 is red, 1 green, 2 blue and 3, when the file has four channels or more, alpha; later
 * channels are not read, and with three channels every alpha byte is 255. On success returns 1
 * and the record holds width, height, the alpha field (the number of channels minus 3) and a new
 * pixel array from malloc that belongs to the image; a width or height of 0 gives an image without
 * pixels. Returns 0 on failure with one of these messages: "loadPhotoshop:Bad Header" (fewer than
 * 26 bytes), "loadPhotoshop:Cannot identify signature (%08lx)", "loadPhotoshop:Bad version number
 * (%d)", "loadPhotoshop:Wrong number of channels (%d)", "loadPhotoshop:Wrong depth (%d)",
 * "loadPhotoshop:Wrong Mode (not RGB(%d))", "Error reading mode data", "Error reading resource
 * data", "Error reading reserved data", "Error reading compression type", "Out of memory reading
 * photoshop file" or "Error reading pic data"; the pixel array has then been freed and the pixel
 * pointer set back to null.
 *
 * Numbers from the file are unsigned: channels, version, depth and mode 16 bits, width, height and
 * the section lengths 32 bits. A section length is a distance forward only, however large; one
 * that runs past the end of the file leaves the position at the end, so that the next read fails
 * with its own message. A width or height above 2147483647 (which no Image32 can hold) or a pixel
 * array too large for this machine fails as one that cannot be allocated, with "Out of memory
 * reading photoshop file". Raw data is counted in 64 bits, so pictures of any width and height the
 * record holds are read, not only those up to 32767 pixels. Run-length data: the table of row byte
 * counts is passed over unread (counted with all the file's channels), and each row is decoded
 * until it has at least its width of bytes, as unpackPhotoshopChannel does. */
TARSIO_API int loadPhotoshop(Image32* image, MemFile* file);

/* Decodes `rows` rows of `width` bytes of run-length data (header byte n as a signed number: 0 to
 * 127 copies the next n + 1 bytes, -127 to -1 repeats the next byte 1 - n times, -128 produces
 * nothing) from the position of `file`, writing each byte produced at `destination` and moving on
 * by `step` bytes, so one channel lands in one byte of every pixel. A row ends once it has at least
 * `width` bytes; bytes a packet produces beyond that take the following places, which the next row
 * then continues from. The block at `destination` must have room for width * rows places.
 *
 * Returns 0 when all rows were decoded, 1 when the data ended early (what came before the end has
 * been stored) or when a packet would pass the last of the width * rows places (nothing of that
 * packet is stored, and nothing is ever written beyond the block). A width or row count below 0
 * counts as 0; a step below 1, a null destination with places to fill, or a block larger than this
 * machine can address returns 1 without reading. Sets no error state. */
TARSIO_API int unpackPhotoshopChannel(uint8_t* destination, MemFile* file, int32_t width,
                                      int32_t rows, int32_t step);

TARSIO_END_C

#endif /* TARSIO_PSD_H */
