/* Output names of the rectangles cut out of a sheet: the name template, the check that a name
 * taken from a list or atlas is safe as a relative path, and the check that no two rectangles
 * get the same name.
 *
 * A template is text with fields in braces, each replaced by its value for one rectangle:
 *
 *   {n}          the rectangle's index in cutting order, from 0
 *   {row} {col}  its row and column, from 0 (a grid only)
 *   {x} {y} {w} {h}  the rectangle in the sheet, as stored there
 *   {name}       its name from the list or atlas without a final extension ("ui/ok.png" gives
 *                "ui/ok", so {name}.png works); a '/' in it makes folders
 *   {stem}       the input's file name without its folder and extension ("a/b/in.png": "in")
 *   {dir}        the input's folder without a final separator, or "." when the input names none
 *                ("a/b/in.png": "a/b"; "in.png": "."); so {dir}/{stem}_{n}.png lies beside the
 *                input. A root keeps a "." after it ("/in.png": "/.", "C:\in.png": "C:\.") so that
 *                "{dir}/" never makes "//", which Windows reads as a network name.
 *
 * A number field may be zero-padded to a width of 1 to 32: {n:04} gives 0007, and 12345 stays
 * 12345. {{ and }} stand for a brace. Anything else in braces, a brace left open, a lone }, and
 * a field the job does not have are refused, the message naming the field and the template
 * ("Unknown field {foo} in the name template 'x_{foo}.png'").
 *
 * An extension is the part of the last path component from its last dot, when that dot follows a
 * character other than a dot: "a.tar.gz" has ".gz", ".png" and "..x" have none.
 *
 * The messages are in nametemplate.cpp; failures set code 6 and append the message. */
#ifndef TARSIO_NAMETEMPLATE_H
#define TARSIO_NAMETEMPLATE_H

#include <stddef.h>
#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* The fields, as bits of a set. */
enum {
  TK_FIELD_N = 0x001,
  TK_FIELD_ROW = 0x002,
  TK_FIELD_COL = 0x004,
  TK_FIELD_X = 0x008,
  TK_FIELD_Y = 0x010,
  TK_FIELD_W = 0x020,
  TK_FIELD_H = 0x040,
  TK_FIELD_NAME = 0x080,
  TK_FIELD_STEM = 0x100,
  TK_FIELD_DIR = 0x200
};

/* The longest part of a name (between separators), in bytes, that file systems take: 255. */
#define TK_NAME_PART_MAX 255
/* TK_NAME_PATH_MAX: the longest name the system opens, in bytes: 259 on Windows (the runtime's
 * file calls take MAX_PATH characters, the NUL among them), 4095 elsewhere (PATH_MAX less the
 * NUL). TK_NAMES_FOLD_CASE: 1 where names that differ only in case name the same file (Windows),
 * else 0; for CheckNamesDistinct. */
#if defined(_WIN32)
#define TK_NAME_PATH_MAX 259
#define TK_NAMES_FOLD_CASE 1
#else
#define TK_NAME_PATH_MAX 4095
#define TK_NAMES_FOLD_CASE 0
#endif

/* The values of one rectangle's fields. */
typedef struct NameFields {
  uint32_t available; /* the fields the job has (TK_FIELD_ bits), as for CheckNameTemplate */
  int64_t n;          /* {n} */
  int64_t row, col;   /* {row}, {col} */
  int64_t x, y, w, h; /* {x}, {y}, {w}, {h} */
  const char* name;   /* {name}: the name as read (extension and all), or null for none */
  const char* stem;   /* {stem} (null: empty) */
  const char* dir;    /* {dir} (null: empty) */
  const char* where;  /* how messages name the rectangle ("line 7 of 'r.txt'", see
                       * SheetRectPlace); null: "rectangle N" with N = n */
} NameFields;

/* Checks `name_template` against the fields a job has (`available`, TK_FIELD_ bits). Returns 1,
 * with the fields the template uses in *used (when `used` is not null), or 0 with the reason. */
TARSIO_API int CheckNameTemplate(const char* name_template, uint32_t available, uint32_t* used);

/* Writes the name `name_template` gives the rectangle of `fields` into `out` (`size` bytes, NUL
 * included). Returns 1, or 0 with the reason and `out` emptied (when size > 0): the template is
 * refused as CheckNameTemplate refuses it for fields->available; the template uses {name} and
 * the rectangle has none, or one that CheckRectangleName refuses; or the result is empty, has a
 * part longer than TK_NAME_PART_MAX bytes, is longer than TK_NAME_PATH_MAX bytes, or does not
 * fit `out`. */
TARSIO_API int ExpandNameTemplate(const char* name_template, const NameFields* fields, char* out,
                                  size_t size);

/* Checks that `name`, read from a list or atlas, is safe as a relative output path: it must not
 * be empty or absolute ("/x"), and must not hold a backslash (on any system: it is a separator on
 * Windows), a colon ("C:x", a stream on Windows), a control character (bytes below 32, and 127),
 * an empty part ("a//b", "a/"), or a "." or ".." part. `where` names the rectangle in the
 * message (null: "a rectangle"). Returns 1 when safe, else 0 with the reason. */
TARSIO_API int CheckRectangleName(const char* name, const char* where);

/* Checks that no two of the `count` names are the same, compared byte for byte, or with "A"-"Z"
 * equal to "a"-"z" when `fold_case` is not 0 (pass TK_NAMES_FOLD_CASE). Takes O(count log count)
 * comparisons. Returns 1 when all differ; otherwise 0 with a message giving the name and the
 * first pair that share it (the smallest j with a name equal to an earlier one, and the first i
 * with that name) in *first = i and *second = j (each may be null). Names must not be null. */
TARSIO_API int CheckNamesDistinct(const char* const* names, size_t count, int fold_case,
                                  size_t* first, size_t* second);

/* Writes the {dir} and {stem} values of the input `path` into `dir` and `stem` (`dir_size` and
 * `stem_size` bytes, NUL included). '/' and '\' both separate folders; on Windows a drive
 * ("C:") stays with the folder. Returns 1, or 0 with a message when a value does not fit. */
TARSIO_API int NameTemplateInput(const char* path, char* dir, size_t dir_size, char* stem,
                                 size_t stem_size);

TARSIO_END_C

#endif /* TARSIO_NAMETEMPLATE_H */
