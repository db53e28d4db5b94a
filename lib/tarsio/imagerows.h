/* Pictures row by row: a picture of any size read and written in bounded memory.
 *
 * Every reader of LoadImage32 also reads a picture one row at a time, and every writer of
 * SaveImage32 also writes one: the formats and their choice by extension are the same. A picture
 * read this way is read from its file a block at a time and never held whole, so cutting a
 * rectangle out of a picture far larger than memory costs a few rows. Rows are width pixels of four
 * bytes, blue, green, red, alpha, as in an Image32.
 *
 * Reading: OpenImageRows reads the header; each ReadImageRow then yields the next row in the order
 * the file stores them (NextImageRow says which row that is: from the top or from the bottom),
 * decoded, or passes over it when given no row. FinishImageRows passes over the rest and makes the
 * checks that follow the last row: once it has succeeded, the file was checked exactly as
 * LoadImage32 checks it, and LoadImage32 would have loaded the same rows. A failure sets the error
 * state with the message LoadImage32 would have given; after one, every later call fails without
 * another message.
 *
 * Writing: CreateImageOutput takes the size, writes to a new temporary file beside the output and
 * takes rows in any order; FinishImageOutput puts the complete file in place of the output's name.
 * A failure at any step leaves an existing file of that name as it was (see SaveImage32 in
 * readgfx.h). Unlike SaveImage32, these functions never end the process: every failure is
 * reported through the error state (code 6), with the texts the checked file calls print ("Couldn't
 * open <path>", "Error writing to file", "Error closing file"), so the caller decides when to
 * print it. */
#ifndef TARSIO_IMAGEROWS_H
#define TARSIO_IMAGEROWS_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

typedef struct ImageRows ImageRows;

/* Opens the picture at `path` with the reader its extension selects, as LoadImage32 does, and
 * reads its header. Returns null with the error state set (messages appended) when the file cannot
 * be opened or is empty ("Trouble reading file '%s'"), when no reader knows the extension
 * ("Unsupported file type '%s'"), or when the reader refuses the header (its own message). Files
 * of any length are read. The caller owns the result and releases it with CloseImageRows. */
TARSIO_API ImageRows* OpenImageRows(const char* path);

/* The picture's width and height, and the alpha field an Image32 of it gets from LoadImage32. */
TARSIO_API int32_t ImageRowsWidth(const ImageRows* rows);
TARSIO_API int32_t ImageRowsHeight(const ImageRows* rows);
TARSIO_API int32_t ImageRowsAlpha(const ImageRows* rows);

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

/* Starts writing a `width` x `height` picture to `path` in the format its extension selects, as
 * SaveImage32 does. Returns null with code 6 and a message appended, leaving every file as it was,
 * when no writer knows the extension ("Unsupported 32bit save format '%s'"), the format cannot
 * record the size (the messages of SaveImage32), or the output cannot be opened ("Couldn't open
 * %s"). The caller owns the result and ends it with FinishImageOutput or AbandonImageOutput. */
TARSIO_API ImageOutput* CreateImageOutput(const char* path, int32_t width, int32_t height);

/* Writes row `row` (0 is the top; width * 4 bytes of `pixels`). Rows may come in any order; each
 * should come once. Returns 1, or 0 once a write has failed ("Error writing to file", reported
 * once) or for a row outside the picture. */
TARSIO_API int WriteImageRow(ImageOutput* output, int32_t row, const uint8_t* pixels);

/* Completes the file and puts it in place of the output's name, then releases the record. Returns
 * 1, or 0 with the error state set when a write, the close or the replacement failed: the
 * temporary file is then removed and an existing file of that name is left as it was. Rows never
 * written are zero bytes in the file. */
TARSIO_API int FinishImageOutput(ImageOutput* output);

/* Stops writing: removes the temporary file, leaves an existing file of the output's name as it
 * was, and releases the record. Null is ignored. */
TARSIO_API void AbandonImageOutput(ImageOutput* output);

/* Makes a signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, and SIGXFSZ of a write
 * past the file-size limit, on POSIX) first remove the temporary files of outputs not yet finished;
 * the signal then ends the process as it would have.
 * Every other end of the process (exit through the library's failure paths included) removes them
 * anyway. For programs: a library user with signal handlers of its own need not call it. */
TARSIO_API void RemoveUnfinishedOutputsOnSignals(void);

TARSIO_END_C

#endif /* TARSIO_IMAGEROWS_H */
