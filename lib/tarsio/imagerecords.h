/* The picture records every reader and writer of the library shares: true-colour images, 8-bit
 * paletted images, and the memory file the whole-picture readers decode from.
 *
 * An Image32 holds width * height pixels of four bytes in the memory order blue, green, red,
 * alpha, rows from the top of the picture down. An Image8 holds width * height one-byte indices
 * into its 256-entry palette. A MemFile is a whole file in one allocation with a read position
 * (memfile.h reads and positions it). */
#ifndef TARSIO_IMAGERECORDS_H
#define TARSIO_IMAGERECORDS_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

typedef struct Image32 {
  int32_t width;   /* pixels per row */
  int32_t height;  /* number of rows */
  int32_t alpha;   /* not 0 when the alpha bytes came from the file; 0 when the reader made them */
  uint8_t* pixels; /* width * height * 4 bytes from malloc, owned by the record; null if none */
} Image32;

typedef struct Image8 {
  int32_t width;        /* pixels per row */
  int32_t height;       /* number of rows */
  uint8_t palette[768]; /* 256 entries of red, green, blue */
  uint8_t* pixels;      /* width * height palette indices from malloc, owned; null if none */
} Image8;

/* A whole file in one block: this header directly followed by the file's bytes. The position is
 * size - remaining; remaining is 0 or negative at or past the end, and above size before the
 * start. `cursor` is base + position; it may be read only while the position lies inside the
 * data, which MemRead and MemGetc check for their callers. */
typedef struct MemFile {
  uint8_t* base;     /* first data byte, right after this header */
  uint8_t* cursor;   /* next byte to read */
  int32_t size;      /* number of data bytes: the file's length */
  int32_t remaining; /* size minus the position */
} MemFile;

TARSIO_END_C

#endif /* TARSIO_IMAGERECORDS_H */
