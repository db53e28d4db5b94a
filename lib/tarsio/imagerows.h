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
 * which FinishImageOutput puts in place of the output's name. ImageOutputTakes says in which order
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

/* OpenImageRowsInOrder with the order left to be set (SetImageRowsOrder) before the first row;
 * without it the rows come in the order the file keeps them. */
TARSIO_API ImageRows* OpenImageRows(const char* path);

/* Sets the order the rows come in (IMAGE_ROWS_...; any other value counts as
 * IMAGE_ROWS_ANY_ORDER), before the first row is read; a later call changes nothing. Returns 1, or
 * 0 with the error state set when turning the rows round needs a scratch file that cannot be made
 * ("Trouble reading file '%s'"). */
TARSIO_API int SetImageRowsOrder(ImageRows* rows, int32_t order);

/* Tells the reader that only columns [first, first + count) of each row are wanted (before the
 * first row): a format that can decode only those may leave the other bytes of the rows it hands
 * out as they were. The whole file is checked all the same. A range outside the picture changes
 * nothing. */
TARSIO_API void SetImageRowsColumns(ImageRows* rows, int32_t first, int32_t count);

/* What the reader warned of while it read the picture well all the same (a JPEG's stray bytes
 * before a marker, an unknown JFIF version): the text of warning `index`, from 0 on, each text
 * once and a few at most; null past the last. The texts grow as rows are read; all are there once
 * FinishImageRows has succeeded. They stay valid until CloseImageRows. */
TARSIO_API const char* ImageRowsWarning(const ImageRows* rows, int32_t index);

/* The picture's width and height, and the alpha field an Image32 of it gets from LoadImage32. */
TARSIO_API int32_t ImageRowsWidth(const ImageRows* rows);
TARSIO_API int32_t ImageRowsHeight(const ImageRows* rows);
TARSIO_API int32_t ImageRowsAlpha(const ImageRows* rows);

/* The name of the format whose reader reads the rows ("png", as in FORMAT:NAME), or "" when none
 * does. Valid as long as the library is loaded. */
TARSIO_API const char* ImageRowsFormat(const ImageRows* rows);

/* One fact the picture's header gave (its open step decodes no pixel): a key and its value, a whole
 * number or a word. Keys that mean the same in several formats have one name everywhere:
 *   "colour"       how colours are stored: "rgb", "grey", "palette", "cmyk", "duotone", "bitmap"
 *                  (one bit, black and white)
 *   "bits"         bits of one stored pixel, its channels or planes together
 *   "depth"        bits of one sample (one channel's value, or an index)
 *   "channels"     channels stored a pixel
 *   "compression"  "none", "run-length", "deflate", "mixed" (some channels run-length)
 *   "interlace"    "none", "adam7"
 *   "origin"       the corner the first stored pixel shows: "top-left", "top-right",
 *                  "bottom-left", "bottom-right"
 *   "palette"      entries of the palette or colour map (of a TGA, the indices its map
 *                  reaches: its entries begin at index "map_first")
 *   "version"      the format's version field
 * and a format adds its own: PNG "colour_type" (its IHDR number) and "transparency" ("palette" or
 * "colour-key", when a tRNS chunk is there); TGA "type" (its image type), "attribute_bits",
 * "map_first" and "map_bits"; PCX "encoding", "planes" and "bytes_per_line"; PSD "mode"; PIC
 * "packets" and "packing" (each packet's channels and coding, "rgb:run-length,a:none"); QIM
 * "chunks" (the tags of the chunks read up to the picture's, in file order: "QIMG,RGBA") and
 * "palette_chunk". Texts stay valid as long as the record. */
typedef struct ImageFact {
  const char* key;
  const char* text; /* the value as text: the word, or the number in decimal */
  int64_t number;   /* the value when it is a number, else 0 */
  int32_t numeric;  /* 1 when the value is a number */
} ImageFact;

/* The number of facts, and fact `index` (from 0, in the order the format gives them) into `fact`:
 * 1, or 0 when there is no such fact (`fact` is left as it was). */
TARSIO_API int32_t ImageRowsFactCount(const ImageRows* rows);
TARSIO_API int ImageRowsFact(const ImageRows* rows, int32_t index, ImageFact* fact);

/* What the header says of every pixel the rows hold, for an output that can keep the picture
 * smaller without changing a pixel (a grey or palette PNG). `grey`: every pixel has red = green =
 * blue. `palette_size` (0 to 256): every pixel is one of the first palette_size entries of
 * `palette`, four bytes each in the order of a row's pixels (blue, green, red, alpha); 0 when
 * nothing is known of that. Only what holds for every pixel is said. */
typedef struct ImageColours {
  int32_t grey;
  uint32_t palette_size;
  uint8_t palette[256][4];
} ImageColours;

/* Fills `colours` with what the rows' header says; 1 when it says something (grey, or a palette),
 * 0 when nothing is known (`colours` is then all 0). */
TARSIO_API int ImageRowsColours(const ImageRows* rows, ImageColours* colours);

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

/* The error state as loading the picture whole would have left it: the code and text the error
 * state held when the rows were opened, followed by the messages of the first failure of these
 * rows (none while nothing failed). And what the system said of that failure ("in.tga: Is a
 * directory"), or "". Both stay valid as long as the record. */
TARSIO_API int32_t ImageRowsErrorCode(const ImageRows* rows);
TARSIO_API const char* ImageRowsErrorText(const ImageRows* rows);
TARSIO_API const char* ImageRowsSystemReason(const ImageRows* rows);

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

/* How an output is written beyond its size: what StartImageOutput takes. Fields a format has no
 * use for are ignored. */
typedef struct ImageOutputOptions {
  int32_t alpha;      /* the picture's alpha field: 0 lets a format leave alpha out (PNG) */
  int32_t level;      /* deflate level 0 to 9 (PNG), or -1 for the format's own choice */
  int32_t quality;    /* lossy quality 1 to 100 */
  int32_t depth;      /* bits a pixel where the format offers a choice, 0 for its default */
  int32_t run_length; /* not 0: run-length coding where the format has it (TGA) */
  /* What the picture's rows are known to hold (ImageRowsColours), or null: a PNG of a grey
   * picture is then written grey, one of a palette of at most 256 colours as a palette PNG; the
   * record is read by StartImageOutput and need not outlive it. A pixel that turns out not to be
   * what it says is written as the palette's first entry (or, grey, as its green), so the file
   * stays whole. */
  const ImageColours* colours;
} ImageOutputOptions;

/* The options every output has unless told otherwise: alpha 1, level -1, quality 90, depth 0,
 * run_length 0, colours null. Formats read what they have a use for: TGA depth (24 or 32, the
 * default; 24 leaves alpha out) and run_length; PNG alpha, level and colours; JPEG quality. */
TARSIO_API void DefaultImageOutputOptions(ImageOutputOptions* options);

/* Opens an output for `path` before its size is known: chooses the writer its name selects and
 * opens the file (a new temporary beside it), which decides the order the rows must come in
 * (ImageOutputTakes). Nothing is reported yet: a name no writer knows or a file that cannot be
 * opened is reported by StartImageOutput, in the order CreateImageOutput reports it. Returns null
 * only when memory for the record cannot be had (code 1). The caller owns the result and ends it
 * with FinishImageOutput or AbandonImageOutput. */
TARSIO_API ImageOutput* OpenImageOutput(const char* path);

/* OpenImageOutput for an output that StartImageOutput will give `options` (null: the defaults):
 * the order it takes its rows in follows them too, as a run-length TGA keeps no row at a fixed
 * place and takes its rows in the order its file keeps them. */
TARSIO_API ImageOutput* OpenImageOutputWithOptions(const char* path,
                                                   const ImageOutputOptions* options);

/* The order in which the opened output takes its rows (IMAGE_ROWS_...): any order for a format
 * that keeps its rows at fixed places written into a regular file, the order its file keeps them
 * otherwise; IMAGE_ROWS_ANY_ORDER for an output that failed. An output opened without the options
 * it is started with may change its order when it starts (run-length TGA): ask again then. */
TARSIO_API int32_t ImageOutputTakes(const ImageOutput* output);

/* 1 when the output's format, once started (StartImageOutput), leaves alpha out whatever the
 * picture has (JPEG); else 0. */
TARSIO_API int ImageOutputDropsAlpha(const ImageOutput* output);

/* Gives an opened output its size and options (null: the defaults) and writes the file's header.
 * Returns 1, or 0 with the error state set, as CreateImageOutput reports: no writer for the name
 * ("Unsupported 32bit save format '%s'"), a size the format cannot record, memory, or a file that
 * cannot be opened ("Couldn't open %s"). The record stays the caller's either way. */
TARSIO_API int StartImageOutput(ImageOutput* output, int32_t width, int32_t height,
                                const ImageOutputOptions* options);

/* What an output has met (IMAGE_OUTPUT_...), in the order a whole-picture save meets it. */
#define IMAGE_OUTPUT_OK 0          /* open, and started once StartImageOutput succeeded */
#define IMAGE_OUTPUT_UNSUPPORTED 1 /* no writer knows the name */
#define IMAGE_OUTPUT_SIZE 2        /* the format cannot record the size */
#define IMAGE_OUTPUT_MEMORY 3      /* the writer's memory cannot be had */
#define IMAGE_OUTPUT_NOT_OPENED 4  /* the file cannot be opened */
#define IMAGE_OUTPUT_WRITE 5       /* a write, the close or the replacement failed */
TARSIO_API int32_t ImageOutputStatus(const ImageOutput* output);

/* The error state as saving the picture whole would have left it (the code and text held when
 * the output was opened, followed by the messages of its first failure), and what the system said
 * of that failure, or "". Valid as long as the record. */
TARSIO_API int32_t ImageOutputErrorCode(const ImageOutput* output);
TARSIO_API const char* ImageOutputErrorText(const ImageOutput* output);
TARSIO_API const char* ImageOutputSystemReason(const ImageOutput* output);

/* Writes row `row` (0 is the top; width * 4 bytes of `pixels`), in the order ImageOutputTakes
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

/* FinishImageOutput that keeps the record: the caller reads its failure (ImageOutputErrorText)
 * and releases it with AbandonImageOutput, which then leaves the finished file in place. Returns
 * as FinishImageOutput does. */
TARSIO_API int CompleteImageOutput(ImageOutput* output);

/* Stops writing: removes the temporary file, leaves an existing file of the output's name as it
 * was, and releases the record. Null is ignored. */
TARSIO_API void AbandonImageOutput(ImageOutput* output);

/* The system's reason for the last failure of a file operation of these functions (opening,
 * reading or writing a picture), as "<name>: <reason>" ("out.tga: No space left on device",
 * "in.tga: File is empty"), or "" when none failed since the last OpenImageRowsInOrder,
 * OpenImageOutput or CreateImageOutput. A program that holds several records at once asks each
 * record (ImageRowsSystemReason, ImageOutputSystemReason) instead. The messages of the error state
 * stay as they are; this is what the system said besides. The text stays valid until the next call
 * of one of those functions. */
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
