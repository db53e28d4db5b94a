// Queries on settings files: sections, cursors, keys and typed values.
#include "tarsio/iniquery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/readini_options.hpp"
#include "tarsio/error.h"
#include "tarsio/numparse.h"
#include "tarsio/platform.h"

namespace {

// Looks up sections and reads their values from an IniFile's linked lists, with a caller-owned
// IniCursor carrying the state between calls. FindSection must set the cursor first; NextEntry
// then moves it, and FindNextKey walks with NextEntry until an entry begins with the key. The
// string and typed getters rest on FindNextKey: those with Next in their name go on from the
// current position, so repeated calls reach repeated keys, while the others rewind first. Values
// are returned as pointers into the entry's own text, so they last no longer than the entry.
constexpr const char kNoSectionName[] = "OOM FindSection\n";

struct TruthWord {
  const char* word;
  int32_t value;
};

// Compared whole and without regard to case, in this order.
constexpr TruthWord kTruthWords[] = {
    {"0", 0}, {"FALSE", 0}, {"No", 0},  {"N", 0}, {"F", 0}, {"Off", 0},
    {"1", 1}, {"TRUE", 1},  {"Yes", 1}, {"T", 1}, {"Y", 1}, {"On", 1},
};

using tarsio::detail::is_digit;
using tarsio::detail::is_space;

// The first `length` characters of `text` equal `key` (which is that long).
bool begins_with(const char* text, const char* key, size_t length) {
  if (tarsio::detail::ini_case_sensitive()) return std::strncmp(text, key, length) == 0;
  for (size_t i = 0; i < length; ++i) {
    // The NUL test stops the loop at the end of a text shorter than the key, before anything
    // beyond it is read.
    if (text[i] == '\0' || !tarsio::detail::same_no_case(text[i], key[i])) return false;
  }
  return true;
}

// The section's end-of-entries marker, read as a node.
Node* end_marker(IniSection* section) {
  // The marker overlays the list's tail field, not a whole Node: use it only as a position and for
  // its null `next`.
  return reinterpret_cast<Node*>(&section->entries.list.tail);
}

// What atoi would read: optional white space, optional sign, digits. Only whether the number is 0
// matters, so any digit other than '0' decides it and nothing can overflow.
bool decimal_not_zero(const char* text) {
  while (is_space(*text))
    ++text;
  if (*text == '+' || *text == '-') ++text;
  for (; is_digit(*text); ++text) {
    // "-07" is decided at the 7; "0x10" stops at the x and counts as 0, as does a text without
    // digits.
    if (*text != '0') return true;
  }
  return false;
}

// ---- The typed getters ----
//
// Each reads the next value of its key with one reading. Without a place for the result, or
// without a value, the getter returns 0 and changes nothing (not even the cursor, for those that
// start from the beginning of the section); a value the reading does not accept is 0 as well.

template <typename T>
int get_next(IniCursor* cursor, const char* key, T* out, bool (*read)(const char*, T*)) {
  if (out == nullptr) return 0;
  const char* value = FindNextKey(cursor, key);
  if (value == nullptr) return 0;
  // The cursor already stands on this entry, so after a refused value the next call goes on past
  // it.
  return read(value, out) ? 1 : 0;
}

template <typename T, int (*kGetNext)(IniCursor*, const char*, T*)>
int get_first(IniCursor* cursor, const char* key, T* out) {
  if (out == nullptr) return 0;
  RewindSection(cursor);
  return kGetNext(cursor, key, out);
}

bool read_word(const char* value, int16_t* out) {
  *out = ParseInt16(value);
  return true;
}

// Keeps the low 16 bits of the 32-bit number: 65535 becomes -1 and 70000 becomes 4464.
bool read_short(const char* value, int16_t* out) {
  *out = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(ParseInt32(value))));
  return true;
}

bool read_int(const char* value, int32_t* out) {
  *out = ParseInt32(value);
  return true;
}

bool read_bool(const char* value, int32_t* out) {
  // Numbers come first, so "2" or "-1" is true without being in the table. "0" falls through and
  // matches there, while "00" matches nothing and is refused with `*out` unchanged.
  if (decimal_not_zero(value)) {
    *out = 1;
    return true;
  }
  for (const TruthWord& truth : kTruthWords) {
    if (tarsio::detail::compare_no_case(value, truth.word) == 0) {
      *out = truth.value;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

IniCursor* FindSection(IniCursor* cursor, IniFile* ini, const char* name) {
  if (cursor == nullptr || ini == nullptr || name == nullptr) return nullptr;
  std::unique_ptr<char, tarsio::detail::FreeDeleter> owned;
  const char* wanted = name;
  // Section nodes are matched by their bracketed name, so a bare name gets its brackets here:
  // "Video" (5 characters) needs 8 bytes for "[Video]" and its NUL.
  if (name[0] != '[') {
    size_t length = std::strlen(name);
    owned.reset(static_cast<char*>(tarsio::platform::allocate(length + 3)));
    char* bracketed = owned.get();
    if (bracketed == nullptr) {
      SysError(kNoSectionName);
      return nullptr;
    }
    bracketed[0] = '[';
    std::memcpy(bracketed + 1, name, length);
    bracketed[length + 1] = ']';
    bracketed[length + 2] = '\0';
    wanted = bracketed;
  }
  Node* found = FindName(&ini->sections.list, wanted, tarsio::detail::ini_case_sensitive() ? 0 : 1);
  if (found == nullptr) return nullptr;
  cursor->section = reinterpret_cast<IniSection*>(found);
  // Standing on the section's own node means "before the first entry"; NextEntry relies on this. A
  // failed search returns earlier and leaves the cursor as it was.
  cursor->position = found;
  return cursor;
}

void RewindSection(IniCursor* cursor) {
  if (cursor == nullptr || cursor->section == nullptr) return;
  cursor->position = &cursor->section->node;
}

IniEntry* NextEntry(IniCursor* cursor) {
  if (cursor == nullptr || cursor->section == nullptr || cursor->position == nullptr)
    return nullptr;
  Node* at = cursor->position;
  // The section's node is linked among the sections, so its own `next` would lead to another
  // section; the first step must go to the head of the entries instead. In an empty section that
  // head is already the end marker.
  Node* next = at == &cursor->section->node ? cursor->section->entries.list.head : at->next;
  // The end marker is the one node without a successor; the position stays there.
  if (next == nullptr || next->next == nullptr) {
    cursor->position = end_marker(cursor->section);
    return nullptr;
  }
  cursor->position = next;
  return reinterpret_cast<IniEntry*>(next);
}

// Counts the entries after the current position, which is the whole section only just after
// FindSection or RewindSection.
int32_t CountEntries(IniCursor* cursor) {
  if (cursor == nullptr) return 0;
  Node* saved = cursor->position;
  int32_t count = 0;
  while (NextEntry(cursor) != nullptr)
    ++count;
  // Counting ran the cursor to the end marker, so the caller's place is put back.
  cursor->position = saved;
  return count;
}

const char* FindNextKey(IniCursor* cursor, const char* key) {
  // An empty key would match every entry and make `key[length - 1]` below read before the text.
  if (cursor == nullptr || key == nullptr || key[0] == '\0') return nullptr;
  size_t length = std::strlen(key);
  while (IniEntry* entry = NextEntry(cursor)) {
    const char* text = entry->node.name;
    if (text == nullptr || !begins_with(text, key, length)) continue;
    const char* value = text + length;
    // A key given with its '=' yields the rest untouched: "Width=" on "Width= 640" gives " 640"
    // with the space. Plain "Width" gives "640", also from "Width = 640".
    if (key[length - 1] == '=') return value;
    while (is_space(*value))
      ++value;
    // The '=' is optional and skipped once at most: an entry "Flag" yields an empty text, not
    // null, so null still means that no entry matched.
    if (*value == '=') ++value;
    while (is_space(*value))
      ++value;
    return value;
  }
  return nullptr;
}

const char* FindKey(IniCursor* cursor, const char* key) {
  RewindSection(cursor);
  return FindNextKey(cursor, key);
}

int IniGetNextString(IniCursor* cursor, const char* key, char* buf, int32_t size) {
  if (buf == nullptr || size < 1) return 0;
  const char* value = FindNextKey(cursor, key);
  if (value == nullptr) return 0;
  // Leaves room for the NUL: with `size` 4, "640x480" is cut to "640" and still counts as success.
  // The check of `size` above keeps this subtraction from wrapping round.
  size_t length = strnlen(value, static_cast<size_t>(size) - 1);
  std::memcpy(buf, value, length);
  buf[length] = '\0';
  return 1;
}

int IniGetString(IniCursor* cursor, const char* key, char* buf, int32_t size) {
  // Checked here as well as in IniGetNextString, so that a call without a usable buffer does not
  // rewind the cursor.
  if (buf == nullptr || size < 1) return 0;
  RewindSection(cursor);
  return IniGetNextString(cursor, key, buf, size);
}

int IniGetNextWord(IniCursor* cursor, const char* key, int16_t* out) {
  return get_next(cursor, key, out, read_word);
}

int IniGetWord(IniCursor* cursor, const char* key, int16_t* out) {
  return get_first<int16_t, IniGetNextWord>(cursor, key, out);
}

int IniGetNextShort(IniCursor* cursor, const char* key, int16_t* out) {
  return get_next(cursor, key, out, read_short);
}

int IniGetShort(IniCursor* cursor, const char* key, int16_t* out) {
  return get_first<int16_t, IniGetNextShort>(cursor, key, out);
}

int IniGetNextInt(IniCursor* cursor, const char* key, int32_t* out) {
  return get_next(cursor, key, out, read_int);
}

int IniGetInt(IniCursor* cursor, const char* key, int32_t* out) {
  return get_first<int32_t, IniGetNextInt>(cursor, key, out);
}

// Long values are 32 bits wide here, the same as Int.
int IniGetNextLong(IniCursor* cursor, const char* key, int32_t* out) {
  return IniGetNextInt(cursor, key, out);
}

int IniGetLong(IniCursor* cursor, const char* key, int32_t* out) {
  return IniGetInt(cursor, key, out);
}

int IniGetNextBool(IniCursor* cursor, const char* key, int32_t* out) {
  return get_next(cursor, key, out, read_bool);
}

int IniGetBool(IniCursor* cursor, const char* key, int32_t* out) {
  return get_first<int32_t, IniGetNextBool>(cursor, key, out);
}

void DumpIniFile(IniFile* ini) {
  if (ini == nullptr) return;
  // Both loops stop at the node whose `next` is null, the list's end marker, so an empty list
  // prints nothing.
  for (Node* s = ini->sections.list.head; s->next != nullptr; s = s->next) {
    std::printf("'%s'\n", tarsio::detail::or_empty(s->name));
    auto* section = reinterpret_cast<IniSection*>(s);
    for (Node* e = section->entries.list.head; e->next != nullptr; e = e->next)
      std::printf("  '%s'\n", tarsio::detail::or_empty(e->name));
  }
}

}  // extern "C"
