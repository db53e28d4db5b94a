/* The one formatted-output function for messages, and assertions.
 *
 * Every message of the library goes through TK_printf: to the debugger output channel, then to
 * standard output (both unless quiet), then to the print hook if one is set. */
#ifndef TARSIO_ENSURE_H
#define TARSIO_ENSURE_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* Receives every text TK_printf formats. */
typedef void (*TK_PrintHook)(const char* text);

TARSIO_API extern TK_PrintHook gPrintHook; /* null: no hook */
TARSIO_API extern int32_t gPrintQuiet;     /* not 0: nothing to standard output or debugger */

/* Formats the message (at most 1022 characters; a longer one fails an assertion and ends the
 * process with exit code 1) and sends it on. Returns the number of characters formatted. */
TARSIO_API int TK_printf(const char* format, ...) TARSIO_PRINTF(1, 2);

/* Stores the hook (may be null) and the quiet switch; returns the hook. */
TARSIO_API TK_PrintHook TK_SetPrintHook(TK_PrintHook hook, int quiet);

/* Returns `condition` when it is not 0. Otherwise prints the assertion report (function name
 * "<unknown>", `file` or "<unknown>", `line`, `message` or an empty text, then the call chain) and
 * ends the process with exit code 1. */
TARSIO_API int TK_Assert(int condition, const char* file, int line, const void* chainStart,
                         const char* message);

/* Prints the call-chain line: one "<unknown>" entry when `chainStart` is not null, then a line
 * break. No stack frames are followed. */
TARSIO_API void TK_PrintCallChain(const char* separator, const void* chainStart);

TARSIO_END_C

#endif /* TARSIO_ENSURE_H */
