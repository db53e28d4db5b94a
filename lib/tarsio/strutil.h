/* Small text helpers: searches, trimming, backslash escapes, comments, wildcard matching,
 * byte cursors and length-prefixed strings.
 *
 * Texts are zero-terminated 8-bit character arrays compared byte by byte; indexes are 0-based and
 * -1 means "not found". DupString and ReplaceString allocate with malloc (release with free);
 * every other function works in buffers the caller provides. */
#ifndef TARSIO_STRUTIL_H
#define TARSIO_STRUTIL_H

#include <stddef.h>
#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* Index of the first occurrence of `ch` in `text`; -1 if none or if `text` is null. */
TARSIO_API int IndexOfChar(int ch, const char* text);
/* Index of the last occurrence of `ch` in `text`; -1 if none or if `text` is null. */
TARSIO_API int LastIndexOfChar(int ch, const char* text);
/* Index of the last character of `text` that occurs in `set`; -1 if none or either is null. */
TARSIO_API int LastIndexOfAny(const char* set, const char* text);
/* First position in `text` where `pattern` occurs, letters compared in upper case; null when the
 * pattern is empty or does not occur. */
TARSIO_API char* FindTextNoCase(const char* text, const char* pattern);
/* New heap copy of `text` (not null), or null when memory runs out. */
TARSIO_API char* DupString(const char* text);
/* Cuts trailing white space in place; returns a pointer past the leading white space. */
TARSIO_API char* TrimSpace(char* text);
/* TrimSpace, then strips one pair of surrounding double or single quotes (an unclosed quote
 * runs to the end of the text). Returns a pointer into `text`. */
TARSIO_API char* TrimQuotes(char* text);
/* Writes `text` with control characters, quotes, backslashes and bytes from 128 escaped, and a
 * terminator; returns the escaped length without the terminator. With a null `out` only counts. */
TARSIO_API int EscapeText(char* out, const char* text);
/* Writes `text` with its backslash escapes resolved, and a terminator; returns the number of
 * bytes produced. With a null `out` only counts. `out` may be `text` itself. */
TARSIO_API int UnescapeText(char* out, const char* text);
/* UnescapeText in place; returns `text`. */
TARSIO_API char* UnescapeInPlace(char* text);
/* Ends `text` at its first ';' outside single and double quotes. */
TARSIO_API void CutComment(char* text);
/* Replaces the heap text in `*slot` by a copy of `newText` unless both are equal. Returns 1, or 0
 * (slot unchanged) when the copy cannot be made. */
TARSIO_API int ReplaceString(char** slot, const char* newText);
/* 0 when `name` matches the file-name pattern (*, ?, letters without regard to case), otherwise
 * a non-zero value. */
TARSIO_API int16_t MatchWildcard(const char* pattern, const char* name);
/* Copies `count` bytes from `cursor` to `destination` (areas may overlap); returns `cursor`
 * advanced by `count`. */
TARSIO_API void* GetBytes(void* destination, const void* cursor, size_t count);
/* Copies `count` bytes from `source` to `cursor` (areas may overlap); returns `cursor` advanced
 * by `count`. */
TARSIO_API void* PutBytes(void* cursor, const void* source, size_t count);
/* `text`, or "(NULL)" for a null pointer. */
TARSIO_API const char* NullText(const char* text);

/* Length-prefixed strings: byte 0 holds the length (0 to 255), the characters follow without a
 * terminator; a buffer of 256 bytes holds any of them. Nothing is ever written beyond byte 255. */
TARSIO_API unsigned char* PStrCopy(const unsigned char* source, unsigned char* destination);
TARSIO_API void PStrAppend(const unsigned char* source, unsigned char* destination);
TARSIO_API void PStrAppendChar(int ch, unsigned char* destination);

TARSIO_END_C

#endif /* TARSIO_STRUTIL_H */
