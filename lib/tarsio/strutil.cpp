// Small text helpers.
#include "tarsio/strutil.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/escapes.hpp"
#include "tarsio/platform.h"

namespace {

using tarsio::detail::hex_digit_value;
using tarsio::detail::is_space;
using tarsio::detail::octal_digit_value;
using tarsio::detail::same_no_case;

constexpr const char kNullText[] = "(NULL)";
constexpr const char kHexDigits[] = "0123456789abcdef";

// Texts are compared byte by byte; a plain `char` may be signed, so every comparison and every
// classification goes through the unsigned value.
inline unsigned char byte_at(const char* text, size_t index) {
  return static_cast<unsigned char>(text[index]);
}

// Indexes are ints; a text too long for one cannot report a position, so it reports none.
inline int as_index(size_t index) {
  return index <= INT_MAX ? static_cast<int>(index) : -1;
}

// Counts the produced bytes and writes them when there is an output; used by both escape
// directions so that the counting call and the writing call cannot disagree.
class Sink {
 public:
  explicit Sink(char* out) : out_(out) {}
  void put(unsigned char c) {
    if (out_ != nullptr) out_[count_] = static_cast<char>(c);
    ++count_;
  }
  int finish() {
    if (out_ != nullptr) out_[count_] = '\0';
    return count_ <= INT_MAX ? static_cast<int>(count_) : INT_MAX;
  }

 private:
  char* out_;
  size_t count_ = 0;
};

}  // namespace

extern "C" {

int IndexOfChar(int ch, const char* text) {
  if (text == nullptr) return -1;
  const auto wanted = static_cast<unsigned char>(ch);
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (byte_at(text, i) == wanted) return as_index(i);
  }
  return -1;
}

int LastIndexOfChar(int ch, const char* text) {
  if (text == nullptr) return -1;
  const auto wanted = static_cast<unsigned char>(ch);
  size_t found = SIZE_MAX;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (byte_at(text, i) == wanted) found = i;
  }
  return found == SIZE_MAX ? -1 : as_index(found);
}

int LastIndexOfAny(const char* set, const char* text) {
  if (set == nullptr || text == nullptr) return -1;
  size_t found = SIZE_MAX;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (IndexOfChar(byte_at(text, i), set) >= 0) found = i;
  }
  return found == SIZE_MAX ? -1 : as_index(found);
}

char* FindTextNoCase(const char* text, const char* pattern) {
  if (pattern[0] == '\0') return nullptr;
  for (const char* start = text; *start != '\0'; ++start) {
    size_t i = 0;
    while (pattern[i] != '\0' && start[i] != '\0' && same_no_case(start[i], pattern[i])) {
      ++i;
    }
    if (pattern[i] == '\0') return const_cast<char*>(start);
    if (start[i] == '\0') break;  // the rest of the text is shorter than the pattern
  }
  return nullptr;
}

char* DupString(const char* text) {
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(tarsio::platform::allocate(size));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, size);
  return copy;
}

char* TrimSpace(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && is_space(text[length - 1]))
    --length;
  text[length] = '\0';
  while (is_space(text[0]))
    ++text;
  return text;
}

char* TrimQuotes(char* text) {
  text = TrimSpace(text);
  char quote = text[0];
  if (quote != '"' && quote != '\'') return text;
  ++text;
  if (char* close = std::strchr(text, quote)) *close = '\0';
  return text;
}

int EscapeText(char* out, const char* text) {
  Sink sink(out);
  for (size_t i = 0; text[i] != '\0'; ++i) {
    unsigned char c = byte_at(text, i);
    char named = 0;
    switch (c) {
      case '\r':
        named = 'r';
        break;
      case '\n':
        named = 'n';
        break;
      case '\t':
        named = 't';
        break;
      case '"':
      case '\\':
        named = static_cast<char>(c);
        break;
      default:
        break;
    }
    if (named != 0) {
      sink.put('\\');
      sink.put(static_cast<unsigned char>(named));
    } else if (c < 32 || c >= 128) {
      sink.put('\\');
      sink.put('x');
      sink.put(static_cast<unsigned char>(kHexDigits[c >> 4]));
      sink.put(static_cast<unsigned char>(kHexDigits[c & 15]));
    } else {
      sink.put(c);
    }
  }
  return sink.finish();
}

// Every escape takes at least two input characters for its one output byte and a plain character
// takes one for one, so the write position never passes the read position: `out` may be `text`.
int UnescapeText(char* out, const char* text) {
  Sink sink(out);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    unsigned char c = *p++;
    if (c != '\\') {
      sink.put(c);
      continue;
    }
    unsigned char e = *p;
    if (e == '\0') break;  // a backslash that ends the text produces nothing
    ++p;
    const int control = tarsio::detail::control_escape_value(static_cast<char>(e));
    if (control >= 0) {
      sink.put(static_cast<unsigned char>(control));
      continue;
    }
    switch (e) {
      case 'x': {
        int value = 0;
        int digits = 0;
        for (int d; digits < 2 && (d = hex_digit_value(static_cast<char>(*p))) >= 0; ++digits, ++p)
          value = value * 16 + d;
        sink.put(digits > 0 ? static_cast<unsigned char>(value) : 0xFF);
        break;
      }
      default:
        if (tarsio::detail::is_digit(static_cast<char>(e))) {
          // The escape takes its first character from every decimal digit but its further ones
          // only from 0-7; an 8 or 9 in front leaves no octal number, which reads as 0xFF.
          int value = e <= '7' ? e - '0' : -1;
          for (int more = 0, d; more < 2 && (d = octal_digit_value(static_cast<char>(*p))) >= 0;
               ++more, ++p) {
            if (value >= 0) value = value * 8 + d;
          }
          sink.put(value >= 0 ? static_cast<unsigned char>(value & 0xFF) : 0xFF);
        } else {
          sink.put(e);
        }
        break;
    }
  }
  return sink.finish();
}

char* UnescapeInPlace(char* text) {
  UnescapeText(text, text);
  return text;
}

void CutComment(char* text) {
  bool in_single = false;
  bool in_double = false;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\'') {
      in_single = !in_single;
    } else if (*p == '"') {
      in_double = !in_double;
    } else if (*p == ';' && !in_single && !in_double) {
      *p = '\0';
      return;
    }
  }
}

int ReplaceString(char** slot, const char* newText) {
  if (std::strcmp(*slot, newText) == 0) return 1;
  // Copy before releasing: `newText` may point into the old text.
  char* copy = DupString(newText);
  if (copy == nullptr) return 0;
  std::free(*slot);
  *slot = copy;
  return 1;
}

int16_t MatchWildcard(const char* pattern, const char* name) {
  // Moves behind the next '.' or to the end of the text.
  auto past_dot = [](const char* s) {
    const char* dot = std::strchr(s, '.');
    return dot != nullptr ? dot + 1 : s + std::strlen(s);
  };
  const char* p = pattern;
  const char* n = name;
  // Every step moves the pattern on, so the walk ends with the pattern.
  for (;;) {
    const auto pc = static_cast<unsigned char>(*p);
    const auto nc = static_cast<unsigned char>(*n);
    if (pc == '\0') return static_cast<int16_t>(static_cast<signed char>(nc));
    switch (pc) {
      case '*':
        p = past_dot(p);
        n = past_dot(n);
        break;
      case '.':
        if (nc == '.') {
          ++p;
          ++n;
        } else if (nc == '\0') {
          ++p;
        } else {
          return 2;
        }
        break;
      case '?':
        ++p;
        if (nc != '.' && nc != '\0') ++n;
        break;
      default:
        if (!same_no_case(*p, *n)) return 3;
        ++p;
        ++n;
        break;
    }
  }
}

void* GetBytes(void* destination, const void* cursor, size_t count) {
  if (count != 0) std::memmove(destination, cursor, count);
  return const_cast<unsigned char*>(static_cast<const unsigned char*>(cursor)) + count;
}

void* PutBytes(void* cursor, const void* source, size_t count) {
  if (count != 0) std::memmove(cursor, source, count);
  return static_cast<unsigned char*>(cursor) + count;
}

const char* NullText(const char* text) {
  return text != nullptr ? text : kNullText;
}

unsigned char* PStrCopy(const unsigned char* source, unsigned char* destination) {
  std::memmove(destination, source, static_cast<size_t>(source[0]) + 1);
  return destination;
}

void PStrAppend(const unsigned char* source, unsigned char* destination) {
  size_t have = destination[0];
  size_t add = source[0];
  if (add > 255 - have) add = 255 - have;  // the length byte holds no more than 255
  // memmove: a string may be appended to itself.
  std::memmove(destination + 1 + have, source + 1, add);
  destination[0] = static_cast<unsigned char>(have + add);
}

void PStrAppendChar(int ch, unsigned char* destination) {
  if (destination[0] == 255) return;
  ++destination[0];
  destination[destination[0]] = static_cast<unsigned char>(ch);
}

}  // extern "C"
