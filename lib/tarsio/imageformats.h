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

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* The names of the formats read, and of the formats written, each a text of the names separated by
 * single spaces, in the order above ("tga pcx psd pic qim png", "tga qim rgb png"). */
TARSIO_API const char* ImageFormatsRead(void);
TARSIO_API const char* ImageFormatsWritten(void);

TARSIO_END_C

#endif /* TARSIO_IMAGEFORMATS_H */
