// Name substitution rules read from "filespec.ini".
#include "tarsio/tfs_namesubst.h"

#include <cstring>
#include <new>
#include <vector>

#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/tfs_join.hpp"
#include "tarsio/error.h"
#include "tarsio/iniquery.h"
#include "tarsio/tfs_env.h"
#include "tarsio/tfs_path.h"
#include "tarsio/tfs_search.h"

namespace {

constexpr const char kNotFound[] = "couldn't find configuration file '%.*s'\n";
constexpr const char kUnreadable[] = "problem in configuration file '%.*s'\n";
constexpr const char kNotLoaded[] = "Didn't load filespec.ini";
constexpr const char kNoRoom[] = "cannot keep the name substitution settings";
// Names in the messages are bounded so the message stays within what TK_printf accepts.
constexpr int kShownName = 900;

constexpr const char kDefaultName[] = "filespec.ini";
constexpr const char kSection[] = "[Win32NameSubst]";
constexpr const char kRuleKey[] = "Subst=";

// The settings in use, and every earlier load: those stay, because callers may still hold the
// pointers TFS_LoadNameSubst returned. The table is never destroyed, so they stay reachable
// until the process ends.
IniFile* g_settings = nullptr;
std::vector<IniFile*>* g_earlier = nullptr;

// The length of the input matched by `rule` at `at`, or 0 when it does not match there.
size_t match_rule(const char* rule, const char* at, const char** replacement) {
  const char delimiter = rule[0];
  if (delimiter == '\0') return 0;
  const char* pattern = rule + 1;
  const char* pattern_end = std::strchr(pattern, delimiter);
  // No second delimiter, or an empty pattern that would match without consuming anything.
  if (pattern_end == nullptr || pattern_end == pattern) return 0;
  size_t length = static_cast<size_t>(pattern_end - pattern);
  for (size_t i = 0; i < length; ++i) {
    if (at[i] == '\0' || !tarsio::detail::same_no_case(at[i], pattern[i])) return 0;
  }
  *replacement = pattern_end + 1;
  return length;
}

}  // namespace

extern "C" {

IniFile* TFS_LoadNameSubst(const char* fileName) {
  const char* name = fileName != nullptr ? fileName : kDefaultName;
  const char* path = name;
  char found[MAX_PATH];
  if (TFS_FileExists(name) == 0) {
    char file_part[MAX_PATH];
    const char* part = TFS_GetFileName(name);
    std::memcpy(file_part, part, std::strlen(part) + 1);
    if (TFS_FindInPath(file_part, file_part, found) == 0) SysFailed(kNotFound, kShownName, name);
    path = found;
  }
  IniFile* settings = ReadIniFile(nullptr, path);
  if (settings == nullptr) SysFailed(kUnreadable, kShownName, path);
  if (g_settings != nullptr) {
    try {
      if (g_earlier == nullptr) g_earlier = new std::vector<IniFile*>;
      g_earlier->push_back(g_settings);
    } catch (const std::bad_alloc&) {
      SysOutOfMemory("%s", kNoRoom);
    }
  }
  g_settings = settings;
  return settings;
}

char* TFS_SubstituteName(char* out, char* in) {
  if (g_settings == nullptr) SysFailed(kNotLoaded);
  if (out == nullptr || in == nullptr) return out;
  for (char* p = in; *p != '\0'; ++p)
    *p = tarsio::detail::to_lower(*p);

  IniCursor cursor{};
  if (FindSection(&cursor, g_settings, kSection) == nullptr) {
    std::memcpy(out, in, std::strlen(in) + 1);
    return TFS_ToBackslashes(out);
  }
  char* written = out;
  const char* at = in;
  while (*at != '\0') {
    RewindSection(&cursor);
    size_t matched = 0;
    const char* replacement = nullptr;
    while (const char* rule = FindNextKey(&cursor, kRuleKey)) {
      matched = match_rule(rule, at, &replacement);
      if (matched > 0) break;
    }
    if (matched == 0) {
      *written++ = *at++;
      continue;
    }
    at += matched;
    // The replacement runs to the closing delimiter, or to the end of the value without one.
    const char delimiter = replacement[-1];
    while (*replacement != '\0' && *replacement != delimiter)
      *written++ = *replacement++;
  }
  *written = '\0';
  return TFS_ToBackslashes(out);
}

char* TFS_ToBackslashes(char* path) {
  if (path == nullptr) return nullptr;
  char* start = path;
  if (char* colon = std::strchr(path, ':'); colon != nullptr && colon != path) start = colon + 1;
  for (char* p = start; *p != '\0'; ++p) {
    if (tarsio::detail::is_path_separator(*p)) *p = '\\';
  }
  return path;
}

}  // extern "C"
