// Reading sectioned settings files: the line reader, sections, entries, #define and #include.
#include "tarsio/readini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/readini_options.hpp"
#include "tarsio/detail/tfs_join.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/macro.h"
#include "tarsio/platform.h"
#include "tarsio/strutil.h"
#include "tarsio/tfs_env.h"
#include "tarsio/tfs_path.h"
#include "tarsio/tfs_search.h"

namespace {

using tarsio::detail::FilePtr;
using tarsio::detail::is_space;

// Every message of the reader. Texts that come from a file or a caller and may be long are
// printed with a bound, so that no message outgrows what TK_printf accepts; paths are always
// shorter than MAX_PATH here.
constexpr const char kOpenFailed[] = "Couldn't open configuration file '%.*s'\n";
constexpr const char kNoIniList[] = "OOM INI list.\n";
constexpr const char kNoFileNode[] = "OOM file '%s'\n";
constexpr const char kNoEntry[] = "file '%s', line %5d: OOM\n";
constexpr const char kNoSectionHeader[] = "File %s, line %d: No section header.\n";
constexpr const char kNoSection[] = "file '%s', line %d: OOM .\n";
constexpr const char kLongSectionName[] = "file '%s', line %d: section name > 1024 characters!\n";
constexpr const char kDuplicateSection[] =
    "file '%s', line %d: duplicate section (%.*s), original section in file '%s', line %d.\n";
constexpr const char kIncludeQuotes[] =
    "file '%s', line %d: missing quotes/brackets in #include.\n";
constexpr const char kIncludeTooLong[] = "file '%s', line %d: filename too long in #include \n";
constexpr const char kIncludeMissing[] = "File %s, line %d: couldn't open include file %s\n";
constexpr const char kIncludeTooDeep[] =
    "file '%s', line %d: #include nested deeper than %d levels (%s)\n";
constexpr const char kTooManyIncludes[] =
    "file '%s', line %d: more than %d files included in one read (%s)\n";
constexpr const char kDefineRefused[] =
    "file '%s', line %d: couldn't set environment variable '%.*s'\n";
constexpr const char kExpandFailed[] = "file %s : line %d : %.*s\n";
constexpr const char kExpandedTooLong[] = "expanded line longer than %d characters";
constexpr const char kLineTooLong[] = "(strlen(workLine) < MAX_LINE_SIZE) does not hold";

// Bounds for long texts inside messages (see above).
constexpr int kShownName = 600;
constexpr int kShownSection = 300;
constexpr int kShownReason = 600;

constexpr const char kIncludeList[] = "inis";
constexpr const char kDefaultComment[] = ";";
constexpr const char kDefaultSectionOpen[] = "[";
constexpr const char kSectionClose[] = "]";
constexpr size_t kSectionCloseLength = sizeof kSectionClose - 1;

struct Options {
  bool case_sensitive = true;
  bool section_values = false;
  bool keep_blank_lines = false;
  bool trim_lines = true;
  bool comments = true;
  bool comments_anywhere = true;
  bool merge_sections = true;
  bool report_missing_env = false;
  const char* comment = kDefaultComment;
  const char* section_open = kDefaultSectionOpen;
  bool macros = false;
  bool slash_comments = false;
  bool warn_duplicates = false;
  bool change_dir = false;
};

Options g_options;

// Reader state. The buffers are shared by nested reads: an #include reads its file only after the
// including line has been taken apart.
char g_work_line[MAX_LINE_SIZE];
char g_line_buffer[MAX_LINE_SIZE];
char g_path[MAX_PATH];  // path of the file being read, for messages
int32_t g_line = 0;
int32_t g_no_section_count = 0;
int g_include_depth = 0;
int g_includes_read = 0;  // files included so far by the read that ReadIniFile began

// How a read ended. After kReleased the IniFile no longer exists, so that every read up the
// include chain gives up without touching it.
enum class ReadResult { kRead, kNotOpened, kReleased };

// Changes back to a remembered directory when the read ends, whichever way it ends.
class DirRestorer {
 public:
  DirRestorer() = default;
  DirRestorer(const DirRestorer&) = delete;
  DirRestorer& operator=(const DirRestorer&) = delete;
  ~DirRestorer() {
    if (active_) TFS_ChangeDir(saved_);
  }
  void remember(const char* dir) {
    std::memcpy(saved_, dir, std::strlen(dir) + 1);  // a TFS_GetCwd result: fits MAX_PATH
    active_ = true;
  }

 private:
  char saved_[MAX_PATH] = "";
  bool active_ = false;
};

// `word` at the start of `line` in any case, followed by white space.
bool is_directive(const char* line, const char* word) {
  size_t length = std::strlen(word);
  for (size_t i = 0; i < length; ++i) {
    if (tarsio::detail::to_lower(line[i]) != word[i]) return false;
  }
  return is_space(line[length]);
}

bool is_absolute(const char* name) {
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

void copy_to_path(const char* path) {
  std::memcpy(g_path, path, std::strlen(path) + 1);  // callers keep paths below MAX_PATH
}

void report_expansion(const char* reason) {
  SysError(kExpandFailed, g_path, g_line, kShownReason, reason);
}

// Expands the raw line into `buf`. False when the line is to be skipped.
bool expand_line(char* buf, int32_t size) {
  if (g_options.macros) {
    std::unique_ptr<char, tarsio::detail::FreeDeleter> owned(ExpandMacroLine(g_work_line, g_path));
    char* expanded = owned.get();
    if (expanded == nullptr) {
      report_expansion(gErrorText);
      ClearError();
      return false;
    }
    // The line break is cut later anyway; it must not decide whether the text fits.
    size_t length = std::strlen(expanded);
    if (length > 0 && expanded[length - 1] == '\n') expanded[--length] = '\0';
    if (length >= static_cast<size_t>(size)) {
      char reason[64];
      std::snprintf(reason, sizeof reason, kExpandedTooLong, size - 1);
      report_expansion(reason);
      return false;
    }
    std::memcpy(buf, expanded, length + 1);
    return true;
  }
  if (TFS_ExpandEnv(buf, g_work_line, size, g_options.report_missing_env ? 1 : 0) == nullptr) {
    // The text expanded before the missing variable stays in `buf` and is used.
    report_expansion(gErrorText);
    ClearError();
  }
  return true;
}

void release(IniFile*& ini) {
  FreeIniFile(ini);
  ini = nullptr;
}

// A section header. Returns false when the read must fail.
bool read_section_header(IniFile* ini, const char* line, const char* shared_path,
                         IniSection*& current) {
  current = nullptr;
  char name[INI_MAX_SECTION_NAME];
  const char* stored = line;
  const char* value = nullptr;
  size_t value_length = 0;
  if (g_options.section_values) {
    // The name, with room kept for the close text and the terminator.
    const size_t limit = INI_MAX_SECTION_NAME - kSectionCloseLength;
    size_t used = 0;
    size_t i = 0;
    while (line[i] != '\0' && line[i] != ',' &&
           std::strncmp(line + i, kSectionClose, kSectionCloseLength) != 0) {
      name[used++] = line[i++];
      if (used >= limit) {
        SysError(kLongSectionName, g_path, g_line);
        return false;
      }
    }
    std::memcpy(name + used, kSectionClose, kSectionCloseLength + 1);
    stored = name;
    if (line[i] == ',') {
      ++i;
      while (is_space(line[i]))
        ++i;
      value = line + i;
      const char* close = std::strstr(value, kSectionClose);
      value_length = close != nullptr ? static_cast<size_t>(close - value) : std::strlen(value);
    }
  }

  if (g_options.merge_sections || g_options.warn_duplicates) {
    auto* found = reinterpret_cast<IniSection*>(
        FindName(&ini->sections.list, stored, g_options.case_sensitive ? 0 : 1));
    if (found != nullptr) {
      if (g_options.merge_sections) {
        current = found;
        return true;
      }
      SysError(kDuplicateSection, g_path, g_line, kShownSection, stored, found->file, found->line);
    }
  }

  auto* section = reinterpret_cast<IniSection*>(NewNamedNode(sizeof(IniSection), stored));
  if (section == nullptr) {
    SysError(kNoSection, g_path, g_line);
    return false;
  }
  NewList(&section->entries.list);
  section->line = g_line;
  section->file = shared_path;
  if (value_length > 0) {
    section->value = static_cast<char*>(tarsio::platform::allocate(value_length + 1));
    if (section->value == nullptr) {
      FreeNamedNode(&section->node);
      SysError(kNoSection, g_path, g_line);
      return false;
    }
    std::memcpy(section->value, value, value_length);
    section->value[value_length] = '\0';
  }
  AddTail(&ini->sections.list, &section->node);
  current = section;
  return true;
}

// "#define": `text` is what follows the word.
void read_definition(char* text) {
  text = TrimSpace(text);
  // A tab does not end the name; the value starts behind the run of '=' and white space.
  char* name_end = text + std::strcspn(text, "= ");
  char* value = name_end;
  while (*value == '=' || is_space(*value))
    ++value;
  *name_end = '\0';
  if (g_options.macros) {
    DefineMacroVariable(text, value);
  } else if (tarsio::platform::setenv(text, value) != 0) {
    SysError(kDefineRefused, g_path, g_line, kShownName, text);
  }
}

ReadResult read_file(IniFile*& ini, const char* fileName);

// "#include": `text` is what follows the word. Returns kReleased when the included file's read
// failed and released the IniFile.
ReadResult read_inclusion(IniFile*& ini, char* text, const char* path) {
  text = TrimSpace(text);
  char closing = '\0';
  if (text[0] == '<') {
    closing = '>';
  } else if (text[0] == '"') {
    closing = '"';
  } else {
    SysError(kIncludeQuotes, g_path, g_line);
    return ReadResult::kRead;
  }
  const char* name = text + 1;
  const char* end = std::strchr(name, closing);
  if (end == nullptr) {
    SysError(kIncludeQuotes, g_path, g_line);
    return ReadResult::kRead;
  }
  size_t length = static_cast<size_t>(end - name);
  if (length >= MAX_PATH) {
    SysError(kIncludeTooLong, g_path, g_line);
    return ReadResult::kRead;
  }
  char written[MAX_PATH];
  std::memcpy(written, name, length);
  written[length] = '\0';

  char found[MAX_PATH];
  bool have = false;
  if (TFS_FileExists(written) != 0) {
    std::memcpy(found, written, length + 1);
    have = true;
  } else {
    have = TFS_FindIncludeFile(found, kIncludeList, written, path, 0) != 0;
  }
  if (!have) {
    SysError(kIncludeMissing, g_path, g_line, written);
    return ReadResult::kRead;
  }
  if (g_include_depth >= INI_MAX_INCLUDE_DEPTH) {
    SysError(kIncludeTooDeep, g_path, g_line, INI_MAX_INCLUDE_DEPTH, written);
    return ReadResult::kRead;
  }
  if (g_includes_read >= INI_MAX_INCLUDES) {
    SysError(kTooManyIncludes, g_path, g_line, INI_MAX_INCLUDES, written);
    return ReadResult::kRead;
  }
  ++g_includes_read;

  int32_t saved_line = g_line;
  ++g_include_depth;
  ReadResult result = read_file(ini, found);
  --g_include_depth;
  g_line = saved_line;
  copy_to_path(path);
  return result == ReadResult::kReleased ? ReadResult::kReleased : ReadResult::kRead;
}

// The path a settings file is read from: joined to the current directory when that names an
// existing file, otherwise the name as given (which is shorter than MAX_PATH).
void resolve_path(const char* fileName, const char* cwd, char* path) {
  // Joining the current directory with an absolute name could only reach some other file.
  if (is_absolute(fileName) || cwd[0] == '\0' || !tarsio::detail::join_path(path, cwd, fileName) ||
      TFS_FileExists(path) == 0) {
    std::memcpy(path, fileName, std::strlen(fileName) + 1);
  }
}

// One line of the file: a section header, a directive or an entry of the current section.
// Returns kReleased when the read must end (the IniFile is gone then), otherwise kRead.
ReadResult read_line(IniFile*& ini, char* line, size_t open_length, const char* path,
                     const char* shared_path, IniSection*& current) {
  if (std::strncmp(line, g_options.section_open, open_length) == 0) {
    if (read_section_header(ini, line, shared_path, current)) return ReadResult::kRead;
    release(ini);
    return ReadResult::kReleased;
  }
  if (is_directive(line, "#define")) {
    read_definition(line + 7);
    return ReadResult::kRead;
  }
  if (is_directive(line, "#include")) {
    if (read_inclusion(ini, line + 8, path) != ReadResult::kReleased) return ReadResult::kRead;
    ini = nullptr;  // already released by the included file's read
    return ReadResult::kReleased;
  }
  if (current == nullptr) {
    SysWarning(kNoSectionHeader, g_path, g_line);
    ++g_no_section_count;
    return ReadResult::kRead;
  }
  auto* entry = reinterpret_cast<IniEntry*>(NewNamedNode(sizeof(IniEntry), line));
  if (entry == nullptr) {
    SysError(kNoEntry, g_path, g_line);
    release(ini);
    return ReadResult::kReleased;
  }
  entry->line = g_line;
  entry->file = shared_path;
  AddTail(&current->entries.list, &entry->node);
  return ReadResult::kRead;
}

ReadResult read_file(IniFile*& ini, const char* fileName) {
  const size_t open_length = std::strlen(g_options.section_open);
  g_line = 0;
  g_no_section_count = 0;
  IniSection* current = nullptr;

  if (fileName == nullptr || std::strlen(fileName) >= MAX_PATH) {
    SysError(kOpenFailed, kShownName, NullText(fileName));
    return ReadResult::kNotOpened;
  }
  char cwd[MAX_PATH];
  TFS_GetCwd(cwd);
  char path[MAX_PATH];
  resolve_path(fileName, cwd, path);
  copy_to_path(path);

  FilePtr file(tarsio::platform::fopen(path, "r"));
  if (!file) {
    SysError(kOpenFailed, kShownName, fileName);
    return ReadResult::kNotOpened;
  }
  if (ini == nullptr) {
    ini = static_cast<IniFile*>(tarsio::platform::allocate_zeroed(sizeof(IniFile)));
    if (ini == nullptr) {
      SysError(kNoIniList);
      return ReadResult::kNotOpened;
    }
    NewList(&ini->sections.list);
    NewList(&ini->files.list);
  }

  Node* file_node = FindName(&ini->files.list, path, 1);
  if (file_node == nullptr) {
    file_node = NewNamedNode(sizeof(Node), path);
    if (file_node == nullptr) {
      SysError(kNoFileNode, fileName);
      release(ini);
      return ReadResult::kReleased;
    }
    AddTail(&ini->files.list, file_node);
  }
  const char* shared_path = file_node->name;

  DirRestorer restore;
  if (g_options.change_dir && cwd[0] != '\0') {
    char dir[MAX_PATH];
    const char* dir_part = TFS_GetDir(path);
    std::memcpy(dir, dir_part, std::strlen(dir_part) + 1);
    if (dir[0] != '\0' && TFS_ChangeDir(dir) != 0) restore.remember(cwd);
  }

  while (char* line = ReadIniLine(g_line_buffer, MAX_LINE_SIZE, file.get())) {
    if (read_line(ini, line, open_length, path, shared_path, current) == ReadResult::kReleased) {
      return ReadResult::kReleased;
    }
  }
  return ReadResult::kRead;
}

}  // namespace

namespace tarsio::detail {

bool ini_case_sensitive() {
  return g_options.case_sensitive;
}

}  // namespace tarsio::detail

extern "C" {

IniFile* ReadIniFile(IniFile* ini, const char* fileName) {
  IniFile* target = ini;
  g_includes_read = 0;
  return read_file(target, fileName) == ReadResult::kRead ? target : nullptr;
}

char* ReadIniLine(char* buf, int32_t size, FILE* fp) {
  if (buf == nullptr || fp == nullptr || size < 2) return nullptr;
  // The raw line buffer holds MAX_LINE_SIZE bytes whatever the caller's buffer holds.
  const int chunk = size < MAX_LINE_SIZE ? size : MAX_LINE_SIZE;
  for (;;) {
    if (tarsio::platform::fgets_text(g_work_line, chunk, fp) == nullptr) return nullptr;
    TK_Assert(std::strlen(g_work_line) < MAX_LINE_SIZE, __FILE__, __LINE__, nullptr, kLineTooLong);
    ++g_line;
    if (!expand_line(buf, size)) continue;

    char* text = buf;
    if (g_options.trim_lines) text = TrimSpace(text);
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
    if (g_options.slash_comments) {
      if (char* slashes = std::strstr(text, "//")) *slashes = '\0';
    }
    if (g_options.comments) {
      const char* marker = g_options.comment;
      if (g_options.comments_anywhere) {
        if (char* comment = std::strstr(text, marker)) {
          *comment = '\0';
          if (g_options.trim_lines) text = TrimSpace(text);
        }
      } else if (std::strncmp(text, marker, std::strlen(marker)) == 0) {
        continue;
      }
    }
    if (text[0] == '\0' && !g_options.keep_blank_lines) continue;
    return text;
  }
}

void FreeIniFile(IniFile* ini) {
  if (ini == nullptr) return;
  while (Node* node = RemTail(&ini->sections.list)) {
    auto* section = reinterpret_cast<IniSection*>(node);
    FreeAllNodes(&section->entries.list);
    std::free(section->value);
    FreeNamedNode(node);
  }
  FreeAllNodes(&ini->files.list);
  std::free(ini);
}

void IniSetCaseSensitive(int on) {
  g_options.case_sensitive = on != 0;
}
void IniSetSectionValues(int on) {
  g_options.section_values = on != 0;
}
void IniSetKeepBlankLines(int on) {
  g_options.keep_blank_lines = on != 0;
}
void IniSetTrimLines(int on) {
  g_options.trim_lines = on != 0;
}
void IniSetComments(int on) {
  g_options.comments = on != 0;
}
void IniSetCommentsAnywhere(int on) {
  g_options.comments_anywhere = on != 0;
}
void IniSetMergeSections(int on) {
  g_options.merge_sections = on != 0;
}
void IniSetReportMissingEnv(int on) {
  g_options.report_missing_env = on != 0;
}
void IniSetCommentString(const char* marker) {
  // An empty marker would occur at the start of every line and swallow the whole file.
  g_options.comment = marker != nullptr && marker[0] != '\0' ? marker : kDefaultComment;
}
void IniSetSectionOpen(const char* text) {
  // An empty opening text would make every line a section header.
  g_options.section_open = text != nullptr && text[0] != '\0' ? text : kDefaultSectionOpen;
}
void IniSetMacros(int on) {
  g_options.macros = on != 0;
}
void IniSetSlashComments(int on) {
  g_options.slash_comments = on != 0;
}
void IniSetWarnDuplicates(int on) {
  g_options.warn_duplicates = on != 0;
}
void IniSetChangeDir(int on) {
  g_options.change_dir = on != 0;
}

int32_t IniGetNoSectionCount(void) {
  return g_no_section_count;
}

}  // extern "C"
