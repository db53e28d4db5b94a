// The macro expander, the variable store and the shared result buffer.
#include "tarsio/macro.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/macro_internal.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/strutil.h"

extern "C" {
char gFormatBuffer[MACRO_FORMAT_BUFFER_SIZE];
}

namespace {

using tarsio::detail::fail;

// Messages of the expander (those of the functions are in macrofunc.cpp).
constexpr char kUndefinedVariable[] = "variable (%s) undefined";
constexpr char kUnknownCommand[] = "unknown macro command (%s)";
constexpr char kUnterminatedCall[] = "unterminated macro command (%s)";
constexpr char kNestingTooDeep[] = "macro nesting deeper than %d levels";
constexpr char kTooLongForBuffer[] = "expanded text too long for its buffer (%zu bytes)";
constexpr char kTooManyReferences[] = "macro expansion needs more than %d references";
constexpr char kTooMuchText[] = "macro expansion produces more than %zu bytes";

// Expansions nest through arguments and through "feval". Real settings lines stay far below
// this depth; a value that evaluates itself again would otherwise recurse until the stack runs
// out (and, with two such references in one value, double its work at every level).
constexpr int kMaxNesting = 64;

// The depth limit alone does not bound the work: a value that refers to itself twice (directly
// or through "fset" while it is being expanded) doubles it at every level, and each "fset" of a
// variable to two copies of itself doubles its length, so a line of a few hundred bytes could
// keep the process busy and growing for ever. One expansion (a line, with everything nested in
// it) may therefore expand at most this many references and produce at most this many bytes of
// values; real settings lines stay far below both.
constexpr int kMaxReferences = 10000;
constexpr size_t kMaxProduced = size_t{1} << 20;

using VariableStore = std::map<std::string, std::string, tarsio::detail::NoCaseLess>;

// Made on first use and kept until the process ends.
VariableStore& variables() {
  static VariableStore store;
  return store;
}

// State of the expansion in progress. `aborted` is set when a limit is reached; every level then
// gives up at once instead of keeping its argument text and going on, so the whole expansion
// fails with one message. The counts cover the whole expansion, every level included.
int g_depth = 0;
bool g_aborted = false;
int g_references = 0;
size_t g_produced = 0;

class DepthGuard {
 public:
  DepthGuard() { ++g_depth; }
  ~DepthGuard() { --g_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

bool is_name_char(char c) {
  return tarsio::detail::is_alnum(c) || c == '_';
}

bool expand(std::string& text, const char* sourcePath);

bool lookup_variable(const std::string& name, std::string& value) {
  const VariableStore& store = variables();
  auto it = store.find(name);
  if (it != store.end()) {
    value = it->second;
    return true;
  }
  if (const char* env = tarsio::platform::getenv(name.c_str())) {
    value = env;
    return true;
  }
  return false;
}

// The call whose name has been read; `i` is at its '('. On success `i` is behind the ')'.
bool expand_call(const std::string& text, size_t& i, const std::string& name,
                 const char* sourcePath, std::string& result) {
  const size_t n = text.size();
  ++i;
  tarsio::detail::MacroArgs args;
  size_t arg_start = i;
  size_t depth = 0;
  for (;; ++i) {
    // A text that ends inside the argument list is refused: any place we chose as its end would
    // be a guess, and the settings line is plainly broken.
    if (i >= n) return fail(TK_ERR_FAIL, kUnterminatedCall, name.c_str());
    char c = text[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      args.push_back(text.substr(arg_start, i - arg_start));
      arg_start = i + 1;
    }
  }
  args.push_back(text.substr(arg_start, i - arg_start));
  ++i;

  // Only the exact spelling "fquote" keeps its arguments as written; FQUOTE expands them.
  if (name != "fquote") {
    for (std::string& arg : args) {
      // A failing argument keeps its text and leaves the error state set; the call goes on.
      if (!expand(arg, sourcePath) && g_aborted) return false;
    }
  }
  tarsio::detail::MacroFunction function = tarsio::detail::find_macro_function(name);
  if (function == nullptr) return fail(TK_ERR_FAIL, kUnknownCommand, name.c_str());
  return function(args, sourcePath, result);
}

// Expands `text` in place; on failure it is left as it was.
bool expand(std::string& text, const char* sourcePath) {
  if (g_aborted) return false;
  if (text.find('%') == std::string::npos) return true;
  if (g_depth >= kMaxNesting) {
    g_aborted = true;
    return fail(TK_ERR_FAIL, kNestingTooDeep, kMaxNesting);
  }
  DepthGuard guard;

  const size_t n = text.size();
  std::string out;
  size_t i = 0;
  size_t copied = 0;
  while (i < n) {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    out.append(text, copied, i - copied);
    if (++g_references > kMaxReferences) {
      g_aborted = true;
      return fail(TK_ERR_FAIL, kTooManyReferences, kMaxReferences);
    }
    ++i;
    size_t name_start = i;
    while (i < n && is_name_char(text[i]))
      ++i;
    std::string name = text.substr(name_start, i - name_start);
    while (i < n && tarsio::detail::is_space(text[i]))
      ++i;

    std::string value;
    if (i < n && text[i] == '(') {
      if (!expand_call(text, i, name, sourcePath, value)) return false;
    } else if (!lookup_variable(name, value)) {
      return fail(TK_ERR_FAIL, kUndefinedVariable, name.c_str());
    }
    if (i < n && text[i] == '%') ++i;  // the closing '%' may be left out
    g_produced += value.size();
    if (g_produced > kMaxProduced) {
      g_aborted = true;
      return fail(TK_ERR_FAIL, kTooMuchText, kMaxProduced);
    }
    out += value;
    copied = i;
  }
  out.append(text, copied, std::string::npos);
  text.swap(out);
  return true;
}

// An expansion started through the C interface begins with a fresh abort state and counts.
bool expand_outermost(std::string& text, const char* sourcePath) {
  if (g_depth == 0) {
    g_aborted = false;
    g_references = 0;
    g_produced = 0;
  }
  return expand(text, sourcePath);
}

}  // namespace

namespace tarsio::detail {

bool expand_nested(std::string& text, const char* sourcePath) {
  return expand(text, sourcePath);
}

bool nested_expansion_aborted() {
  return g_aborted;
}

void clear_macro_variables() {
  variables().clear();
}

}  // namespace tarsio::detail

extern "C" {

int ExpandMacros(char* text, size_t size, const char* sourcePath) {
  if (text == nullptr || size == 0) return 0;
  size_t length = strnlen(text, size);
  if (length == size) return 0;
  if (std::memchr(text, '%', length) == nullptr) return 1;
  try {
    std::string work(text, length);
    if (!expand_outermost(work, sourcePath)) return 0;
    if (work.size() >= size) return fail(TK_ERR_FAIL, kTooLongForBuffer, size);
    std::memcpy(text, work.c_str(), work.size() + 1);
    return 1;
  } catch (const std::exception&) {
    return 0;  // memory ran out while building the result; the text is untouched
  }
}

char* ExpandMacroLine(const char* line, const char* sourcePath) {
  if (line == nullptr) return nullptr;
  try {
    std::string work(line);
    if (!expand_outermost(work, sourcePath)) return nullptr;
    return DupString(work.c_str());
  } catch (const std::exception&) {
    return nullptr;
  }
}

void DefineMacroVariable(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  try {
    VariableStore& store = variables();
    auto it = store.find(std::string_view(name));
    if (it != store.end()) {
      it->second = value;
    } else {
      store.emplace(name, value);
    }
  } catch (const std::exception&) {
    // No way to report through a void function; the store must not silently lose a setting.
    SysOutOfMemory("cannot store macro variable (%s)", name);
  }
}

void UndefineMacroVariable(const char* name) {
  if (name == nullptr) return;
  VariableStore& store = variables();
  auto it = store.find(std::string_view(name));
  if (it != store.end()) store.erase(it);
}

int LookupMacroVariable(const char* name, char* out, size_t size) {
  if (name == nullptr || out == nullptr) return 0;
  const VariableStore& store = variables();
  auto it = store.find(std::string_view(name));
  if (it == store.end() || it->second.size() >= size) return 0;
  std::memcpy(out, it->second.c_str(), it->second.size() + 1);
  return 1;
}

char* FormatResult(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(gFormatBuffer, sizeof gFormatBuffer, format, args);
  va_end(args);
  if (written < 0) gFormatBuffer[0] = '\0';
  return gFormatBuffer;
}

}  // extern "C"
