/* PCX pictures. The 8-bit interface (Read256ColorPCX, ReadPCX, ReadPCX8, WritePCX) reads and
 * writes pictures of 256 colours: one plane of 8 bits per pixel, run-length encoded, the palette in
 * the last 769 bytes of the file (a marker byte 12, then 256 entries of red, green, blue); it
 * refuses every other kind. ReadPCX32, the reader of LoadImage32 and the row functions, reads
 * these and also 1 bit in one to four planes, 2 or 4 bits in one plane (colours from the header's
 * 16-colour palette; black and white for 1 bit in one plane), and 8 bits in three planes (RGB) or
 * four (RGBA), run-length encoded or uncompressed (encoding 0).
 *
 * Every failure sets gErrorCode to 6 (TK_ERR_FAIL), or to 1 (TK_ERR_NOMEM) for "Out of memory
 * reading pcx", and appends its message to the error text. */
#ifndef TARSIO_PCX_H
#define TARSIO_PCX_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"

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

/* Reads any kind the header comment names into `image`: width and height, the alpha field (1 for
 * RGBA, else 0) and a new pixel array of width * height * 4 bytes, blue, green, red, alpha (255
 * unless the file has alpha). A 256-colour picture gives what ReadPCX reads, every pixel its
 * palette entry, with ReadPCX's failures and messages; the other kinds have messages of their own
 * for damaged files ("ReadPCX:Image data ends early", "ReadPCX:Run passes the end of a scan line",
 * "ReadPCX:Bytes per line (%u) too few for %d pixels of %d bits"). Returns 1, the image owning the
 * array, or 0; code 1 and "Out of memory reading pcx" when the 32-bit array cannot be had, after
 * the lines have been decoded all the same, so that a file that also fails to decode reports that
 * failure. Nothing temporary outlives the call. */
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
