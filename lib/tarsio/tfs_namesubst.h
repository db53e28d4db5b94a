/* Name substitution: file names rewritten by rules kept in a settings file ("filespec.ini").
 *
 * The rules are the "Subst=" entries of the section [Win32NameSubst], tried in the order of the
 * file. Each value is D pattern D replacement, with an optional closing D, where D is the value's
 * first character and any character that occurs in neither text (Subst=|/data/|e:\data\|). The
 * settings file is read with readini.h and the options in force; with the default options a ";"
 * starts a comment, so a rule cannot hold one. */
#ifndef TARSIO_TFS_NAMESUBST_H
#define TARSIO_TFS_NAMESUBST_H

#include "tarsio/export.h"
#include "tarsio/readini.h"

TARSIO_BEGIN_C

/* Reads the settings file `fileName` ("filespec.ini" when null) and keeps it as the process-wide
 * settings that TFS_SubstituteName uses. A name that does not exist as given is looked for along
 * PATH by its file-name part, in the PATH directories that hold a file of that name. Returns the
 * settings; they are never released, and an earlier load stays valid (it is only no longer used).
 * Ends the process with exit code 20 (SysFailed) with "couldn't find configuration file '<name>'"
 * when the file is not found, or "problem in configuration file '<path>'" when it cannot be
 * read. */
TARSIO_API IniFile* TFS_LoadNameSubst(const char* fileName);

/* Writes the rewritten form of `in` to `out` and returns `out`. `in` is turned into lower case in
 * place first. From its start, at each position the rules are tried in order, comparing pattern
 * and input without regard to case; the first rule whose whole pattern matches there writes its
 * replacement (as written in the file) and the scan goes on behind the matched text, which is not
 * looked at again; where no rule matches, one character is copied. A rule whose value has no
 * second D, or whose pattern is empty, never matches. Without a [Win32NameSubst] section the
 * name is copied. Finally TFS_ToBackslashes is applied to `out`. `out` must be large enough for
 * the result and must not overlap `in`. Ends the process with exit code 20 (SysFailed) with
 * "Didn't load filespec.ini" when TFS_LoadNameSubst has not run. A null `out` or `in` changes
 * nothing and returns `out`. */
TARSIO_API char* TFS_SubstituteName(char* out, char* in);

/* Turns the separators of `path` into backslashes in place and returns it: every ':', '/' and
 * '\\' behind the first colon, or in the whole text when there is no colon or the colon is the
 * first character (so a drive prefix such as "d:" stays). */
TARSIO_API char* TFS_ToBackslashes(char* path);

TARSIO_END_C

#endif /* TARSIO_TFS_NAMESUBST_H */
