/* Pictures row by row: a picture of any size read and written in bounded memory.
 *
 * Every reader of LoadImage32 also reads a picture one row at a time, and every writer of
 * SaveImage32 also writes one: the formats and their choice by name are the same (see
 * imageformats.h; "-" after a format names the standard input or output). A picture read this way
 * is read from its file a block at a time and never held whole, so cutting a rectangle out of a
 * picture far larger than memory costs a few rows. Rows are width pixels of four bytes, blue,
 * green, red, alpha, as in an Image32. The one exception is an interlaced PNG, whose rows are
 * complete only once the whole file is decoded: it is held whole while it is read.
 *
 * Reading: OpenImageRowsInOrder reads and checks the header; each ReadImageRow then yields the next
 * row in the order asked for (NextImageRow says which row that is), decoded, or passes over it when
 * given no row. Rows asked for in the order the file does not keep them cost a first pass over the
 * file (or, for a PNG, whose deflate stream runs one way only, a scratch file of its decoded rows),
 * which checks the whole picture before the first row comes. FinishImageRows passes over the rest
 * and makes the checks that follow the last row: once it has succeeded, the file was checked
 * exactly as LoadImage32 checks it, and LoadImage32 would have loaded the same rows. A failure sets
 * the error state with the message LoadImage32 would have given; after one, every later call fails
 * without another message.
 *
 * Writing: CreateImageOutput takes the size and writes to a new temporary file beside the output,
 * which FinishImageOutput puts in place of the output's name. ImageOutputOrder says in which order
 * the rows must come: a format that keeps its rows at fixed places takes them in any order into a
 * regular file; a pipe, a device, the standard output and a PNG (a compressed stream) take them
 * in the order the file keeps them. A failure at any step leaves an existing file of that name as
 * it was (see SaveImage32 in readgfx.h). Unlike SaveImage32, these functions never end the
 * process: every failure is reported through the error state (code 6), with the texts the checked
 * file calls print ("Couldn't open <path>", "Error writing to file", "Error closing file"), so the
 * caller decides when to print it. Memory the system refuses is reported as "Out of memory" (code
 * 1) by every function here. */
#ifndef TARSIO_IMAGEROWS_H
#define TARSIO_IMAGEROWS_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

typedef struct ImageRows ImageRows;

/* The orders in which rows come or are taken. */
#define IMAGE_ROWS_ANY_ORDER 0    /* reading: as the file keeps them; writing: in any order */
#define IMAGE_ROWS_TOP_FIRST 1    /* the top row first */
#define IMAGE_ROWS_BOTTOM_FIRST 2 /* the bottom row first */

/* Opens the picture at `path` with the reader its name selects, as LoadImage32 does, and reads
 * its header; its rows will come in `order` (any other value counts as IMAGE_ROWS_ANY_ORDER).
 * Returns null with the error state set (messages appended) when the file cannot be opened or is
 * empty ("Trouble reading file '%s'"), when no reader knows the name ("Unsupported file type
 * '%s'"), or when the reader refuses the header (its own message). Files of any length are read.
 * The caller owns the result and releases it with CloseImageRows. */
TARSIO_API ImageRows* OpenImageRowsInOrder(const char* path, int32_t order);

/* OpenImageRowsInOrder with the rows in the order the file keeps them. */
TARSIO_API ImageRows* OpenImageRows(const char* path);

/* The picture's width and height, and the alpha field an Image32 of it gets from LoadImage32. */
TARSIO_API int32_t ImageRowsWidth(const ImageRows* rows);
TARSIO_API int32_t ImageRowsHeight(const ImageRows* rows);
TARSIO_API int32_t ImageRowsAlpha(const ImageRows* rows);

/* A hint, given before the first ReadImageRow, that the caller keeps only columns [first, first +
 * count) of each row: a reader that can decode less (JPEG) then writes only those columns of the
 * rows it is given and leaves the rest of each row as it was; the others fill whole rows as
 * before. Rows passed over, and the checks of the file, are the same either way. A range that is
 * empty or not inside the picture keeps every column. */
TARSIO_API void SetImageRowsColumns(ImageRows* rows, int32_t first, int32_t count);

/* What the reader warned of while it read the picture well all the same (a JPEG's stray bytes
 * before a marker, an unknown JFIF version): the text of warning `index`, from 0 on, each text
 * once and a few at most; null past the last. The texts grow as rows are read; all are there
 * once FinishImageRows has succeeded. They stay valid until CloseImageRows. */
TARSIO_API const char* ImageRowsWarning(const ImageRows* rows, int32_t index);

/* The row (0 is the top) that the next ReadImageRow yields, or -1 when every row has been read or
 * reading has failed. */
TARSIO_API int32_t NextImageRow(const ImageRows* rows);

/* Decodes the next row into `pixels` (width * 4 bytes) or, when `pixels` is null, passes over it,
 * checking its data all the same. Returns 1, or 0 on a failure (error state set; "Trouble reading
 * file '%s'" when the system refuses to read the file) or when there is no row left. */
TARSIO_API int ReadImageRow(ImageRows* rows, uint8_t* pixels);

/* Passes over the rows not read yet and makes the checks that follow the last row. Returns 1 when
 * the whole picture is good, else 0 with the error state set (once). */
TARSIO_API int FinishImageRows(ImageRows* rows);

/* Closes the file and releases the record. Null is ignored. */
TARSIO_API void CloseImageRows(ImageRows* rows);

typedef struct ImageOutput ImageOutput;

/* The order in which an output created for `path` takes its rows (IMAGE_ROWS_...): any order for
 * a format that keeps its rows at fixed places (TGA, QIM, raw RGB) written into a regular file;
 * the order the file keeps them (bottom first for TGA, top first for the others) for a pipe, a
 * device or the standard output, and for PNG always. IMAGE_ROWS_ANY_ORDER too for a name no writer
 * knows. Looks at the name (and what it names) only; nothing is opened or reported. */
TARSIO_API int32_t ImageOutputOrder(const char* path);

/* Starts writing a `width` x `height` picture to `path` in the format its name selects, as
 * SaveImage32 does. Returns null with code 6 and a message appended, leaving every file as it was,
 * when no writer knows the name ("Unsupported 32bit save format '%s'"), the format cannot record
 * the size (the messages of SaveImage32), or the output cannot be opened ("Couldn't open %s"). The
 * caller owns the result and ends it with FinishImageOutput or AbandonImageOutput. */
TARSIO_API ImageOutput* CreateImageOutput(const char* path, int32_t width, int32_t height);

/* CreateImageOutput for a picture whose alpha field is `alpha` (as ImageRowsAlpha gives it): a
 * format that can leave alpha out (PNG) does so when it is 0, as SaveImage32 does for such a
 * picture. CreateImageOutput keeps alpha in every format. */
TARSIO_API ImageOutput* CreateImageOutputWithAlpha(const char* path, int32_t width, int32_t height,
                                                   int32_t alpha);

/* What an output is told besides its size. */
typedef struct ImageOutputOptions {
  int32_t alpha;   /* the picture's alpha field, as for CreateImageOutputWithAlpha */
  int32_t quality; /* a lossy format's (JPEG's) quality, 1 to 100; 0 for its default (90) */
  int32_t grey;    /* not 0: every pixel's red, green and blue are equal, and a format with a grey
                      kind (JPEG) writes that */
} ImageOutputOptions;

/* CreateImageOutputWithAlpha with `options` (null: alpha 1 and the defaults). */
TARSIO_API ImageOutput* CreateImageOutputWithOptions(const char* path, int32_t width,
                                                     int32_t height,
                                                     const ImageOutputOptions* options);

/* 1 when the output's format leaves alpha out whatever the picture has (JPEG), else 0. */
TARSIO_API int ImageOutputDropsAlpha(const ImageOutput* output);

/* Writes row `row` (0 is the top; width * 4 bytes of `pixels`), in the order ImageOutputOrder
 * says; each row should come once. Returns 1, or 0 once a write has failed ("Error writing to
 * file", reported once), for a row outside the picture, and for a row that comes out of the
 * output's order (code 6, "Row %d comes out of order: the output takes row %d next"; nothing is
 * written, and the output can still take the row it expects). */
TARSIO_API int WriteImageRow(ImageOutput* output, int32_t row, const uint8_t* pixels);

/* Completes the file and puts it in place of the output's name, then releases the record. Returns
 * 1, or 0 with the error state set when a write, the close or the replacement failed: the
 * temporary file is then removed and an existing file of that name is left as it was. Rows never
 * written are zero bytes in the file. */
TARSIO_API int FinishImageOutput(ImageOutput* output);

/* Stops writing: removes the temporary file, leaves an existing file of the output's name as it
 * was, and releases the record. Null is ignored. */
TARSIO_API void AbandonImageOutput(ImageOutput* output);

/* The system's reason for the last failure of a file operation of these functions (opening,
 * reading or writing a picture), as "<name>: <reason>" ("out.tga: No space left on device",
 * "in.tga: File is empty"), or "" when none failed since the last OpenImageRowsInOrder or
 * CreateImageOutput. The messages of the error state stay as they are; this is what the system
 * said besides. The text stays valid until the next call of one of those functions. */
TARSIO_API const char* ImageSystemReason(void);

/* Makes every signal that ends the process by default and can be caught (on POSIX: SIGHUP,
 * SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF) first
 * remove the temporary files of outputs not yet finished; the signal then ends the process as it
 * would have. A signal the process ignores stays ignored. SIGXFSZ is ignored from then on, so a
 * write past the file-size limit fails and is reported like a full disk ("Error writing to file")
 * instead of ending the process. Every other end of the process (exit through the library's
 * failure paths included) removes the temporaries anyway. For programs: a library user with signal
 * handlers of its own need not call it. */
TARSIO_API void RemoveUnfinishedOutputsOnSignals(void);

TARSIO_END_C

#endif /* TARSIO_IMAGEROWS_H */
