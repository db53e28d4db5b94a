#include "tarsio/strutil.h"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tarsio/platform.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// A writable copy of a text with a fence of marker bytes behind the terminator, so a test sees
// any write past the place where a function should stop.
constexpr char kFence = '#';

std::vector<char> fenced(std::string_view text, size_t room = 0, size_t fence = 8) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  buffer.resize(buffer.size() + room + fence, kFence);
  return buffer;
}

bool fence_intact(const std::vector<char>& buffer, size_t from) {
  for (size_t i = from; i < buffer.size(); ++i) {
    if (buffer[i] != kFence) return false;
  }
  return true;
}

using tarsio::test::ScopedAllocationLimit;

// ---- character searches ----

TEST(StrUtilTest, CharacterSearches) {
  struct Case {
    int ch;
    const char* text;
    int first;
    int last;
  };
  const Case kCases[] = {
      {'.', "a.b.c", 1, 3},
      {'.', "abc", -1, -1},
      {'.', nullptr, -1, -1},
      {'.', "", -1, -1},
      {'a', "a", 0, 0},
      {'c', "abc", 2, 2},
      {'\0', "abc", -1, -1},  // the terminator is not part of the text
      {0xE9, "x\xE9y\xE9", 1, 3},
      {static_cast<signed char>('\xE9'), "x\xE9y\xE9", 1, 3},  // a signed char passed as int
      {'A', "a", -1, -1},                                      // byte-wise, case matters
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "ch " << c.ch << " in " << (c.text ? c.text : "(null)"));
    EXPECT_EQ(IndexOfChar(c.ch, c.text), c.first);
    EXPECT_EQ(LastIndexOfChar(c.ch, c.text), c.last);
  }
}

TEST(StrUtilTest, LastIndexOfAny) {
  struct Case {
    const char* set;
    const char* text;
    int expected;
  };
  const Case kCases[] = {
      {":/\\", "c:\\dir/file", 6},
      {":/\\", "c:\\dir\\file", 6},
      {":/\\", "c:file", 1},
      {":/\\", "file", -1},
      {":/\\", "", -1},
      {"", "abc", -1},
      {nullptr, "a:b", -1},
      {":/\\", nullptr, -1},
      {"ab", "abcab", 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << (c.set ? c.set : "(null)") << " in " << (c.text ? c.text : "(null)"));
    EXPECT_EQ(LastIndexOfAny(c.set, c.text), c.expected);
  }
}

TEST(StrUtilTest, FindTextNoCase) {
  struct Case {
    const char* text;
    const char* pattern;
    int offset;  // -1: null expected
  };
  const Case kCases[] = {
      {"Hello World", "WORLD", 6},
      {"Hello World", "", -1},  // an empty pattern finds nothing
      {"Hello World", "hello", 0},
      {"aaB", "AB", 1},  // a false start must not hide the match behind it
      {"abc", "abcd", -1},
      {"abc", "c", 2},
      {"", "a", -1},
      {"", "", -1},
      {"x[y", "[Y", 1},
      {"\xE9t\xE9", "T\xE9", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " in " << c.text);
    char* found = FindTextNoCase(c.text, c.pattern);
    if (c.offset < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_EQ(found, c.text + c.offset);
    }
  }
}

// ---- heap copies ----

TEST(StrUtilTest, DupStringMakesAnIndependentCopy) {
  const char* kTexts[] = {"", "abc", "with\ttab and \xFF byte"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    char* copy = DupString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    std::free(copy);
  }
}

TEST(StrUtilTest, DupStringGivesNullWhenMemoryRunsOut) {
  ScopedAllocationLimit limit(4);
  EXPECT_EQ(DupString("abcd"), nullptr);  // 5 bytes with the terminator
  char* fits = DupString("abc");
  ASSERT_NE(fits, nullptr);
  EXPECT_STREQ(fits, "abc");
  std::free(fits);
}

TEST(StrUtilTest, ReplaceString) {
  char* slot = DupString("same");
  char* before = slot;
  EXPECT_EQ(ReplaceString(&slot, "same"), 1);
  EXPECT_EQ(slot, before);  // equal texts keep the block

  EXPECT_EQ(ReplaceString(&slot, "other"), 1);
  EXPECT_STREQ(slot, "other");

  // The new text may lie inside the old one: it is copied before the old one goes.
  EXPECT_EQ(ReplaceString(&slot, slot + 2), 1);
  EXPECT_STREQ(slot, "her");

  {
    ScopedAllocationLimit limit(4);
    before = slot;
    EXPECT_EQ(ReplaceString(&slot, "too long"), 0);
    EXPECT_EQ(slot, before);
    EXPECT_STREQ(slot, "her");
  }
  std::free(slot);
}

// ---- trimming ----

TEST(StrUtilTest, TrimSpace) {
  struct Case {
    std::string_view text;
    size_t offset;          // where the result points
    std::string_view left;  // the buffer afterwards
  };
  const Case kCases[] = {
      {"  ab\t\n", 2, "  ab"},
      {"   ", 0, ""},  // all white: empty, result at the terminator
      {"", 0, ""},
      {"ab", 0, "ab"},
      {"\v\f a b \r\n", 3, "\v\f a b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::vector<char> buffer = fenced(c.text);
    char* result = TrimSpace(buffer.data());
    EXPECT_EQ(result, buffer.data() + c.offset);
    EXPECT_EQ(std::string_view(buffer.data()), c.left);
    EXPECT_TRUE(fence_intact(buffer, c.text.size() + 1));
  }
}

TEST(StrUtilTest, TrimSpaceHandlesTextsLongerThan16Bits) {
  std::string text = std::string(40000, ' ') + "x" + std::string(70000, '\t');
  std::vector<char> buffer = fenced(text);
  char* result = TrimSpace(buffer.data());
  EXPECT_EQ(result, buffer.data() + 40000);
  EXPECT_STREQ(result, "x");
}

TEST(StrUtilTest, TrimQuotes) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case kCases[] = {
      {" \"abc def\" more ", "abc def"},
      {"'x'", "x"},
      {"abc", "abc"},
      {"  abc  ", "abc"},
      {"\"open", "open"},       // no closing quote: runs to the end
      {"'mixed\"", "mixed\""},  // only the same quote character closes
      {"\"a'b\"", "a'b"},
      {" \"\" ", ""},
      {"ab\"c\"", "ab\"c\""},  // quotes count only at the start
      {"  ", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<char> buffer = fenced(c.text);
    EXPECT_STREQ(TrimQuotes(buffer.data()), c.expected);
  }
}

// ---- escapes ----

TEST(StrUtilTest, EscapeText) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  const Case kCases[] = {
      {"\tA\n", "\\tA\\n"},
      {"\x01", "\\x01"},
      {"\xE9", "\\xe9"},
      {"\r", "\\r"},
      {"\"\\", "\\\"\\\\"},
      {"'", "'"},
      {" ~\x7F", " ~\x7F"},  // 127 is written as itself
      {"\x1F\x80\xFF", "\\x1f\\x80\\xff"},
      {"\x0B\x0C\x08", "\\x0b\\x0c\\x08"},  // only CR, LF and tab have letter escapes
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::string text(c.text);
    EXPECT_EQ(EscapeText(nullptr, text.c_str()), static_cast<int>(c.escaped.size()));
    std::vector<char> out(c.escaped.size() + 1 + 8, kFence);
    EXPECT_EQ(EscapeText(out.data(), text.c_str()), static_cast<int>(c.escaped.size()));
    EXPECT_EQ(std::string_view(out.data()), c.escaped);
    EXPECT_TRUE(fence_intact(out, c.escaped.size() + 1));
  }
}

TEST(StrUtilTest, UnescapeText) {
  struct Case {
    std::string_view text;
    std::string_view bytes;
  };
  const Case kCases[] = {
      {"\\101\\x42\\n", "AB\n"},
      {"\\1234", "S4"},  // three octal characters at most
      {"\\x414", "A4"},  // two hex digits at most
      {"\\q", "q"},
      {"\\a", "a"},
      {"\\\\", "\\"},
      {"\\\"'", "\"'"},
      {"ab\\", "ab"},  // a final backslash produces nothing
      {"ab\\7", "ab\x07"},
      {"\\b\\f\\n\\r\\t\\v", "\b\f\n\r\t\v"},
      {"\\12a", "\na"},
      {"\\0012",
       "\x01"
       "2"},
      {"\\0", "\0"sv},
      {"\\400", "\0"sv},  // low 8 bits of 0400
      {"\\777", "\xFF"},
      {"\\8", "\xFF"},  // 8 or 9 in front: no octal number
      {"\\812", "\xFF"},
      {"\\8123",
       "\xFF"
       "3"},
      {"\\98x",
       "\xFF"
       "8x"},  // the further characters must be 0-7
      {"\\x", "\xFF"},
      {"\\xg",
       "\xFF"
       "g"},
      {"\\xFf", "\xFF"},
      {"\\x1", "\x01"},
      {"\\x4\\x41",
       "\x04"
       "A"},
      {"\\7\\", "\x07"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::string text(c.text);
    const int size = static_cast<int>(c.bytes.size());
    EXPECT_EQ(UnescapeText(nullptr, text.c_str()), size);

    std::vector<char> out(c.bytes.size() + 1 + 8, kFence);
    EXPECT_EQ(UnescapeText(out.data(), text.c_str()), size);
    EXPECT_EQ(std::string_view(out.data(), c.bytes.size()), c.bytes);
    EXPECT_EQ(out[c.bytes.size()], '\0');
    EXPECT_TRUE(fence_intact(out, c.bytes.size() + 1));

    std::vector<char> same = fenced(c.text);
    EXPECT_EQ(UnescapeText(same.data(), same.data()), size);
    EXPECT_EQ(std::string_view(same.data(), c.bytes.size()), c.bytes);
    EXPECT_EQ(same[c.bytes.size()], '\0');

    std::vector<char> in_place = fenced(c.text);
    EXPECT_EQ(UnescapeInPlace(in_place.data()), in_place.data());
    EXPECT_EQ(std::string_view(in_place.data(), c.bytes.size()), c.bytes);
    EXPECT_EQ(in_place[c.bytes.size()], '\0');
  }
}

TEST(StrUtilTest, UnescapeUndoesEscapeForEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    all += static_cast<char>(b);
  std::vector<char> escaped(static_cast<size_t>(EscapeText(nullptr, all.c_str())) + 1);
  EscapeText(escaped.data(), all.c_str());
  EXPECT_EQ(UnescapeText(escaped.data(), escaped.data()), static_cast<int>(all.size()));
  EXPECT_EQ(std::string(escaped.data()), all);
}

// ---- comments ----

TEST(StrUtilTest, CutComment) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case kCases[] = {
      {"a=1 ; note", "a=1 "},
      {"x=\"a;b\" ; c", "x=\"a;b\" "},
      {"it's;x", "it's;x"},  // the apostrophe opens a quote that never closes
      {"'a;b';c", "'a;b'"},
      {"\"it's\";x", "\"it's\";x"},  // the states are independent: ' inside "" still flips
      {";all", ""},
      {"none", "none"},
      {"", ""},
      {"a;b;c", "a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<char> buffer = fenced(c.text);
    CutComment(buffer.data());
    EXPECT_STREQ(buffer.data(), c.expected);
  }
}

// ---- wildcards ----

TEST(StrUtilTest, MatchWildcard) {
  struct Case {
    const char* pattern;
    const char* name;
    int16_t expected;  // 0 for a match, else the code of the step that refused
  };
  const Case kCases[] = {
      {"*.*", "a.txt", 0},
      {"*.*", "abc", 0},
      {"*.*", "", 0},
      {"*.TXT", "a.txt", 0},
      {"*.txt", "a.txta", 'a'},  // pattern ended, name has not: its character
      {"*.txt", "a.tx", 3},
      {"*", "abc", 0},
      {"*", "a.txt", 't'},
      {"a?", "a", 0},
      {"a.", "a", 0},  // a pattern dot matches a name without extension
      {"ab?", "ab", 0},
      {"ab?", "abc", 0},
      {"ab?", "abcd", 'd'},
      {"a?.c", "a.c", 0},  // ? may match nothing at the end of a part
      {"a.b", "a", 3},
      {"a.b", "ab", 2},        // a pattern dot against another character
      {"A*B.c", "axyz.C", 0},  // pattern characters between * and . are ignored
      {"x*", "a", 3},
      {"", "", 0},
      {"", "a", 'a'},
      {"a", "a\xE9", -23},  // the name's character as a signed 8-bit value
      {"\xE9", "\xE9", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " vs " << c.name);
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.expected);
  }
}

// ---- byte cursors and null text ----

TEST(StrUtilTest, ByteCursorsAdvanceAndAllowOverlap) {
  struct Case {
    bool put;     // PutBytes(base + at, base + from, count), else GetBytes(base + at, base + from)
    size_t at;    // destination offset
    size_t from;  // source offset
    size_t count;
    const char* after;
    size_t cursor;  // offset of the returned cursor
  };
  const Case kCases[] = {
      {true, 1, 0, 4, "aabcdfgh", 5},  // PutBytes: cursor is the destination
      {true, 0, 2, 3, "cdedefgh", 3},
      {false, 1, 0, 4, "aabcdfgh", 4},  // GetBytes: cursor is the source
      {false, 0, 2, 3, "cdedefgh", 5},
      {false, 6, 0, 2, "abcdefab", 2},
      {true, 3, 0, 0, "abcdefgh", 3},
      {false, 3, 5, 0, "abcdefgh", 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.put ? "put" : "get") << " at " << c.at << " from "
                                    << c.from << " count " << c.count);
    char base[] = "abcdefgh";
    void* cursor = c.put ? PutBytes(base + c.at, base + c.from, c.count)
                         : GetBytes(base + c.at, base + c.from, c.count);
    EXPECT_STREQ(base, c.after);
    EXPECT_EQ(cursor, base + c.cursor);
  }
}

TEST(StrUtilTest, NullText) {
  const char* text = "abc";
  EXPECT_EQ(NullText(text), text);
  EXPECT_STREQ(NullText(nullptr), "(NULL)");
}

// ---- length-prefixed strings ----

// A 256-byte length-prefixed string with a fence of 8 bytes behind it.
struct PStr {
  unsigned char bytes[256 + 8];
  explicit PStr(std::string_view text) {
    std::memset(bytes, kFence, sizeof bytes);
    bytes[0] = static_cast<unsigned char>(text.size());
    std::memcpy(bytes + 1, text.data(), text.size());
  }
  std::string text() const {
    return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
  }
  bool fence_intact() const {
    for (size_t i = 256; i < sizeof bytes; ++i) {
      if (bytes[i] != kFence) return false;
    }
    return true;
  }
};

TEST(StrUtilTest, PStrCopy) {
  const std::string kTexts[] = {"", "abc", std::string(255, 'z')};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    PStr source(text);
    PStr destination("old text that is longer");
    EXPECT_EQ(PStrCopy(source.bytes, destination.bytes), destination.bytes);
    EXPECT_EQ(destination.text(), text);
    EXPECT_TRUE(destination.fence_intact());
  }
}

TEST(StrUtilTest, PStrAppendClampsAt255) {
  struct Case {
    std::string destination;
    std::string source;
    std::string expected;
  };
  const Case kCases[] = {
      {"ab", "cd", "abcd"},
      {"", "cd", "cd"},
      {"ab", "", "ab"},
      {std::string(200, 'a'), std::string(55, 'b'), std::string(200, 'a') + std::string(55, 'b')},
      {std::string(200, 'a'), std::string(100, 'b'), std::string(200, 'a') + std::string(55, 'b')},
      {std::string(255, 'a'), "b", std::string(255, 'a')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.destination.size() << " + " << c.source.size());
    PStr source(c.source);
    PStr destination(c.destination);
    PStrAppend(source.bytes, destination.bytes);
    EXPECT_EQ(destination.text(), c.expected);
    EXPECT_TRUE(destination.fence_intact());
  }
}

TEST(StrUtilTest, PStrAppendToItself) {
  const std::string kTexts[] = {"ab", std::string(200, 'q')};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    PStr s(text);
    PStrAppend(s.bytes, s.bytes);
    EXPECT_EQ(s.text(), (text + text).substr(0, 255));
    EXPECT_TRUE(s.fence_intact());
  }
}

TEST(StrUtilTest, PStrAppendChar) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case kCases[] = {
      {"ab", "abx"},
      {"", "x"},
      {std::string(254, 'a'), std::string(254, 'a') + "x"},
      {std::string(255, 'a'), std::string(255, 'a')},  // full: the character is dropped
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.before.size());
    PStr s(c.before);
    PStrAppendChar('x', s.bytes);
    EXPECT_EQ(s.text(), c.after);
    EXPECT_TRUE(s.fence_intact());
  }
}

}  // namespace
