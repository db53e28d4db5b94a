/* The macro language of the settings files: expansion of %NAME% variable references and
 * %function(arguments)% calls, and the process-wide variable store.
 *
 * Syntax. A '%' starts a reference; the name is the run of ASCII letters, digits and '_' behind
 * it (possibly empty); white space after the name is consumed. If a '(' follows, the reference is
 * a call: its arguments run to the matching ')' and are split at commas outside inner
 * parentheses, keep their white space, and are expanded before the function runs (except for a
 * call spelled exactly "fquote"). Otherwise it is a variable: the store's value, else the
 * environment variable of that name. A closing '%' is optional. The value replaces the reference
 * and is not expanded again. Function names are compared ignoring the case of ASCII letters;
 * macrofunc.h lists the functions.
 *
 * Failures set gErrorCode to TK_ERR_FAIL (6) and append their message to the error text (no
 * prefix, no separator): "variable (NAME) undefined", "unknown macro command (NAME)",
 * "unterminated macro command (NAME)" for a call whose ')' is missing before the end of the text
 * (the expansion fails rather than guessing where the call ends), "macro nesting deeper than 64
 * levels" when expansions nest beyond that depth (a value that re-evaluates itself through
 * "feval" ends here; the whole expansion fails), "macro expansion needs more than 10000
 * references" and "macro expansion produces more than 1048576 bytes" when one expansion, with
 * everything nested in it, expands more references or inserts more bytes of values than that (a
 * value that refers to itself twice, or an "fset" that doubles a variable again and again, would
 * otherwise grow without bound; the whole expansion fails), and the messages of the functions.
 * A failure inside a call's argument does not fail the call: the argument keeps its text as
 * written, the expansion succeeds, and the error state stays set.
 *
 * One thread only: the store, gFormatBuffer and the random generator are process-wide. */
#ifndef TARSIO_MACRO_H
#define TARSIO_MACRO_H

#include <stddef.h>

#include "tarsio/export.h"

#define MACRO_FORMAT_BUFFER_SIZE 100 /* gFormatBuffer: at most 99 characters and a terminator */

TARSIO_BEGIN_C

/* The text of the last FormatResult call. */
TARSIO_API extern char gFormatBuffer[MACRO_FORMAT_BUFFER_SIZE];

/* Expands the NUL-terminated `text` in place; `size` is the size in bytes of the buffer that
 * holds it. `sourcePath` is the path of the file the text comes from ("fexists" and
 * "ffilelength" look beside it; may be null when those are not used). Returns 1 on success.
 * Returns 0 on failure with `text` unchanged: an expansion error (error state set as above), or
 * a result that does not fit into `size` bytes with its terminator (gErrorCode 6, message
 * "expanded text too long for its buffer (N bytes)"). A null `text`, a `size` of 0 or a `text`
 * without a terminator within `size` bytes also returns 0, without touching the error state. */
TARSIO_API int ExpandMacros(char* text, size_t size, const char* sourcePath);

/* Expands a copy of `line` (never changed) without a length limit. Returns the expanded text in
 * a new heap block that the caller releases with free, or null when the expansion fails (error
 * state set) or the copy cannot be allocated (error state untouched). */
TARSIO_API char* ExpandMacroLine(const char* line, const char* sourcePath);

/* Creates the variable `name` with `value`, or replaces the value of the variable whose name is
 * equal ignoring the case of ASCII letters (the first spelling is kept). The store keeps its own
 * copies; both texts may be empty. Null texts are ignored. */
TARSIO_API void DefineMacroVariable(const char* name, const char* value);

/* Removes the variable whose name is equal to `name` ignoring case, if there is one. */
TARSIO_API void UndefineMacroVariable(const char* name);

/* Copies the value of the variable `name` (case ignored) with its terminator into `out`, a
 * buffer of `size` bytes, and returns 1. Returns 0 with `out` untouched when there is no such
 * variable, or when the value with its terminator does not fit into `size` bytes (the value is
 * never cut). */
TARSIO_API int LookupMacroVariable(const char* name, char* out, size_t size);

/* Formats like printf into gFormatBuffer and returns gFormatBuffer; a result longer than 99
 * characters is cut to its first 99. The buffer is overwritten by the next call: copy it out. */
TARSIO_API char* FormatResult(const char* format, ...) TARSIO_PRINTF(1, 2);

TARSIO_END_C

#endif /* TARSIO_MACRO_H */
