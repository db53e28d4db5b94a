/* The picture formats of the library and how a file name chooses one.
 *
 * A name chooses the format of its extension, compared without regard to case: ".tga", ".pcx",
 * ".psd", ".pic", ".qim" and ".png" are read, ".tga", ".qim", ".rgb" (raw red, green, blue bytes)
 * and ".png" written. A name written FORMAT:NAME, where FORMAT is one of those format names
 * without the dot (two or more letters, compared without regard to case, so that a drive letter
 * such as "C:" never is one), chooses FORMAT whatever NAME's extension, and NAME is the file; "-"
 * as that NAME is the standard input (when reading) or the standard output (when writing). Any
 * other name is taken whole, as a file name, and chooses by its extension. Every function of the
 * library that reads or writes a picture by name (LoadImage32, SaveImage32, OpenImageRows,
 * CreateImageOutput) chooses this way. */
#ifndef TARSIO_IMAGEFORMATS_H
#define TARSIO_IMAGEFORMATS_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* The names of the formats read, and of the formats written, each a text of the names separated by
 * single spaces, in the order above ("tga pcx psd pic qim png", "tga qim rgb png"). */
TARSIO_API const char* ImageFormatsRead(void);
TARSIO_API const char* ImageFormatsWritten(void);

/* What a picture's name says, as every function here reads it. */
typedef struct PictureName {
  const char* format; /* the name of the format chosen ("tga"), or null when none is */
  const char* file;   /* the file to open: NAME of FORMAT:NAME, or the whole name (within it) */
  int32_t standard;   /* 1 when the file is the standard input or output ("-" after a format) */
  int32_t named;      /* 1 when FORMAT:NAME named the format, 0 when the extension chose it */
  int32_t readable;   /* 1 when the format chosen is read */
  int32_t writable;   /* 1 when the format chosen is written */
} PictureName;

/* Reads `name` as the functions that read and write pictures by name read it: the format it
 * chooses (the same rules choose for reading and for writing), whether that format is read and
 * whether it is written, the file, and whether it is a standard stream. A null name chooses
 * nothing and names no file. */
TARSIO_API void ParsePictureName(const char* name, PictureName* parsed);

TARSIO_END_C

#endif /* TARSIO_IMAGEFORMATS_H */
