// The body shared by the two targets of the settings reader (readini_fuzzer.cpp: lines expanded
// with environment references; readini_macro_fuzzer.cpp: with the macro language), followed by
// the queries on what it read.
//
// Input: two option bytes, then parts separated by NUL bytes. Part 0 becomes the file "0.ini" that
// is read; parts 1 to 7 become the files "1" to "7" beside it, for "#include". The scratch
// directory is the current directory while the input runs. First option byte, one bit each from
// the lowest: case-sensitive, section values, keep blank lines, trim, comments, comments anywhere,
// merge sections, report missing variables. Second: slash comments, warn about duplicates, change
// directory, then two bits for the comment marker and two for the text that opens a section.
//
// "#define" changes the environment (or the macro store) for every later line; both are put back
// after each input, so that every input starts from the same state and a finding replays.
#ifndef TARSIO_FUZZ_READINI_TARGET_HPP
#define TARSIO_FUZZ_READINI_TARGET_HPP

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "tarsio/detail/macro_internal.hpp"
#include "tarsio/error.h"
#include "tarsio/iniquery.h"
#include "tarsio/readini.h"

extern char** environ;

namespace tarsio::fuzz {

inline std::map<std::string, std::string> environment_now() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    variables.emplace(std::string(*entry, static_cast<size_t>(equals - *entry)), equals + 1);
  }
  return variables;
}

inline void restore_environment(const std::map<std::string, std::string>& saved) {
  for (const auto& [name, value] : environment_now()) {
    auto kept = saved.find(name);
    if (kept == saved.end()) {
      unsetenv(name.c_str());
    } else if (kept->second != value) {
      setenv(name.c_str(), kept->second.c_str(), 1);
    }
  }
  for (const auto& [name, value] : saved) {
    if (getenv(name.c_str()) == nullptr) setenv(name.c_str(), value.c_str(), 1);
  }
}

// The key of an entry line as a query would name it: up to the first '=' or blank.
inline std::string key_of(const char* line) {
  return std::string(line, std::strcspn(line, "= \t"));
}

// Every query on every section, with a key taken from each entry line.
inline void query_everything(IniFile* ini) {
  for (Node* node = ini->sections.list.head; node->next != nullptr; node = node->next) {
    auto* section = reinterpret_cast<IniSection*>(node);
    IniCursor cursor = {};
    if (FindSection(&cursor, ini, section->node.name) == nullptr) continue;
    const int32_t entries = CountEntries(&cursor);
    require(entries >= 0, "a section counts its entries");
    std::vector<std::string> keys;
    for (IniEntry* entry = NextEntry(&cursor); entry != nullptr; entry = NextEntry(&cursor))
      keys.push_back(key_of(entry->node.name));
    require(static_cast<int32_t>(keys.size()) == entries, "the walk meets every entry");
    // Each query walks the section: querying every key of a section that includes itself many
    // times over would make one input quadratic in its entries.
    constexpr size_t kMaxQueriedKeys = 64;
    if (keys.size() > kMaxQueriedKeys) keys.resize(kMaxQueriedKeys);
    for (const std::string& key : keys) {
      // A small buffer of its exact size: a value longer than it must be cut, never overrun.
      constexpr int32_t kSmall = 8;
      std::unique_ptr<char[]> small(new char[kSmall]);
      if (IniGetString(&cursor, key.c_str(), small.get(), kSmall) != 0) {
        require(std::strlen(small.get()) < static_cast<size_t>(kSmall), "a value is cut to fit");
      }
      int16_t word = 0;
      int32_t number = 0;
      IniGetWord(&cursor, key.c_str(), &word);
      IniGetShort(&cursor, key.c_str(), &word);
      IniGetInt(&cursor, key.c_str(), &number);
      IniGetLong(&cursor, key.c_str(), &number);
      IniGetBool(&cursor, key.c_str(), &number);
      int32_t found = 0;
      for (const char* value = FindKey(&cursor, key.c_str()); value != nullptr;
           value = FindNextKey(&cursor, key.c_str())) {
        (void)std::strlen(value);
        require(++found <= entries, "stepping through a key ends");
      }
    }
  }
}

inline void read_ini_input(const uint8_t* data, size_t size, bool macros) {
  static const std::map<std::string, std::string> kEnvironment = environment_now();
  static const char* const kCommentMarkers[] = {";", "#", "//", "REM"};
  static const char* const kSectionOpeners[] = {"[", "<", "[[", "Section "};
  if (size < 2) return;
  const uint8_t first = data[0];
  const uint8_t second = data[1];
  IniSetCaseSensitive(first & 1);
  IniSetSectionValues(first & 2);
  IniSetKeepBlankLines(first & 4);
  IniSetTrimLines(first & 8);
  IniSetComments(first & 16);
  IniSetCommentsAnywhere(first & 32);
  IniSetMergeSections(first & 64);
  IniSetReportMissingEnv(first & 128);
  IniSetSlashComments(second & 1);
  IniSetWarnDuplicates(second & 2);
  IniSetChangeDir(second & 4);
  IniSetCommentString(kCommentMarkers[(second >> 3) & 3]);
  IniSetSectionOpen(kSectionOpeners[(second >> 5) & 3]);
  IniSetMacros(macros ? 1 : 0);

  std::vector<std::string_view> parts = split_input(data + 2, size - 2, '\0', 8);
  clear_scratch_dir();
  write_scratch_file("0.ini", parts[0]);
  for (size_t i = 1; i < parts.size(); ++i)
    write_scratch_file(std::to_string(i), parts[i]);

  run_input([&] {
    InScratchDir here;
    IniFile* ini = ReadIniFile(nullptr, "0.ini");
    if (ini == nullptr) return;
    require(IniGetNoSectionCount() >= 0, "the count of entries before a section");
    query_everything(ini);
    FreeIniFile(ini);
  });
  restore_environment(kEnvironment);
  tarsio::detail::clear_macro_variables();
  tarsio::detail::reset_macro_random();
}

}  // namespace tarsio::fuzz

#endif  // TARSIO_FUZZ_READINI_TARGET_HPP
