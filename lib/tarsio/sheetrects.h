/* The rectangles to cut out of a sheet: a text list, or the JSON atlas a sprite packer writes.
 *
 * A file is an atlas when its first byte that is not blank (space, tab, CR, LF; after a UTF-8
 * byte-order mark, if any) is '{', and a text list otherwise; the name's extension plays no part.
 *
 * Text list: one rectangle a line,
 *
 *     x y w h [name]
 *
 * four decimal integers (digits only: no sign) separated by blanks (spaces or tabs), leading
 * blanks allowed; x and y at least 0, w and h at least 1. The name, when there is one, is the rest
 * of the line after the blanks that follow h, with trailing blanks and a CR dropped: it may hold
 * spaces ("left wing"). A line that is empty or blank, or whose first character after its leading
 * blanks is '#', is skipped. Any other line is refused, naming its number. Lines end with LF or
 * CR LF; the last one may lack its end.
 *
 * Atlas: the two JSON layouts of TexturePacker that free packers, Aseprite, Phaser and PixiJS
 * read and write,
 *
 *     "JSON (Hash)":  {"frames": {"NAME": FRAME, ...}, "meta": {...}}
 *     "JSON (Array)": {"frames": [{"filename": "NAME", FRAME...}, ...], "meta": {...}}
 *
 * where a FRAME has "frame": {"x", "y", "w", "h"}, "rotated" and "trimmed" (true or false; absent
 * is false), and, when trimmed, "spriteSourceSize": {"x", "y", "w", "h"} and "sourceSize": {"w",
 * "h"}. Other members, and "meta" but for its "image", are skipped (their JSON must still be
 * valid). Frames come in the file's order, a hash's keys too, and two frames of the same name are
 * both kept; within a frame, a member given twice counts as its last value, while "frames" given
 * twice is refused. The numbers must be whole (3 and 3.0 alike), in 32 bits, and at least 0 (w
 * and h at least 1); a value of another JSON type is refused, naming the frame.
 *
 * What the numbers mean, as free-tex-packer-core 0.3.9 writes them (checked by cutting its sheets
 * with Pillow: tests/data/sheet): "frame" x, y is the region's top-left corner in the sheet and w,
 * h the sprite's size as it is shown, unturned. A "rotated" sprite is stored turned 90 degrees
 * clockwise, so its region in the sheet is h wide and w high, and the cutter turns it back 90
 * degrees anticlockwise. "trimmed": the sprite's fully transparent border was cut off before
 * packing; it goes back onto a transparent canvas of "sourceSize", its top-left corner at
 * "spriteSourceSize" x, y (unturned coordinates, whatever "rotated" says), and
 * "spriteSourceSize" w, h must equal the unturned frame size.
 *
 * A file is at most TK_SHEET_RECTS_MAX_BYTES long and holds at least one rectangle; it may hold
 * any number up to what that allows. */
#ifndef TARSIO_SHEETRECTS_H
#define TARSIO_SHEETRECTS_H

#include <stddef.h>
#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* The largest file LoadSheetRects reads: 64 MiB. */
#define TK_SHEET_RECTS_MAX_BYTES (64 * 1024 * 1024)

/* What a SheetRects came from (its `kind`). */
enum {
  TK_SHEET_LIST = 1,       /* a text list */
  TK_SHEET_ATLAS_HASH = 2, /* a JSON (Hash) atlas */
  TK_SHEET_ATLAS_ARRAY = 3 /* a JSON (Array) atlas */
};

/* One rectangle: where it lies in the sheet and the picture it becomes. */
typedef struct SheetRect {
  int32_t x, y, w, h; /* the region in the sheet as stored there (a turned sprite's turned size) */
  int32_t rotated;    /* 1: the region holds the sprite turned 90 degrees clockwise; else 0 */
  int32_t canvas_w, canvas_h; /* the size of the picture it becomes */
  int32_t place_x, place_y;   /* where the sprite's top-left corner goes on that canvas */
  const char* name;           /* the name: a list line's bytes, or an atlas's text (UTF-8, escapes
                               * decoded); never with a NUL inside; null when a list line has none */
  int64_t number; /* its line in a list, or its frame in an atlas, both counted from 1 */
} SheetRect;

/* The rectangles of one file, in the file's order. The sprite a record gives is w x h pixels, or
 * h x w when turned, and lies wholly on its canvas (place_x + that width <= canvas_w, and so for
 * the height); for a list line and an untrimmed frame the canvas is the sprite's own size and
 * place_x, place_y are 0; x + w and y + h fit in 32 bits. Whether the region lies inside the
 * sheet's picture is the cutter's to check: the file does not know the picture. */
typedef struct SheetRects {
  int32_t kind;      /* TK_SHEET_LIST, TK_SHEET_ATLAS_HASH or TK_SHEET_ATLAS_ARRAY */
  int64_t count;     /* number of records, at least 1 */
  SheetRect* rects;  /* the records */
  const char* image; /* an atlas's "meta": {"image"} when it is a text, else null */
  const char* shown; /* the file's name as messages give it */
} SheetRects;

/* Reads the rectangle list or atlas `path`. Returns a new record set, to be released with
 * FreeSheetRects, or null with code 6 and a message appended naming the file and the line or
 * frame ("Rectangle list 'r.txt', line 3: ...", "Atlas 'a.json', frame 2 'hero.png': ..."; the
 * messages are in sheetrects.cpp), or code 1 and "Out of memory". */
TARSIO_API SheetRects* LoadSheetRects(const char* path);

/* The same for the `size` bytes at `data` (which need not end in a NUL), named `shown` in the
 * messages (null: "<memory>"). */
TARSIO_API SheetRects* ParseSheetRects(const char* data, size_t size, const char* shown);

/* Releases a record set with everything it points to; null is allowed. */
TARSIO_API void FreeSheetRects(SheetRects* rects);

/* Writes into `out` (`size` bytes; cut to fit, always ended with a NUL when size > 0) how messages
 * name record `index` of `rects`: "line 7 of 'r.txt'", or "frame 3 'hero.png' of 'a.json'".
 * Returns the length the whole text has (as snprintf does), or -1 for an index out of range. */
TARSIO_API int SheetRectPlace(const SheetRects* rects, int64_t index, char* out, size_t size);

TARSIO_END_C

#endif /* TARSIO_SHEETRECTS_H */
