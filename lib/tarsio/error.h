/* The process-wide error state and the message functions.
 *
 * A library function that fails sets gErrorCode, puts its reason into gErrorText with
 * SetErrorMessage and returns 0 or null; the caller decides what to print. The message functions
 * print with a fixed prefix; SysFailed and SysOutOfMemory end the process with exit code 20. */
#ifndef TARSIO_ERROR_H
#define TARSIO_ERROR_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* Values of gErrorCode. No other values are ever set. */
enum {
  TK_ERR_NONE = 0,  /* no error */
  TK_ERR_NOMEM = 1, /* memory ran out (parser, PCX readers, file-system utilities) */
  TK_ERR_OPEN = 2,  /* a response file cannot be opened */
  TK_ERR_READ = 3,  /* a response file cannot be read or one of its lines parsed */
  TK_ERR_FAIL = 6   /* every other failure */
};

#define TK_ERROR_BUFFER_SIZE 1024

TARSIO_API extern int32_t gErrorCode; /* number of the last failure, 0 for none */
TARSIO_API extern char gErrorBuffer[TK_ERROR_BUFFER_SIZE]; /* at most 1023 characters of text */
TARSIO_API extern char* gErrorText;                        /* always points at gErrorBuffer */
TARSIO_API extern int32_t gErrorCount;                     /* number of SysError calls so far */
TARSIO_API extern int32_t gWarningCount;                   /* number of SysWarning calls so far */
TARSIO_API extern int32_t gDebugMessages; /* SysDebug prints only while this is not 0 */

/* Sets gErrorCode to 0 and empties the error text. */
TARSIO_API void ClearError(void);

/* Writes a message into the error text: appended to what is there when `append` is not 0,
 * otherwise replacing it as "ERROR: " followed by the message. Text beyond the buffer's 1023
 * characters is cut off. The arguments may point into the error text itself. Does not touch
 * gErrorCode. */
TARSIO_API void SetErrorMessage(int append, const char* format, ...) TARSIO_PRINTF(2, 3);

/* Print "FAILED: " and the message, then end the process with exit code 20. */
TARSIO_API TARSIO_NORETURN void SysFailed(const char* format, ...) TARSIO_PRINTF(1, 2);
/* Count the error in gErrorCount, print "ERROR: " and the message, and go on. */
TARSIO_API void SysError(const char* format, ...) TARSIO_PRINTF(1, 2);
/* Count the warning in gWarningCount, print "WARNING: " and the message, and go on. */
TARSIO_API void SysWarning(const char* format, ...) TARSIO_PRINTF(1, 2);
/* Print "OUT OF MEMORY: " and the message, then end the process with exit code 20. */
TARSIO_API TARSIO_NORETURN void SysOutOfMemory(const char* format, ...) TARSIO_PRINTF(1, 2);
/* Print the message without prefix, only while gDebugMessages is not 0. */
TARSIO_API void SysDebug(const char* format, ...) TARSIO_PRINTF(1, 2);

/* Placeholders kept for callers of the older interface; each prints that it is not implemented. */
TARSIO_API void freemem(void);
TARSIO_API void SetSysErrorFunc(void* ignored);

TARSIO_END_C

#endif /* TARSIO_ERROR_H */
