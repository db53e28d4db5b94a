/* PCX pictures of 256 colours: one plane of 8 bits per pixel, run-length encoded, the palette in
 * the last 769 bytes of the file (a marker byte 12, then 256 entries of red, green, blue). The
 * reader fills an Image8 (and from it an Image32); the writer writes an Image8. 1-, 2- and 4-bit
 * pictures, several planes and 24-bit pictures are refused.
 *
 * Every failure sets gErrorCode to 6 (TK_ERR_FAIL), or to 1 (TK_ERR_NOMEM) for "Out of memory
 * reading pcx", and appends its message to the error text. */
#ifndef TARSIO_PCX_H
#define TARSIO_PCX_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/readgfx.h"

TARSIO_BEGIN_C

/* Decodes the run-length data from the position of `file` (the first byte after the header) into a
 * new pixel array of width * height bytes for `image`, whose width and height are set, and reads
 * the palette from the end of the file into the image's palette. Each of the height lines decodes
 * to exactly `bytesPerLine` bytes, of which the first width are kept. A run longer than the room
 * left in its line is cut at the line's end (the line is complete; the next byte starts the next
 * line). Returns 1, the image then owning the new array. Returns 0, with nothing left allocated
 * and the image's pixel pointer unchanged, on:
 *   "Read256ColorPCX:Bad bytes per line (%d) for width %d": `bytesPerLine` not above 0 or below
 *     the width, or a width or height below 0;
 *   "Out of memory reading pcx" (code 1): the pixel array or the line buffer cannot be had;
 *   "Read256ColorPCX:Error reading file": the data ends before the last line is complete (also
 *     found before anything is allocated, when the data left cannot possibly hold the lines);
 *   "Read256ColorPCX:Error reading palette (2)": the file is shorter than 769 bytes;
 *   "Read256ColorPCX:Error reading palette": the byte 769 from the end is not 12. */
TARSIO_API int Read256ColorPCX(Image8* image, MemFile* file, int32_t bytesPerLine);

/* Reads the picture from `file`, positioned at its start, into `image`, which must come zeroed
 * (or at least with a null pixel pointer). Tests the 128-byte header, sets width = x max - x min +
 * 1 and height = y max - y min + 1, and decodes with Read256ColorPCX and the header's bytes per
 * line (a signed 16-bit field). Returns 1, the image owning a new pixel array. Returns 0, after
 * freeing the image's pixel array if its pointer is not null (the pointer is then null), on
 * Read256ColorPCX's failures and on: "ReadPCX:Couldn't read header info" (fewer than 128 bytes),
 * "ReadPCX:Can't read PCX files with type %d encoding (yet)" (encoding byte not 1), "ReadPCX:Can
 * only 256 color PCX files (currently)" (bits per pixel not 8, planes not 1, or version below 5),
 * "ReadPCX:Bad picture bounds (x %d to %d, y %d to %d)" (x max below x min or y max below y
 * min). */
TARSIO_API int ReadPCX(Image8* image, MemFile* file);

/* ReadPCX under the name LoadImage8 calls. */
TARSIO_API int ReadPCX8(Image8* image, MemFile* file);

/* Reads the picture as ReadPCX reads it and converts it into `image`: alpha field 0, width and
 * height, and a new pixel array of width * height * 4 bytes in which every pixel is its palette
 * entry (blue, green, red) with alpha 255. Returns 1, the image owning the array. Returns 0 on
 * ReadPCX's failures, or with code 1 and "Out of memory reading pcx" when the 32-bit array cannot
 * be had. Each line is decoded straight into the 32-bit array, so no array of indices is needed;
 * only when the 32-bit array cannot be had is the picture read with ReadPCX into a temporary
 * Image8 first, so that a file that also fails to decode reports that failure, as ReadPCX would.
 * Nothing temporary outlives the call. */
TARSIO_API int ReadPCX32(Image32* image, MemFile* file);

/* Writes `image` to `fd`, open for writing, as a 256-colour PCX file: the 128-byte header (version
 * 5, x and y minimum 0, resolution 320 x 200, the first 16 palette entries as the 16-colour
 * palette, bytes per line = width rounded up to an even number), each line with every index of
 * 0xC0 or more written as the run 0xC1, index and an odd line ended by the padding run 0xC1 0xFF,
 * then the marker 12 and the 768 palette bytes. Returns 1. Returns 0 without writing anything,
 * with code 6 and a message, for a picture a PCX file cannot record: a width outside 1 to 32766
 * (bytes per line is read back as a signed 16-bit number) or a height outside 1 to 65536 ("Picture
 * of %d x %d pixels cannot be saved as pcx"), or a record without pixels ("No picture to save",
 * "Invalid picture of %d x %d pixels"). Writes go through CHK_write, which ends the process with
 * exit code 1 when the system refuses one; the writer needs no memory of its own. */
TARSIO_API int WritePCX(int fd, const Image8* image);

TARSIO_END_C

#endif /* TARSIO_PCX_H */
