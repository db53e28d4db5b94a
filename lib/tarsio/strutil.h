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

/* Index of the first occurrence of `ch` (compared as an unsigned byte) in `text`; -1 if none or
 * if `text` is null. The terminator is not part of the text: a `ch` of 0 is never found. */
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
/* Cuts trailing white space in place (a terminator behind the last other character) and returns
 * a pointer past the leading white space, into `text`. Texts of any length. An all-white text
 * becomes empty. */
TARSIO_API char* TrimSpace(char* text);
/* TrimSpace, then strips one pair of surrounding double or single quotes (an unclosed quote
 * runs to the end of the text). Returns a pointer into `text`. */
TARSIO_API char* TrimQuotes(char* text);
/* Writes `text` with escapes, and a terminator: CR, LF and tab as \r \n \t, a double quote and a
 * backslash behind a backslash, other bytes below 32 and every byte from 128 as \x and two
 * lower-case hex digits. Returns the escaped length without the terminator (so `out` needs the
 * result + 1 bytes). With a null `out` only counts. */
TARSIO_API int EscapeText(char* out, const char* text);
/* Writes `text` with its backslash escapes resolved, and a terminator; returns the number of
 * bytes produced. \b \f \n \r \t \v give 8 12 10 13 9 11; a digit starts an octal escape of
 * at most three characters (the further ones 0-7; low 8 bits kept; an 8 or 9 in front gives 0xFF);
 * \x takes up to two hex digits (none gives 0xFF); any other character after a backslash stands for
 * itself; a backslash that ends the text is dropped. With a null `out` only counts. `out` may be
 * `text` itself (the result is never longer than the input). */
TARSIO_API int UnescapeText(char* out, const char* text);
/* UnescapeText in place; returns `text`. */
TARSIO_API char* UnescapeInPlace(char* text);
/* Ends `text` at its first ';' outside single and double quotes. The two quote kinds are
 * tracked independently: each quote character flips its own state. */
TARSIO_API void CutComment(char* text);
/* Replaces the heap text in `*slot` (not null; released with free) by a DupString copy of
 * `newText` unless both are equal byte-wise. Returns 1, or 0 (slot and old text unchanged) when
 * the copy cannot be made. `newText` may point into the old text. */
TARSIO_API int ReplaceString(char** slot, const char* newText);
/* 0 when `name` matches the file-name pattern, otherwise a non-zero value. '*' matches the rest of
 * the current name part (both texts move behind their next '.'), '?' one character or nothing at
 * the end of a part, '.' a dot or the end of the name, letters without regard to case. So "*.*"
 * matches every name and "*" only names without a dot. */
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
/* Copies the length byte and the characters of `source` over `destination`; returns it. */
TARSIO_API unsigned char* PStrCopy(const unsigned char* source, unsigned char* destination);
/* Appends the characters of `source` (which may be `destination` itself) behind those of
 * `destination`. A result longer than 255 is clamped: only the characters that fit are
 * appended and the length becomes 255. */
TARSIO_API void PStrAppend(const unsigned char* source, unsigned char* destination);
/* Appends one character; a string already 255 long is left unchanged. */
TARSIO_API void PStrAppendChar(int ch, unsigned char* destination);

TARSIO_END_C

#endif /* TARSIO_STRUTIL_H */
