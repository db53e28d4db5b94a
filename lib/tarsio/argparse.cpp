// Template-driven command-line parsing and response files.
#include "tarsio/argparse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "tarsio/detail/argparse.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/strutil.h"
#include "tarsio/tfs_env.h"

namespace {

using tarsio::detail::fail;
using tarsio::detail::SlashRule;

// Messages of the parser. The misspellings are part of the texts users and scripts already know.
constexpr const char kNoArgumentsAllowed[] = "no arguments allowed";
constexpr const char kNoMemValueArray[] = "Out of mem for arguement pointers";
constexpr const char kMissingArgument[] = "Missing Argument after KEYWORD";
constexpr const char kBadPositional[] = "Bad positional arguement?";
constexpr const char kMalformedTemplate[] = "Malformed Template";
constexpr const char kCountBelowZero[] =
    "parsed too many args! I don't know why.  Bugs in argparse()";
constexpr const char kRequiredMissing[] = "Required Argument Missing";
constexpr const char kNoMemMultiArray[] = "Out of mem parsing multiargs";
constexpr const char kNoMemMultiList[] = "\nOut Of mem paring multiargs list";
constexpr const char kNoMemMultiFirstNode[] = "\nOut Of mem paring multiargs list (3)";
constexpr const char kNoMemMultiLaterNode[] = "\nOut Of mem paring multiargs list (2)";

// Messages of the response-file reader.
constexpr const char kResponseCantOpen[] = "Couldn't open responce file '%s'";
constexpr const char kResponseNoMemory[] = "Out of memory parsing responce file '%s' at line #%d";
constexpr const char kResponseReadFailed[] = "Error reading responce file '%s' at line #%d";
constexpr const char kResponseTooManyWords[] = "More than %d words in one line";
constexpr const char kResponseTooDeep[] = "Response files nested more than %d deep at '%s'";

SlashRule g_slash_rule = tarsio::detail::native_slash_rule();

// Slots are written through the member that fits the entry; whether one is set, and what a
// multi-value slot points at, is read from its bytes, whichever member wrote them.
static_assert(sizeof(ArgValue) == sizeof(void*), "a value slot is pointer-sized");

bool slot_is_set(const ArgValue& slot) {
  intptr_t raw;
  std::memcpy(&raw, &slot, sizeof raw);
  return raw != 0;
}

void* slot_pointer(const ArgValue& slot) {
  void* raw;
  std::memcpy(&raw, &slot, sizeof raw);
  return raw;
}

int count_entries(const ArgTemplate* argTemplate) {
  int n = 0;
  if (argTemplate == nullptr) return 0;
  while (argTemplate[n].flags != 0)
    ++n;
  return n;
}

uint32_t type_of(uint32_t flags) {
  return flags & ARG_TYPE_MASK;
}

// The default locale's classification, fixed here so a program's locale cannot change the split.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_char(char a, char b, bool with_case) {
  return with_case ? a == b : lower(a) == lower(b);
}

// Compares all of `name` (which holds no terminator) with the start of `text`; stops at the first
// difference, so it never reads past the end of a shorter `text`.
bool starts_with_name(const char* text, std::string_view name, bool with_case) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (!same_char(text[i], name[i], with_case)) return false;
  }
  return true;
}

// The next argument becomes the value: the count and position move onto it. Nothing beyond the
// count is read, so a vector without a closing null entry is safe too.
char* take_next(int* count, char*** position) {
  --*count;
  ++*position;
  return *count > 0 ? **position : nullptr;
}

bool next_names_response_file(int count, char** position) {
  return count > 0 && position[0][0] == '@';
}

// Line copies of response files live as long as the process, because parsed values point into
// them. Holding them here (never released) keeps them reachable, so leak checkers do not count
// them and values stay readable even while the process runs its exit handlers.
std::vector<char*>* kept_lines() {
  static auto* kept = new (std::nothrow) std::vector<char*>;
  return kept;
}

bool keep_for_process(char* line) {
  std::vector<char*>* kept = kept_lines();
  if (kept == nullptr) return false;
  try {
    kept->push_back(line);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

int read_response(const char* name, ArgValue* values, const ArgTemplate* argTemplate, int allowRest,
                  int* pending, int depth);

// The parse loop. `depth` is the number of response files open around this call.
int parse_loop(ArgValue* values, int* countIo, char*** positionIo, const ArgTemplate* argTemplate,
               int allowRest, int* pending, int depth) {
  int count = *countIo;
  char** position = *positionIo;
  const int entries = count_entries(argTemplate);

  while (count > 0) {
    uint32_t flags = 0;
    int index = -1;
    char* value = nullptr;
    if (MatchArgument(&count, &position, argTemplate, &flags, &index, &value) == 0) return 0;

    const char* response = nullptr;
    // A single-value entry whose value names a response file takes that file's bare words.
    int single_from_file = -1;

    if (index < 0) {
      char* word = position[0];
      if (word[0] == '@') {
        response = word + 1;
      } else {
        // The pending entry takes the word whatever its type: that is how a keyword or a
        // multi-value keyword continues from one line or file to the next. Without one, the
        // first empty positional entry takes it.
        int taker = -1;
        if (*pending >= 0 && *pending < entries) {
          taker = *pending;
        } else {
          for (int i = 0; i < entries; ++i) {
            if (type_of(argTemplate[i].flags) == ARG_POSITIONAL && !slot_is_set(values[i])) {
              taker = i;
              break;
            }
          }
        }
        if (taker < 0) {
          if (allowRest != 0) break;
          return fail(TK_ERR_FAIL, kBadPositional);
        }
        ++position;
        --count;
        const uint32_t taker_flags = argTemplate[taker].flags;
        if ((taker_flags & ARG_MULTI) != 0) {
          void* collected =
              CollectMultiArgs(word, &count, &position, argTemplate, slot_pointer(values[taker]),
                               (taker_flags & ARG_LIST) != 0 ? 1 : 0);
          if (collected == nullptr) return 0;
          values[taker].pointer = collected;
          *pending = (count <= 0 || next_names_response_file(count, position)) ? taker : -1;
        } else {
          values[taker].text = word;
        }
      }
    } else if ((flags & ARG_MULTI) == 0) {
      *pending = -1;
      switch (type_of(flags)) {
        case ARG_POSITIONAL:
        case ARG_KEYWORD:
          if (value[0] == '@') {
            *pending = index;
            single_from_file = index;
            response = value + 1;
          } else {
            values[index].text = value;
            ++position;
            --count;
          }
          break;
        case ARG_SWITCH:
          values[index].number = 1;
          ++position;
          --count;
          break;
        case ARG_TOGGLE:
          values[index].number = static_cast<unsigned char>(value[0]);
          ++position;
          --count;
          break;
        default:
          return fail(TK_ERR_FAIL, kMalformedTemplate);
      }
    } else if (value != nullptr && value[0] == '@') {
      *pending = index;
      response = value + 1;
    } else {
      if (value != nullptr) {
        ++position;
        --count;
        void* collected =
            CollectMultiArgs(value, &count, &position, argTemplate, slot_pointer(values[index]),
                             (flags & ARG_LIST) != 0 ? 1 : 0);
        if (collected == nullptr) return 0;
        values[index].pointer = collected;
      }
      *pending = (count <= 0 || next_names_response_file(count, position)) ? index : -1;
    }

    if (response != nullptr) {
      ++position;
      --count;
      if (read_response(response, values, argTemplate, allowRest, pending, depth + 1) == 0) {
        return 0;
      }
      // The file was the entry's value; words after it are not. Without this, in
      // "-X @file in.tga out.tga" both names would go on replacing X.
      if (single_from_file >= 0 && *pending == single_from_file) *pending = -1;
    }

    if (allowRest != 0 && AllFlaggedSet(values, argTemplate, ARG_STOP) != 0) break;
  }

  if (count < 0) return fail(TK_ERR_FAIL, kCountBelowZero);
  if (AllFlaggedSet(values, argTemplate, ARG_REQUIRED) == 0) {
    return fail(TK_ERR_FAIL, kRequiredMissing);
  }
  *countIo = count;
  *positionIo = position;
  return 1;
}

int read_response(const char* name, ArgValue* values, const ArgTemplate* argTemplate, int allowRest,
                  int* pending, int depth) {
  using tarsio::detail::kMaxLineWords;
  using tarsio::detail::kMaxResponseDepth;
  using tarsio::detail::kResponseLineBuffer;

  if (name == nullptr) name = "";
  if (depth > kMaxResponseDepth) {
    return fail(TK_ERR_READ, kResponseTooDeep, kMaxResponseDepth, name);
  }
  FilePtr file(tarsio::platform::fopen(name, "r"));
  if (file == nullptr) return fail(TK_ERR_OPEN, kResponseCantOpen, name);

  char piece[kResponseLineBuffer];
  char expanded[kResponseLineBuffer];
  int line = 0;
  bool failed = false;
  while (tarsio::platform::fgets_text(piece, kResponseLineBuffer, file.get()) != nullptr) {
    ++line;
    size_t length = std::strlen(piece);
    if (length > 0 && piece[length - 1] == '\n') piece[length - 1] = '\0';
    TFS_ExpandEnvQuiet(expanded, piece, kResponseLineBuffer);
    expanded[kResponseLineBuffer - 1] = '\0';
    if (expanded[0] == '\0') continue;

    char* copy = DupString(expanded);
    if (copy == nullptr) {
      fail(TK_ERR_NOMEM, kResponseNoMemory, name, line);
      failed = true;
      break;
    }
    char* words[kMaxLineWords + 1];
    int found = SplitWords(copy, kMaxLineWords, words);
    if (found == 0) {
      std::free(copy);
      continue;
    }
    // Dropping the words past the limit would quietly lose arguments; refusing the line tells.
    if (found > kMaxLineWords) {
      std::free(copy);
      fail(TK_ERR_READ, kResponseTooManyWords, kMaxLineWords);
      SetErrorMessage(1, "\n");
      failed = true;
      break;
    }
    if (!keep_for_process(copy)) {
      std::free(copy);
      fail(TK_ERR_NOMEM, kResponseNoMemory, name, line);
      failed = true;
      break;
    }
    // Words a partial parse leaves over are dropped with the rest of the line.
    int word_count = found;
    char** position = words;
    if (parse_loop(values, &word_count, &position, argTemplate, allowRest, pending, depth) == 0) {
      SetErrorMessage(1, "\n");
      failed = true;
      break;
    }
  }
  if (!failed && std::ferror(file.get()) != 0) failed = true;
  file.reset();

  if (failed) return fail(TK_ERR_READ, kResponseReadFailed, name, line);
  return 1;
}

}  // namespace

namespace tarsio::detail {

SlashRule native_slash_rule() {
  return tarsio::platform::absolute_paths_begin_with_slash() ? SlashRule::kPathWhenSlashInside
                                                             : SlashRule::kAlwaysLetter;
}

SlashRule slash_rule() {
  return g_slash_rule;
}

SlashRule set_slash_rule(SlashRule rule) {
  SlashRule previous = g_slash_rule;
  g_slash_rule = rule;
  return previous;
}

// ---- For programs that parse many unrelated command lines in one process ----

void release_response_lines() {
  std::vector<char*>* kept = kept_lines();
  if (kept == nullptr) return;
  for (char* line : *kept)
    std::free(line);
  kept->clear();
  kept->shrink_to_fit();
}

}  // namespace tarsio::detail

extern "C" {

ArgValue* ParseCommandLine(int argc, char** argv, const ArgTemplate* argTemplate) {
  int count = argc > 0 ? argc - 1 : 0;
  char** position = argc > 0 ? argv + 1 : argv;
  return ParseArgs(&count, &position, argTemplate, 0);
}

ArgValue* ParseArgs(int* count, char*** position, const ArgTemplate* argTemplate, int allowRest) {
  const int entries = count_entries(argTemplate);
  if (entries == 0 && *count != 0) return fail(TK_ERR_FAIL, kNoArgumentsAllowed);
  const size_t slots = entries == 0 ? 1 : static_cast<size_t>(entries);
  auto* values =
      static_cast<ArgValue*>(tarsio::platform::allocate_zeroed(slots * sizeof(ArgValue)));
  if (values == nullptr) return fail(TK_ERR_NOMEM, kNoMemValueArray);
  if (entries == 0) return values;

  int pending = -1;
  int remaining = *count;
  char** next = *position;
  if (parse_loop(values, &remaining, &next, argTemplate, allowRest, &pending, 0) == 0) {
    FreeArgs(values, argTemplate);
    return nullptr;
  }
  if (allowRest != 0) {
    *count = remaining;
    *position = next;
  }
  return values;
}

int argparse(ArgValue* values, int* count, char*** position, const ArgTemplate* argTemplate,
             int allowRest, int* pending) {
  return parse_loop(values, count, position, argTemplate, allowRest, pending, 0);
}

int MatchArgument(int* count, char*** position, const ArgTemplate* argTemplate, uint32_t* flags,
                  int* index, char** value) {
  char* argument = **position;
  const char c0 = argument[0];
  const char c1 = c0 != '\0' ? argument[1] : '\0';
  // A '/' letter switch never holds a second '/' where '/' separates paths.
  const bool slash_switch_allowed =
      c0 == '/' && !(g_slash_rule == SlashRule::kPathWhenSlashInside &&
                     std::strchr(argument + 1, '/') != nullptr);

  *flags = 0;
  *index = -1;
  *value = argument;
  const int entries = count_entries(argTemplate);
  for (int i = 0; i < entries; ++i) {
    const ArgTemplate& entry = argTemplate[i];
    const uint32_t type = type_of(entry.flags);
    const bool with_case = (entry.flags & ARG_CASE) != 0;
    bool matched = false;
    char* found_value = argument;

    std::string_view names = entry.names != nullptr ? entry.names : "";
    while (!matched && !names.empty()) {
      const size_t split = names.find('=');
      const std::string_view name = names.substr(0, split);
      names = split == std::string_view::npos ? std::string_view() : names.substr(split + 1);
      if (name.empty()) continue;

      if ((entry.flags & ARG_LETTER) != 0) {
        if (c1 == '\0' || !same_char(c1, name[0], with_case)) continue;
        if ((type == ARG_KEYWORD || type == ARG_SWITCH) && (c0 == '-' || slash_switch_allowed)) {
          matched = true;
          if (type == ARG_KEYWORD) {
            found_value = argument + 2;
            if (found_value[0] == '\0') found_value = take_next(count, position);
          }
        } else if (type == ARG_TOGGLE && (c0 == '-' || c0 == '+')) {
          matched = true;
        }
        continue;
      }

      const char* rest = nullptr;
      if (starts_with_name(argument, name, with_case)) {
        rest = argument + name.size();
      } else if (name[0] == '-' && type == ARG_TOGGLE && c0 == '+' &&
                 starts_with_name(argument + 1, name.substr(1), with_case)) {
        rest = argument + name.size();
      }
      if (rest == nullptr) continue;
      if (rest[0] == '\0') {
        matched = true;
        if (type != ARG_SWITCH && type != ARG_TOGGLE) found_value = take_next(count, position);
      } else if (rest[0] == '=') {
        matched = true;
        found_value = const_cast<char*>(rest + 1);
        if (found_value[0] == '\0') found_value = take_next(count, position);
      }
      // Otherwise the argument only begins with the name: names are never abbreviated.
    }

    if (matched) {
      *flags = entry.flags;
      *index = i;
      *value = found_value;
      if ((entry.flags & ARG_MULTI) == 0 && found_value == nullptr) {
        return fail(TK_ERR_FAIL, kMissingArgument);
      }
      return 1;
    }
  }
  return 1;
}

void* CollectMultiArgs(char* first, int* count, char*** position, const ArgTemplate* argTemplate,
                       void* oldValue, int asList) {
  // The bare words that follow belong to this entry, up to the first argument that is a keyword
  // of its own or names a response file.
  int following = 0;
  while (following < *count) {
    int look_count = *count - following;
    char** look_position = *position + following;
    char* candidate = look_position[0];
    uint32_t flags = 0;
    int index = -1;
    char* value = nullptr;
    if (MatchArgument(&look_count, &look_position, argTemplate, &flags, &index, &value) == 0) {
      return nullptr;
    }
    if (index >= 0 || candidate[0] == '@') break;
    ++following;
  }

  if (asList == 0) {
    auto** old_texts = static_cast<char**>(oldValue);
    size_t held = 0;
    if (old_texts != nullptr) {
      while (old_texts[held] != nullptr)
        ++held;
    }
    // held + following + the first value + the closing null, checked before it is multiplied.
    const uint64_t slots = static_cast<uint64_t>(held) + static_cast<uint64_t>(following) + 2;
    char** texts = nullptr;
    if (slots <= SIZE_MAX / sizeof(char*)) {
      texts = static_cast<char**>(
          tarsio::platform::allocate_zeroed(static_cast<size_t>(slots) * sizeof(char*)));
    }
    if (texts == nullptr) return fail(TK_ERR_NOMEM, kNoMemMultiArray);
    if (held > 0) std::memcpy(texts, old_texts, held * sizeof(char*));
    std::free(old_texts);
    texts[held] = first;
    for (int i = 0; i < following; ++i) {
      texts[held + 1 + static_cast<size_t>(i)] = **position;
      ++*position;
      --*count;
    }
    return texts;
  }

  auto* list = static_cast<NamedList*>(oldValue);
  const bool created = list == nullptr;
  if (created) {
    list = NewNamedList(nullptr);
    if (list == nullptr) return fail(TK_ERR_NOMEM, kNoMemMultiList);
  }
  // A list made here is released on failure; an old one keeps the nodes added so far and stays
  // with its slot, which FreeArgs releases.
  auto give_up = [&](const char* message) -> void* {
    fail(TK_ERR_NOMEM, "%s", message);
    if (created) FreeNamedList(list);
    return nullptr;
  };
  Node* node = NewNamedNode(sizeof(Node), first);
  if (node == nullptr) return give_up(kNoMemMultiFirstNode);
  AddTail(&list->list, node);
  for (int i = 0; i < following; ++i) {
    node = NewNamedNode(sizeof(Node), **position);
    if (node == nullptr) return give_up(kNoMemMultiLaterNode);
    AddTail(&list->list, node);
    ++*position;
    --*count;
  }
  return list;
}

int AllFlaggedSet(const ArgValue* values, const ArgTemplate* argTemplate, uint32_t mask) {
  const int entries = count_entries(argTemplate);
  for (int i = 0; i < entries; ++i) {
    if ((argTemplate[i].flags & mask) == 0) continue;
    if (values == nullptr || !slot_is_set(values[i])) return 0;
  }
  return 1;
}

void FreeArgs(ArgValue* values, const ArgTemplate* argTemplate) {
  if (values == nullptr) return;
  const int entries = count_entries(argTemplate);
  for (int i = 0; i < entries; ++i) {
    const uint32_t flags = argTemplate[i].flags;
    if ((flags & ARG_MULTI) == 0) continue;
    void* held = slot_pointer(values[i]);
    if (held == nullptr) continue;
    if ((flags & ARG_LIST) != 0) {
      FreeNamedList(static_cast<NamedList*>(held));
    } else {
      std::free(held);
    }
  }
  std::free(values);
}

void PrintUsage(const char* header, const ArgTemplate* argTemplate) {
  if (header != nullptr) std::printf("%s", header);
  const int entries = count_entries(argTemplate);
  for (int i = 0; i < entries; ++i) {
    if (argTemplate[i].help != nullptr) std::printf("%s", argTemplate[i].help);
  }
}

int ReadResponseFile(const char* name, ArgValue* values, const ArgTemplate* argTemplate,
                     int allowRest, int* pending) {
  return read_response(name, values, argTemplate, allowRest, pending, 1);
}

int SplitWords(char* text, int max, char** words) {
  if (max < 0) max = 0;
  int found = 0;
  bool in_quotes = false;
  bool in_word = false;
  bool escaped = false;
  auto start_word = [&](char* at) {
    if (found < max) words[found] = at;
    ++found;
    in_word = true;
  };
  for (char* at = text; at != nullptr && *at != '\0'; ++at) {
    const char c = *at;
    // An opening quote at the start of a word is not part of it: the word begins after it.
    if (in_quotes && !in_word) start_word(at);
    if ((!in_quotes && (is_space(c) || c == ';')) || (in_quotes && !escaped && c == '"')) {
      *at = '\0';
      if (c == ';') break;
      in_quotes = false;
      in_word = false;
    } else if (in_word && in_quotes && !escaped && c == '\\') {
      // Only keeps the next quote from closing; the backslash stays in the word.
      escaped = true;
    } else if (!in_quotes && c == '"') {
      in_quotes = true;
    } else {
      if (!in_word) start_word(at);
      escaped = false;
    }
  }
  words[found < max ? found : max] = nullptr;
  return found;
}

}  // extern "C"
