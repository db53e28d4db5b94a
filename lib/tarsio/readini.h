/* Sectioned settings files read into memory.
 *
 * A settings file is a sequence of section headers ("[Paths]"), entry lines ("Size = 12"),
 * comments, and the two directives "#define NAME value" and "#include "file"" (or <file>). Every
 * line is expanded before it is looked at: with environment references (%NAME%, {NAME}) by default,
 * with the macro language (macro.h) when the macro option is on. Entries are kept as whole lines;
 * iniquery.h finds sections and picks values out of them.
 *
 * Line processing, in this order: the line is read (at most 4095 characters; a longer physical
 * line comes in pieces of 4095, each counted as a line of its own), expanded, trimmed (trim
 * option), its line break cut, cut at "//" (slash option), cut at the comment marker (comments
 * anywhere) or skipped when it begins with the marker (comments at line start only), and skipped
 * when empty (unless blank lines are kept). There is no escape for the marker and no line
 * continuation.
 *
 * The options below are process-wide; set them before reading. They are read at every call, also
 * by the queries of iniquery.h (the case option).
 *
 * Messages go through SysError ("ERROR: " prefix) and, for an entry line before any section
 * header, SysWarning; the reader leaves no error code behind. */
#ifndef TARSIO_READINI_H
#define TARSIO_READINI_H

#include <stdint.h>
#include <stdio.h>

#include "tarsio/export.h"
#include "tarsio/lists.h"

#define MAX_LINE_SIZE 4096        /* line buffers of the reader: at most 4095 characters per line */
#define INI_MAX_SECTION_NAME 1024 /* a header parsed as [name, value]: name buffer with "]" */
/* How many #include levels may stand below the file handed to ReadIniFile. A file that includes
 * itself, directly or through others, stops there: the directive that would go deeper is
 * reported and skipped like an include file that cannot be read. */
#define INI_MAX_INCLUDE_DEPTH 16
/* How many files one ReadIniFile may include in all. Files that include others several times
 * each would otherwise multiply the work at every level, far beyond any real settings tree;
 * beyond this count a directive is reported and skipped like one nested too deep. */
#define INI_MAX_INCLUDES 512

TARSIO_BEGIN_C

/* A settings file (or several read into one): sections in the order their first headers were
 * read, and one node per distinct file path read (found again by path without regard to case);
 * a file node's name is the path text that sections and entries of that file point to. */
typedef struct IniFile {
  NamedList sections; /* IniSection nodes */
  NamedList files;    /* plain named nodes, one per file */
} IniFile;

/* node.name is the header as stored: the whole header line, brackets included ("[Paths]"), or
 * with the section-values option "[name]" alone and the text after the comma in `value`. */
typedef struct IniSection {
  Node node;
  NamedList entries; /* IniEntry nodes in reading order */
  int32_t line;      /* line of the header that made the section */
  const char* file;  /* path of the file holding that header; shared, owned by the IniFile */
  char* value;       /* heap text of a [name, value] header, or null */
} IniSection;

/* node.name is the whole entry line as ReadIniLine delivered it ("Size = 12"). */
typedef struct IniEntry {
  Node node;
  int32_t line;     /* line number in its file */
  const char* file; /* path of its file; shared, owned by the IniFile */
} IniEntry;

/* Reads `fileName` (relative to the current directory, or absolute) into `ini`, or into a new
 * IniFile when `ini` is null. Returns the IniFile, owned by the caller (release it with
 * FreeIniFile), or null:
 *  - the file cannot be opened ("Couldn't open configuration file '<fileName>'"), or a new
 *    IniFile cannot be allocated ("OOM INI list."): an `ini` passed in is left untouched;
 *  - memory runs out for a file node, section or entry, a [name, value] header's name reaches
 *    1023 characters, or such a failure happens in an included file: the whole IniFile,
 *    also one passed in, has been released and must not be used again.
 * The path used in messages (and stored in the sections and entries) is the current directory
 * joined with `fileName` when a file exists there; otherwise, and always for an absolute name or
 * when the joined path would not fit MAX_PATH bytes, `fileName` itself. A `fileName` of MAX_PATH
 * characters or more counts as a file that cannot be opened.
 *
 * "#define NAME value" (also NAME=value, NAME = value; the name ends at the first '=' or blank)
 * sets the environment variable NAME, or with the macro option the macro variable NAME, for
 * every line read after it, in any file. The environment keeps its own copy of the text. A name
 * the environment refuses (an empty one) is reported and the line skipped.
 *
 * "#include" takes a name in double quotes or angle brackets (both search alike) and looks for it:
 *  1. the name as written, relative to the current directory;
 *  2. beside the including file (the directory part of its path joined with the name);
 *  3. in each directory of the include-path list "inis" (TFS_AddIncludePath), the one added last
 *     first, joined with the name as written.
 * The found file is read into the same IniFile; its sections stand in the list where the
 * directive stands, and after it entries go on into the section that was current before. A name
 * without quotes or brackets, with no closing one, of 260 characters or more, not found, or
 * nested deeper than INI_MAX_INCLUDE_DEPTH, or beyond the INI_MAX_INCLUDES files one read may
 * include, is reported and the directive skipped.
 *
 * With the change-directory option each file is read with its own directory as the current
 * directory; the previous one is restored on every way out of the read, failures included. When
 * the current directory cannot be read, it is not changed. */
TARSIO_API IniFile* ReadIniFile(IniFile* ini, const char* fileName);

/* Reads from `fp` to the next line that is to be parsed and returns it: a pointer into `buf`
 * (`size` bytes; the expanded and processed text, terminated), or null at the end of the stream.
 * At most size - 1 characters of a physical line (and never more than 4095) are read at a time.
 * A `size` below 2 leaves room for no character and returns null.
 * An expansion failure is reported as "file <path> : line <n> : <reason>" and the error state
 * cleared. After a failed environment expansion (report-missing option) the line goes on with the
 * text expanded before the missing variable. After a failed macro expansion, or a macro expansion
 * that does not fit `size` bytes, the line is skipped: its text is never stored half-expanded or
 * cut. */
TARSIO_API char* ReadIniLine(char* buf, int32_t size, FILE* fp);

/* Releases every section with its entries and value, every file node and the record; null is
 * ignored. */
TARSIO_API void FreeIniFile(IniFile* ini);

/* The options. Each setter stores its value for every later read; 0 is off, anything else on. */
/* Exact case for section names (duplicate search, queries) and query keys; off: without regard
 * to case. Default on. */
TARSIO_API void IniSetCaseSensitive(int on);
/* Headers are parsed as [name, value]. Default off. */
TARSIO_API void IniSetSectionValues(int on);
/* Empty lines are delivered, and so stored as entries. Default off. */
TARSIO_API void IniSetKeepBlankLines(int on);
/* White space is cut from both ends of every line. Default on. */
TARSIO_API void IniSetTrimLines(int on);
/* Comment handling. Default on. */
TARSIO_API void IniSetComments(int on);
/* The comment marker ends the line wherever it stands; off: only a line that begins with it is a
 * comment. Default on. */
TARSIO_API void IniSetCommentsAnywhere(int on);
/* A header that repeats an existing section continues that section. Default on. */
TARSIO_API void IniSetMergeSections(int on);
/* An environment variable in a line that is not set is reported. Default off. */
TARSIO_API void IniSetReportMissingEnv(int on);
/* The comment marker; the pointer is kept, not the text, so it must outlive the reads. Null or
 * an empty text restores the default ";". */
TARSIO_API void IniSetCommentString(const char* marker);
/* The text that begins a section header; the pointer is kept. Null or an empty text restores the
 * default "[". The text that ends a header is always "]". */
TARSIO_API void IniSetSectionOpen(const char* text);
/* Lines are expanded with the macro language and #define sets macro variables. Default off. */
TARSIO_API void IniSetMacros(int on);
/* "//" ends the line. Default off. */
TARSIO_API void IniSetSlashComments(int on);
/* A repeated header is reported when sections are not merged. Default off. */
TARSIO_API void IniSetWarnDuplicates(int on);
/* Each file is read with its own directory as the current directory. Default off. */
TARSIO_API void IniSetChangeDir(int on);

/* The number of entry lines met before any section header since the start of the last file read
 * (an included file starts the count again). */
TARSIO_API int32_t IniGetNoSectionCount(void);

TARSIO_END_C

#endif /* TARSIO_READINI_H */
