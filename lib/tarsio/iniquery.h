/* Queries on a settings file read by readini.h.
 *
 * FindSection sets a cursor on a section; the lookups then search its entries for the first one,
 * from the cursor on, whose text begins with a key, and return the text after the key: when the
 * key does not end in "=", white space, one "=" and white space are skipped first. The match is a
 * prefix match (the key Size also matches SizeX = 3, giving X = 3); pass the key with its "=" to
 * match "Size=12" and not "SizeX=3" (nor "Size = 12", whose "=" follows a blank). Keys and section
 * names are compared with exact case, or without regard to case when the reader's case option
 * (IniSetCaseSensitive) is off at the time of the call.
 *
 * Each lookup has a "Next" form that searches on from the cursor, so repeated calls step through
 * every entry with the key, and a form that starts again at the top of the section. A search that
 * finds nothing leaves the cursor at the end of the section. Returned values point into the entry
 * texts: they stay valid as long as the IniFile and must not be changed. */
#ifndef TARSIO_INIQUERY_H
#define TARSIO_INIQUERY_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/lists.h"
#include "tarsio/readini.h"

TARSIO_BEGIN_C

/* A position in a section: `position` is the section's own node (before the first entry), the
 * entry visited last, or the end marker of the entry list once the section has been walked
 * through. Owned by the caller; valid while its IniFile lives. A cursor whose section is null
 * finds nothing. */
typedef struct IniCursor {
  IniSection* section;
  Node* position;
} IniCursor;

/* Sets `cursor` on the first section stored under `name`, given with or without its brackets
 * ("Main" is looked up as "[Main]", whatever the reader's section-open text; "[Main]" as is).
 * Returns `cursor`, or null (cursor unchanged) when `cursor`, `ini` or `name` is null, no section
 * matches, or memory for the bracketed name runs out ("OOM FindSection", through SysError). */
TARSIO_API IniCursor* FindSection(IniCursor* cursor, IniFile* ini, const char* name);

/* Puts the cursor back before the first entry of its section. */
TARSIO_API void RewindSection(IniCursor* cursor);

/* Moves to the next entry and returns it, or returns null at the end of the section (and keeps
 * returning null there). */
TARSIO_API IniEntry* NextEntry(IniCursor* cursor);

/* The number of entries after the cursor's position; the position does not change. */
TARSIO_API int32_t CountEntries(IniCursor* cursor);

/* The value of the next entry, from the cursor on, whose text begins with `key`; null if there is
 * none. A null or empty key finds nothing and leaves the cursor where it is. */
TARSIO_API const char* FindNextKey(IniCursor* cursor, const char* key);
/* RewindSection, then FindNextKey. */
TARSIO_API const char* FindKey(IniCursor* cursor, const char* key);

/* Typed lookups. Each returns 1 when it stored a value, else 0 with the output unchanged. The
 * "Next" form searches on from the cursor, the other rewinds first. The numeric ones store what
 * the number notation of numparse.h gives for the value text, without further checks. A null
 * output stores nothing and does not search. */

/* Copies at most size - 1 characters of the value and a terminator into `buf`. A null `buf` or a
 * `size` below 1 stores nothing and does not search. */
TARSIO_API int IniGetNextString(IniCursor* cursor, const char* key, char* buf, int32_t size);
TARSIO_API int IniGetString(IniCursor* cursor, const char* key, char* buf, int32_t size);
/* ParseInt16. */
TARSIO_API int IniGetNextWord(IniCursor* cursor, const char* key, int16_t* out);
TARSIO_API int IniGetWord(IniCursor* cursor, const char* key, int16_t* out);
/* ParseInt32, low 16 bits kept. */
TARSIO_API int IniGetNextShort(IniCursor* cursor, const char* key, int16_t* out);
TARSIO_API int IniGetShort(IniCursor* cursor, const char* key, int16_t* out);
/* ParseInt32. */
TARSIO_API int IniGetNextInt(IniCursor* cursor, const char* key, int32_t* out);
TARSIO_API int IniGetInt(IniCursor* cursor, const char* key, int32_t* out);
/* ParseInt32, as the Int pair. */
TARSIO_API int IniGetNextLong(IniCursor* cursor, const char* key, int32_t* out);
TARSIO_API int IniGetLong(IniCursor* cursor, const char* key, int32_t* out);
/* A truth value, stored as 1 or 0: a value whose decimal reading (white space, sign, digits) is
 * not 0 is true; otherwise the whole value, without regard to case, is one of the words
 * 0 FALSE No N F Off (false) or 1 TRUE Yes T Y On (true). Any other value (0x1, maybe) returns 0
 * and leaves `out` alone; the cursor has moved past its entry all the same. */
TARSIO_API int IniGetNextBool(IniCursor* cursor, const char* key, int32_t* out);
TARSIO_API int IniGetBool(IniCursor* cursor, const char* key, int32_t* out);

/* Prints every section ('name') and, indented by two blanks, each of its entries ('text'), one
 * per line, to standard output. A null `ini` prints nothing. */
TARSIO_API void DumpIniFile(IniFile* ini);

TARSIO_END_C

#endif /* TARSIO_INIQUERY_H */
