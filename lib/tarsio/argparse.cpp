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
#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/strutil.h"
#include "tarsio/tfs_env.h"

namespace {

using tarsio::detail::fail;
using tarsio::detail::FilePtr;
using tarsio::detail::FreeDeleter;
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

bool same_char(char a, char b, bool with_case) {
  return with_case ? a == b : tarsio::detail::same_no_case(a, b);
}

// Compares all of `name` (which holds no terminator) with the start of `text`; stops at the first
// difference, so it never reads past the end of a shorter `text`.
bool starts_with_name(const char* text, std::string_view name, bool with_case) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (!same_char(text[i], name[i], with_case)) return false;
  }
  return true;
}

// A walk over the arguments still to parse: `position` points at the next one and `count` says
// how many are left. Nothing beyond the count is read, so a vector without a closing null entry is
// safe too.
struct ArgCursor {
  char** position;
  int count;

  bool at_end() const { return count <= 0; }
  char* peek() const { return position[0]; }
  void next() {
    ++position;
    --count;
  }
  // The argument after this one becomes the value: the cursor moves onto it. Null when there is
  // none.
  char* next_as_value() {
    next();
    return at_end() ? nullptr : peek();
  }
  // A multi-value entry goes on taking bare words from the next line or file when the arguments
  // end here or a response file follows.
  bool leaves_entry_open() const { return at_end() || peek()[0] == '@'; }
};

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

int read_response(const char* name, ArgValue* values, const ArgTemplate* argTemplate, int allowRest,
                  int* pending, int depth);

// ---- The parse loop, one argument at a time ----

// What one parse loop works on. `depth` is the number of response files open around it.
struct Parse {
  ArgValue* values;
  const ArgTemplate* argTemplate;
  int entries;
  int allowRest;
  int* pending;
  int depth;
};

enum class Step { kGoOn, kStop, kFailed };

// A response file that an argument names, read once the argument has been taken.
struct Response {
  const char* name = nullptr;
  // A single-value entry whose value names the file takes that file's bare words.
  int single_entry = -1;
};

// The entry a bare word goes to. The pending entry takes it whatever its type: that is how a
// keyword or a multi-value keyword continues from one line or file to the next. Without one, the
// first empty positional entry takes it. -1 when no entry does.
int bare_word_taker(const Parse& parse) {
  if (*parse.pending >= 0 && *parse.pending < parse.entries) return *parse.pending;
  for (int i = 0; i < parse.entries; ++i) {
    if (type_of(parse.argTemplate[i].flags) == ARG_POSITIONAL && !slot_is_set(parse.values[i])) {
      return i;
    }
  }
  return -1;
}

// `first` (already passed by the cursor) and the bare words after it go to the multi-value entry
// `index`.
Step collect_into(const Parse& parse, ArgCursor& args, int index, char* first) {
  const uint32_t flags = parse.argTemplate[index].flags;
  void* collected =
      CollectMultiArgs(first, &args.count, &args.position, parse.argTemplate,
                       slot_pointer(parse.values[index]), (flags & ARG_LIST) != 0 ? 1 : 0);
  if (collected == nullptr) return Step::kFailed;
  parse.values[index].pointer = collected;
  *parse.pending = args.leaves_entry_open() ? index : -1;
  return Step::kGoOn;
}

// An argument that matches no entry: a response file's name or a bare word.
Step take_bare_word(const Parse& parse, ArgCursor& args, Response& response) {
  char* word = args.peek();
  if (word[0] == '@') {
    response.name = word + 1;
    return Step::kGoOn;
  }
  const int taker = bare_word_taker(parse);
  if (taker < 0) {
    if (parse.allowRest != 0) return Step::kStop;
    fail(TK_ERR_FAIL, kBadPositional);
    return Step::kFailed;
  }
  args.next();
  if ((parse.argTemplate[taker].flags & ARG_MULTI) != 0)
    return collect_into(parse, args, taker, word);
  parse.values[taker].text = word;
  return Step::kGoOn;
}

// A matched single-value entry and its value.
Step take_single(const Parse& parse, ArgCursor& args, int index, char* value, Response& response) {
  *parse.pending = -1;
  ArgValue& slot = parse.values[index];
  switch (type_of(parse.argTemplate[index].flags)) {
    case ARG_POSITIONAL:
    case ARG_KEYWORD:
      if (value[0] == '@') {
        *parse.pending = index;
        response.single_entry = index;
        response.name = value + 1;
        return Step::kGoOn;
      }
      slot.text = value;
      break;
    case ARG_SWITCH:
      slot.number = 1;
      break;
    case ARG_TOGGLE:
      slot.number = static_cast<unsigned char>(value[0]);
      break;
    default:
      fail(TK_ERR_FAIL, kMalformedTemplate);
      return Step::kFailed;
  }
  args.next();
  return Step::kGoOn;
}

// A matched multi-value entry and its first value, which may be missing (null).
Step take_multi(const Parse& parse, ArgCursor& args, int index, char* value, Response& response) {
  if (value != nullptr && value[0] == '@') {
    *parse.pending = index;
    response.name = value + 1;
    return Step::kGoOn;
  }
  if (value == nullptr) {
    *parse.pending = args.leaves_entry_open() ? index : -1;
    return Step::kGoOn;
  }
  args.next();
  return collect_into(parse, args, index, value);
}

// Reads the response file the argument at the cursor named, and passes the argument.
Step follow_response(const Parse& parse, ArgCursor& args, const Response& response) {
  args.next();
  if (read_response(response.name, parse.values, parse.argTemplate, parse.allowRest, parse.pending,
                    parse.depth + 1) == 0) {
    return Step::kFailed;
  }
  // The file was the entry's value; words after it are not. Without this, in
  // "-X @file in.tga out.tga" both names would go on replacing X.
  if (response.single_entry >= 0 && *parse.pending == response.single_entry) *parse.pending = -1;
  return Step::kGoOn;
}

Step parse_one(const Parse& parse, ArgCursor& args) {
  uint32_t flags = 0;
  int index = -1;
  char* value = nullptr;
  if (MatchArgument(&args.count, &args.position, parse.argTemplate, &flags, &index, &value) == 0) {
    return Step::kFailed;
  }
  Response response;
  Step step = Step::kGoOn;
  if (index < 0) {
    step = take_bare_word(parse, args, response);
  } else if ((flags & ARG_MULTI) == 0) {
    step = take_single(parse, args, index, value, response);
  } else {
    step = take_multi(parse, args, index, value, response);
  }
  if (step != Step::kGoOn || response.name == nullptr) return step;
  return follow_response(parse, args, response);
}

// The loop of argparse, and of each response-file line with the depth of its file.
int parse_loop(ArgValue* values, int* countIo, char*** positionIo, const ArgTemplate* argTemplate,
               int allowRest, int* pending, int depth) {
  const Parse parse{values, argTemplate, count_entries(argTemplate), allowRest, pending, depth};
  ArgCursor args{*positionIo, *countIo};
  while (!args.at_end()) {
    const Step step = parse_one(parse, args);
    if (step == Step::kFailed) return 0;
    if (step == Step::kStop) break;
    if (allowRest != 0 && AllFlaggedSet(values, argTemplate, ARG_STOP) != 0) break;
  }
  if (args.count < 0) return fail(TK_ERR_FAIL, kCountBelowZero);
  if (AllFlaggedSet(values, argTemplate, ARG_REQUIRED) == 0) {
    return fail(TK_ERR_FAIL, kRequiredMissing);
  }
  *countIo = args.count;
  *positionIo = args.position;
  return 1;
}

// ---- Response files ----

// Parses the words of one response-file line. False with the error state set when the line is
// refused or its parse fails.
bool parse_response_line(const char* text, const char* name, int line, const Parse& parse) {
  using tarsio::detail::kMaxLineWords;
  std::unique_ptr<char, FreeDeleter> copy(DupString(text));
  if (!copy) return fail(TK_ERR_NOMEM, kResponseNoMemory, name, line);
  char* words[kMaxLineWords + 1];
  int found = SplitWords(copy.get(), kMaxLineWords, words);
  if (found == 0) return true;
  // Dropping the words past the limit would quietly lose arguments; refusing the line tells.
  if (found > kMaxLineWords) {
    fail(TK_ERR_READ, kResponseTooManyWords, kMaxLineWords);
    SetErrorMessage(1, "\n");
    return false;
  }
  if (!keep_for_process(copy.get())) return fail(TK_ERR_NOMEM, kResponseNoMemory, name, line);
  copy.release();
  // Words a partial parse leaves over are dropped with the rest of the line.
  int word_count = found;
  char** position = words;
  if (parse_loop(parse.values, &word_count, &position, parse.argTemplate, parse.allowRest,
                 parse.pending, parse.depth) == 0) {
    SetErrorMessage(1, "\n");
    return false;
  }
  return true;
}

int read_response(const char* name, ArgValue* values, const ArgTemplate* argTemplate, int allowRest,
                  int* pending, int depth) {
  using tarsio::detail::kMaxResponseDepth;
  using tarsio::detail::kResponseLineBuffer;

  name = tarsio::detail::or_empty(name);
  if (depth > kMaxResponseDepth) {
    return fail(TK_ERR_READ, kResponseTooDeep, kMaxResponseDepth, name);
  }
  FilePtr file(tarsio::platform::fopen(name, "r"));
  if (file == nullptr) return fail(TK_ERR_OPEN, kResponseCantOpen, name);

  const Parse parse{values, argTemplate, count_entries(argTemplate), allowRest, pending, depth};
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
    if (!parse_response_line(expanded, name, line, parse)) {
      failed = true;
      break;
    }
  }
  if (!failed && std::ferror(file.get()) != 0) failed = true;
  file.reset();

  if (failed) return fail(TK_ERR_READ, kResponseReadFailed, name, line);
  return 1;
}

// ---- Matching one argument ----

// How the argument being matched begins, worked out once for all entries.
struct ArgumentStart {
  char* text;
  char c0;
  char c1;
  // A '/' letter switch never holds a second '/' where '/' separates paths.
  bool slash_switch_allowed;
};

ArgumentStart start_of(char* argument) {
  const char c0 = argument[0];
  const char c1 = c0 != '\0' ? argument[1] : '\0';
  const bool slash_switch_allowed =
      c0 == '/' && !(g_slash_rule == SlashRule::kPathWhenSlashInside &&
                     std::strchr(argument + 1, '/') != nullptr);
  return {argument, c0, c1, slash_switch_allowed};
}

// The letter of an ARG_LETTER entry: -L and /L for keywords and switches (a keyword's value
// joined, -Lvalue, or the next argument), -L and +L for toggles.
bool match_letter(uint32_t type, bool with_case, char letter, const ArgumentStart& arg,
                  ArgCursor& args, char*& value) {
  if (arg.c1 == '\0' || !same_char(arg.c1, letter, with_case)) return false;
  if ((type == ARG_KEYWORD || type == ARG_SWITCH) && (arg.c0 == '-' || arg.slash_switch_allowed)) {
    if (type == ARG_KEYWORD) {
      value = arg.text + 2;
      if (value[0] == '\0') value = args.next_as_value();
    }
    return true;
  }
  return type == ARG_TOGGLE && (arg.c0 == '-' || arg.c0 == '+');
}

// One name of an entry: NAME (a keyword's value is the next argument), NAME=value, and +NAME for a
// toggle whose name begins with '-'.
bool match_name(uint32_t type, bool with_case, std::string_view name, const ArgumentStart& arg,
                ArgCursor& args, char*& value) {
  char* rest = nullptr;
  if (starts_with_name(arg.text, name, with_case)) {
    rest = arg.text + name.size();
  } else if (name[0] == '-' && type == ARG_TOGGLE && arg.c0 == '+' &&
             starts_with_name(arg.text + 1, name.substr(1), with_case)) {
    rest = arg.text + name.size();
  }
  if (rest == nullptr) return false;
  if (rest[0] == '\0') {
    if (type != ARG_SWITCH && type != ARG_TOGGLE) value = args.next_as_value();
    return true;
  }
  if (rest[0] == '=') {
    value = rest + 1;
    if (value[0] == '\0') value = args.next_as_value();
    return true;
  }
  // Otherwise the argument only begins with the name: names are never abbreviated.
  return false;
}

// Whether the argument matches one of the entry's names; `value` is then its value text, null
// when a needed value is missing.
bool match_entry(const ArgTemplate& entry, const ArgumentStart& arg, ArgCursor& args,
                 char*& value) {
  const uint32_t type = type_of(entry.flags);
  const bool with_case = (entry.flags & ARG_CASE) != 0;
  value = arg.text;
  std::string_view names = tarsio::detail::or_empty(entry.names);
  while (!names.empty()) {
    const size_t split = names.find('=');
    const std::string_view name = names.substr(0, split);
    names = split == std::string_view::npos ? std::string_view() : names.substr(split + 1);
    if (name.empty()) continue;
    const bool matched = (entry.flags & ARG_LETTER) != 0
                             ? match_letter(type, with_case, name[0], arg, args, value)
                             : match_name(type, with_case, name, arg, args, value);
    if (matched) return true;
  }
  return false;
}

// ---- Collecting the values of a multi-value entry ----

// The bare words at the cursor that belong to a multi-value entry: those up to the first argument
// that is a keyword of its own or names a response file. -1 when matching one of them fails.
int count_bare_words(ArgCursor args, const ArgTemplate* argTemplate) {
  int words = 0;
  for (; !args.at_end(); args.next(), ++words) {
    ArgCursor look = args;
    uint32_t flags = 0;
    int index = -1;
    char* value = nullptr;
    if (MatchArgument(&look.count, &look.position, argTemplate, &flags, &index, &value) == 0) {
      return -1;
    }
    if (index >= 0 || args.peek()[0] == '@') break;
  }
  return words;
}

void* collect_into_array(char* first, ArgCursor& args, int following, void* oldValue) {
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
    texts[held + 1 + static_cast<size_t>(i)] = args.peek();
    args.next();
  }
  return texts;
}

void* collect_into_list(char* first, ArgCursor& args, int following, void* oldValue) {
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
    node = NewNamedNode(sizeof(Node), args.peek());
    if (node == nullptr) return give_up(kNoMemMultiLaterNode);
    AddTail(&list->list, node);
    args.next();
  }
  return list;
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
  ArgCursor args{*position, *count};
  const ArgumentStart arg = start_of(args.peek());
  *flags = 0;
  *index = -1;
  *value = arg.text;
  const int entries = count_entries(argTemplate);
  for (int i = 0; i < entries; ++i) {
    const ArgTemplate& entry = argTemplate[i];
    char* found_value = nullptr;
    if (!match_entry(entry, arg, args, found_value)) continue;
    *count = args.count;
    *position = args.position;
    *flags = entry.flags;
    *index = i;
    *value = found_value;
    if ((entry.flags & ARG_MULTI) == 0 && found_value == nullptr) {
      return fail(TK_ERR_FAIL, kMissingArgument);
    }
    return 1;
  }
  return 1;
}

void* CollectMultiArgs(char* first, int* count, char*** position, const ArgTemplate* argTemplate,
                       void* oldValue, int asList) {
  ArgCursor args{*position, *count};
  const int following = count_bare_words(args, argTemplate);
  if (following < 0) return nullptr;
  void* collected = asList == 0 ? collect_into_array(first, args, following, oldValue)
                                : collect_into_list(first, args, following, oldValue);
  // A list that fails part way keeps the words it took, and the cursor stays behind them.
  *count = args.count;
  *position = args.position;
  return collected;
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
    // The classic locale's white space, so that a program's locale cannot change the split.
    if ((!in_quotes && (tarsio::detail::is_space(c) || c == ';')) ||
        (in_quotes && !escaped && c == '"')) {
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
