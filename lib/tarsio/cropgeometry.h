/* Crop geometry: a rectangle written as ImageMagick's users write one (`-crop WxH+X+Y` with
 * `-gravity G`), resolved against a picture's size and clipped to the picture.
 *
 * Grammar (no blanks anywhere):
 *
 *   GEOMETRY = SIZE [OFFSETS]
 *   SIZE     = INT "x" INT | PERCENT "x" PERCENT      ("X" serves as well as "x")
 *   PERCENT  = INT ["." DIGITS] "%"                   (at most 6 decimals, at most 100000%)
 *   OFFSETS  = SIGN INT SIGN INT                      (both, or none: none is +0+0)
 *   SIGN     = "+" | "-"
 *   INT      = DIGITS, at most 2147483647
 *
 * e.g. 64x48+10+5, 64x48, 50%x25%, 64x48-10-5, 33.3%x100%+0-2. W and H are pixels, or percents of
 * the picture's width and height, rounded to the nearest pixel with halves up (50% of 101 is
 * 51), as ImageMagick rounds them. A width or height of 0 (or 0%) stands for the picture's whole
 * width or height, as in ImageMagick; a percent that is not 0 but comes to 0 pixels (0.4% of 100)
 * is refused, where ImageMagick would take the whole picture. The percent sign goes after both
 * numbers: ImageMagick reads one after either as it pleases (30x20% is 30 pixels by 20%, 50%x20
 * is 50% by 20%), so those forms are refused. ImageMagick's other marks (!, <, >, ^, @), decimal
 * pixels and decimal offsets are refused too.
 *
 * The offsets say how far the rectangle lies from the edges the gravity names, positive inwards,
 * as ImageMagick places it: with the picture's size PW x PH,
 *
 *   x = X                      (west: northwest, west, southwest)
 *   x = PW/2 - W/2 + X         (north, center, south; each half rounded down on its own)
 *   x = PW - W - X             (east: northeast, east, southeast; X counts leftwards)
 *
 * and so for y with north (y = Y), west, center, east (PH/2 - H/2 + Y) and south (PH - H - Y). The
 * rectangle is then clipped to the picture, as `convert -crop WxH+X+Y +repage` clips it: a part
 * outside the picture (negative offsets, a size beyond the picture) is dropped, and a rectangle
 * that keeps nothing is refused. All of this is computed in 64 bits, so no value written in the
 * grammar can overflow.
 *
 * Gravity names: northwest, north, northeast, west, center, east, southwest, south, southeast,
 * in any case; the default is northwest. Failures set code 6 and append the message (the
 * messages are in cropgeometry.cpp). */
#ifndef TARSIO_CROPGEOMETRY_H
#define TARSIO_CROPGEOMETRY_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

enum {
  TK_GRAVITY_NORTHWEST = 0,
  TK_GRAVITY_NORTH = 1,
  TK_GRAVITY_NORTHEAST = 2,
  TK_GRAVITY_WEST = 3,
  TK_GRAVITY_CENTER = 4,
  TK_GRAVITY_EAST = 5,
  TK_GRAVITY_SOUTHWEST = 6,
  TK_GRAVITY_SOUTH = 7,
  TK_GRAVITY_SOUTHEAST = 8
};

/* A geometry as written, before a picture's size is known. */
typedef struct CropGeometry {
  int32_t percent;       /* 1: width and height are percents, else pixels */
  int64_t width, height; /* pixels, or percents in millionths (50% is 50000000); 0: the whole */
  int64_t x, y;          /* the offsets, with their signs */
  char text[64];         /* the geometry as written, for messages */
} CropGeometry;

/* A rectangle inside a picture: 0 <= x, x + w <= the picture's width, w >= 1; so for y and h. */
typedef struct CropRect {
  int32_t x, y, w, h;
} CropRect;

/* Reads `text` into `geometry`. Returns 1, or 0 with the reason ("Bad crop geometry '%s': ...");
 * a text of more than 63 characters is refused. */
TARSIO_API int ParseCropGeometry(const char* text, CropGeometry* geometry);

/* Reads a gravity name into *gravity (a TK_GRAVITY_ value). Returns 1, or 0 with the reason
 * ("Unknown gravity '%s' (northwest, north, ...)"). */
TARSIO_API int ParseCropGravity(const char* text, int32_t* gravity);

/* The rectangle `geometry` with `gravity` gives in a picture of `width` x `height` pixels (each
 * at least 1), clipped to it, in *rect. Returns 1, or 0 with the reason: the rectangle lies wholly
 * outside the picture ("The crop 30x20+200+0 lies outside the 101 x 71 picture"), a percent comes
 * to 0 pixels, or the arguments are out of range. */
TARSIO_API int ResolveCropGeometry(const CropGeometry* geometry, int32_t gravity, int32_t width,
                                   int32_t height, CropRect* rect);

TARSIO_END_C

#endif /* TARSIO_CROPGEOMETRY_H */
