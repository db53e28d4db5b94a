/* Many rectangles of one picture, cut in one pass: tiles of a grid, the sprites of a sheet.
 *
 * The picture is read once, row by row (see imagerows.h), in the order its outputs need; each row
 * goes to every cut that crosses it, so cuts may overlap and come in any order. A cut is a region
 * of the picture written to a file of its own, turned back first when it is stored turned (a
 * rotated sprite), and placed on a transparent canvas when the output is larger (a trimmed one).
 * The whole file is still checked, as for one rectangle.
 *
 * Memory does not grow with the picture: a small cut is gathered in memory while its rows come
 * and written once complete, by a few worker threads while the picture goes on being read (so the
 * open cuts, one row of tiles, and the cuts waiting for a worker are what is held); a large one is
 * written row by row as its rows come.
 *
 * All or nothing: every output is written under a temporary name, and only when every one is
 * complete and the picture has been checked are they put in place together (commit_all of the
 * platform layer: an old file that a signal or a failure interrupts is put back). If anything
 * fails, no existing file is changed and no temporary is left. */
#ifndef TARSIO_IMAGECUTS_H
#define TARSIO_IMAGECUTS_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/imagerows.h"

TARSIO_BEGIN_C

typedef struct ImageCut {
  /* The region of the picture, as it is stored there. */
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  /* Not 0: the region holds its picture turned 90 degrees clockwise, and it is turned back (the
   * output is then `height` pixels wide and `width` high before any canvas). */
  int32_t rotated;
  /* The output's size; 0 and 0 for the region's own (turned back). */
  int32_t canvas_width;
  int32_t canvas_height;
  /* Where the region's top-left corner (turned back) goes on the canvas; every other pixel of the
   * canvas is 0, 0, 0, 0. */
  int32_t at_x;
  int32_t at_y;
  /* The output's name, as for CreateImageOutput (FORMAT:NAME, the extension). */
  const char* name;
} ImageCut;

typedef struct ImageCuts ImageCuts;

/* Starts a set of cuts of the picture `rows` (opened, no row read yet), written with `options`
 * (null: the defaults). Returns null only when memory cannot be had (code 1). */
TARSIO_API ImageCuts* NewImageCuts(ImageRows* rows, const ImageOutputOptions* options);

/* Adds a cut (its name is copied). Returns 1, or 0 with code 6 and a message naming the cut by
 * its index (from 0) when it does not lie inside the picture or on its canvas. */
TARSIO_API int AddImageCut(ImageCuts* cuts, const ImageCut* cut);

/* With `verify` 0, the picture is read only until the last row any cut needs, and the rest of the
 * file is neither read nor checked (a crop near the top of a large picture then costs that part);
 * 1, the default, reads and checks the whole file. */
TARSIO_API void SetImageCutsVerify(ImageCuts* cuts, int verify);

/* What a run of the cuts met (IMAGE_CUTS_...). */
#define IMAGE_CUTS_OK 0      /* every output is in place */
#define IMAGE_CUTS_PICTURE 1 /* the picture could not be read whole: the rows' own failure */
#define IMAGE_CUTS_OUTPUT 2  /* an output could not be written or put in place */

/* Reads the picture, writes every cut, and puts the outputs in place, all or none. Returns the
 * IMAGE_CUTS_ value. A picture that fails is reported as the rows report it (ImageRowsErrorText of
 * the rows given): it comes first, as loading the picture whole would have failed first. An output
 * that fails is the one of ImageCutsFailedCut, with its error and what the system said. */
TARSIO_API int32_t RunImageCuts(ImageCuts* cuts);

/* The cut whose output failed (-1 when none did), its error state as its save would have left it
 * (the code and text held when the cuts were made, followed by its messages), and what the system
 * said of it ("out/tile_3.png: No space left on device") or "". */
TARSIO_API int32_t ImageCutsFailedCut(const ImageCuts* cuts);
TARSIO_API int32_t ImageCutsErrorCode(const ImageCuts* cuts);
TARSIO_API const char* ImageCutsErrorText(const ImageCuts* cuts);
TARSIO_API const char* ImageCutsSystemReason(const ImageCuts* cuts);

/* Releases the set; outputs not put in place are removed. Null is ignored. The rows stay the
 * caller's. */
TARSIO_API void FreeImageCuts(ImageCuts* cuts);

TARSIO_END_C

#endif /* TARSIO_IMAGECUTS_H */
