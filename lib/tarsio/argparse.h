/* Command-line parsing against a template, and response files.
 *
 * A program describes the arguments it accepts in a constant array of ArgTemplate entries ended by
 * an entry whose flags are 0. The parser fills one value slot per entry, in template order, and
 * reports failures through the error state (gErrorCode, gErrorText; messages are appended). An
 * argument that begins with '@', or the value of a keyword that does, names a response file: its
 * lines are expanded for environment references, split into words and parsed into the same slots.
 *
 * Ownership: the value array belongs to the caller of ParseArgs / ParseCommandLine and is released
 * with FreeArgs. Single values are not copied: they point into the argument vector, or into the
 * copy of a response-file line, which is kept for the rest of the process. */
#ifndef TARSIO_ARGPARSE_H
#define TARSIO_ARGPARSE_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/lists.h"

TARSIO_BEGIN_C

/* Entry types: the low 8 bits of ArgTemplate.flags. */
#define ARG_TYPE_MASK 0xFF
#define ARG_POSITIONAL 1 /* bare word into the first free positional entry, or NAME=v, NAME v */
#define ARG_KEYWORD 2    /* NAME=v or NAME v; with ARG_LETTER also -Lv, /Lv, -L v, /L v */
#define ARG_SWITCH 3     /* NAME (or NAME=anything); with ARG_LETTER -L or /L */
#define ARG_TOGGLE 4     /* NAME, or +NAME for a name that begins with '-'; ARG_LETTER: -L, +L */

/* Flag bits. */
#define ARG_STOP 0x200     /* a partial parse stops once every entry with this bit has a value */
#define ARG_MULTI 0x400    /* the entry collects several values */
#define ARG_REQUIRED 0x800 /* the parse fails unless the entry has a value at the end */
#define ARG_CASE 0x1000    /* names are compared with regard to case */
#define ARG_LIST 0x2000    /* with ARG_MULTI: values are held in a NamedList, not an array */
#define ARG_LETTER 0x8000  /* matched by one letter: the argument's second character */

/* One template entry. `names` holds one name or alternatives separated by '=' ("A=B"); an empty
 * alternative never matches. `help` is printed unchanged by PrintUsage. */
typedef struct ArgTemplate {
  uint32_t flags;
  const char* names;
  const char* help;
} ArgTemplate;

/* One value slot: pointer-sized, zero (null) while its argument has not been given. Which member
 * to read follows from the entry's flags:
 *   ARG_POSITIONAL, ARG_KEYWORD      text:   the value text
 *   ARG_SWITCH                       number: 1
 *   ARG_TOGGLE                       number: '+' (43) or '-' (45), or the first character after
 *                                            '=' for NAME=text
 *   ARG_MULTI                        texts:  array of value texts ended by a null entry, in the
 *                                            order given; the array is owned by the value array
 *   ARG_MULTI | ARG_LIST             list:   NamedList without a name holding one plain Node per
 *                                            value, in order, each named by a copy of the value
 * `pointer` is the raw slot, as CollectMultiArgs takes and returns it. */
typedef union ArgValue {
  intptr_t number;
  const char* text;
  const char** texts;
  NamedList* list;
  void* pointer;
} ArgValue;

/* Parses the process's command line (the first element, the program name, is skipped) with
 * partial parsing not allowed. Returns the value array, one slot per template entry, or null with
 * the error state set. The caller releases the array with FreeArgs. */
TARSIO_API ArgValue* ParseCommandLine(int argc, char** argv, const ArgTemplate* argTemplate);

/* Allocates a zeroed value array and parses `*count` arguments from `*position` into it. The
 * vector needs no null entry after the last argument: nothing beyond `*count` is read. With
 * `allowRest` the parse may stop early (see argparse), and `*count` and `*position` are then
 * advanced to the first argument not parsed. An empty template yields a one-slot array holding 0
 * when no arguments are given. Returns the array (released with FreeArgs), or null with the error
 * state set. */
TARSIO_API ArgValue* ParseArgs(int* count, char*** position, const ArgTemplate* argTemplate,
                               int allowRest);

/* The parse loop: matches each argument to an entry and stores its value, reading response files
 * for arguments that begin with '@'. `*pending` is -1 or the index of the entry that the next bare
 * words go to; it is shared by every response file of one parse. A bare word goes to the pending
 * entry whatever its type, and otherwise to the first empty ARG_POSITIONAL entry. When the value
 * of a single-value entry names a response file, the entry takes the bare words of that file (a
 * later one replaces an earlier one) and stops taking them when the file ends. With `allowRest` the
 * loop stops, leaving the rest unparsed, at a bare word no entry takes or as soon as every ARG_STOP
 * entry has a value. Returns 1 and writes back `*count` and `*position`, or 0 with the error state
 * set (values stored so far stay in the array). */
TARSIO_API int argparse(ArgValue* values, int* count, char*** position,
                        const ArgTemplate* argTemplate, int allowRest, int* pending);

/* Matches the argument at `*position` against the template. On a match `*index` is the entry's
 * index, `*flags` its flags and `*value` the value text (null when a needed value is missing);
 * when the value is the next argument, `*count` and `*position` have moved onto it. Without a
 * match `*index` is -1 and `*value` the argument. Letter switches after '/' are not recognised in
 * an argument that holds a second '/' on systems whose paths use '/': such an argument is a path.
 * Returns 1, or 0 with "Missing Argument after KEYWORD" appended (code 6). */
TARSIO_API int MatchArgument(int* count, char*** position, const ArgTemplate* argTemplate,
                             uint32_t* flags, int* index, char** value);

/* Appends `first` and the bare words that follow it (up to the first argument that matches an
 * entry or begins with '@') to `oldValue` (null, or an array or list made by an earlier call),
 * advancing `*count` and `*position` past the words taken. Returns the new slot value (the old
 * array is released; an old list is extended), or null with the error state set, in which case
 * `oldValue` is still valid and still owned by the caller. */
TARSIO_API void* CollectMultiArgs(char* first, int* count, char*** position,
                                  const ArgTemplate* argTemplate, void* oldValue, int asList);

/* 1 if every entry whose flags share a bit with `mask` has a non-zero slot, else 0. */
TARSIO_API int AllFlaggedSet(const ArgValue* values, const ArgTemplate* argTemplate, uint32_t mask);

/* Releases the value array and what its multi-value slots own (arrays; lists with their nodes and
 * names). Value texts are not released. A null array is ignored. */
TARSIO_API void FreeArgs(ArgValue* values, const ArgTemplate* argTemplate);

/* Prints `header` and then every entry's help text, in template order, with the standard printf to
 * standard output (not through TK_printf). */
TARSIO_API void PrintUsage(const char* header, const ArgTemplate* argTemplate);

/* Reads the response file `name` line by line (pieces of at most 511 characters, each counted as a
 * line) and parses each line's words with argparse into `values`. Empty and comment-only lines
 * are skipped. A line with more than 64 words is refused (nothing of it is parsed). Response files
 * may name further ones, up to 16 open at once; a deeper one is refused, which ends a file that
 * names itself. Returns 1, or 0 with the error state set: code 2 when the file cannot be opened,
 * otherwise code 3 with "Error reading responce file '<name>' at line #<n>" appended last. */
TARSIO_API int ReadResponseFile(const char* name, ArgValue* values, const ArgTemplate* argTemplate,
                                int allowRest, int* pending);

/* Splits `text` in place into words: white space separates words outside double quotes, ';'
 * outside quotes ends the line, a quote at the start of a word opens a quoted part that is not
 * part of the word, a quote inside a word stays in it, a quoted part ends at its closing quote
 * (one preceded by a backslash does not close it; the backslash stays), and "" is an empty word.
 * Stores up to `max` word pointers in `words` followed by a null (so `words` needs max + 1
 * entries) and returns the number of words found, which may exceed `max`. */
TARSIO_API int SplitWords(char* text, int max, char** words);

TARSIO_END_C

#endif /* TARSIO_ARGPARSE_H */
