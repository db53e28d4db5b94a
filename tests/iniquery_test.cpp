/*
 * Checks lookups in a parsed ini file, from finding a section to turning an entry's text into
 * numbers, truth values and strings. Most tests use a settings file that the fixture writes and
 * parses afresh for each test, while those needing special values write a small file of their own.
 * A lookup first binds a cursor to a section; key searches, getters and entry walks then work
 * through that cursor and move it, so the order of calls decides what the "next" functions return.
 * Case sensitivity and the allocation limit are process-wide settings, which the fixture puts back
 * after each test.
 */
#include "tarsio/iniquery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarsio/error.h"
#include "tarsio/numparse.h"
#include "tarsio/platform.h"
#include "tarsio/readini.h"
#include "test_support.hpp"

namespace {

using tarsio::test::CapturedStdout;
using tarsio::test::TempDir;
using tarsio::test::write_file;

// The tests rely on the exact blanks, the order and the number of these lines. "Width = 640" has a
// blank before its "=" and "Height=480" has none, which decides whether a key ending in "="
// matches. In [Subst] another entry stands between the two equal keys, so that stepping to the
// second has something to pass over.
constexpr const char kSettings[] =
    "[Main]\n"
    "Width = 640\n"
    "Height=480\n"
    "SizeX = 3\n"
    "Depth\n"
    "Name  =  two words\n"
    "Empty =\n"
    "Hex = 0x20\n"
    "Big = 0x12345\n"
    "Fixed = !1.5\n"
    "Dollar = $ff\n"
    "Large = 70000\n"
    "Negative = -1\n"
    "[Subst]\n"
    "Subst=|a|b|\n"
    "other=1\n"
    "Subst=|c|d|\n"
    "[Empty]\n";

class IniQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test may have left matching case-insensitive if it changed the setting, so both ends of
    // the fixture set it.
    IniSetCaseSensitive(1);
    write_file(dir_.file("q.ini"), kSettings);
    ini_ = ReadIniFile(nullptr, dir_.file("q.ini").c_str());
    ASSERT_NE(ini_, nullptr);
  }
  void TearDown() override {
    FreeIniFile(ini_);
    IniSetCaseSensitive(1);
    // Lifts the limit even when a test returned early from a failed ASSERT; otherwise later tests
    // would run short of memory.
    tarsio::platform::set_allocation_limit(0);
  }
  // Returns the fixture's one cursor, cleared and bound to the named section. Each call reuses the
  // same object, so a reference from an earlier call then refers to the new section too. A missing
  // section is recorded as a failure but does not stop the test.
  IniCursor& section(const char* name) {
    cursor_ = IniCursor{};
    EXPECT_EQ(FindSection(&cursor_, ini_, name), &cursor_) << name;
    return cursor_;
  }

  TempDir dir_;
  IniFile* ini_ = nullptr;
  IniCursor cursor_{};
};

TEST_F(IniQueryTest, FindSectionWithOrWithoutBrackets) {
  struct Case {
    const char* name;
    bool case_sensitive;
    const char* found;  // stored name of the section found, null for none
  };
  // Brackets are optional, but only as a pair: "[Main" without its closing bracket finds nothing,
  // and neither does an empty name.
  const Case kCases[] = {
      {"Main", true, "[Main]"},  {"[Main]", true, "[Main]"},    {"main", true, nullptr},
      {"main", false, "[Main]"}, {"[SUBST]", false, "[Subst]"}, {"Missing", true, nullptr},
      {"[Main", true, nullptr},  {"", true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + (c.case_sensitive ? " exact" : " any case"));
    IniSetCaseSensitive(c.case_sensitive);
    IniCursor cursor{};
    IniCursor* result = FindSection(&cursor, ini_, c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(cursor.section, nullptr);
    } else {
      ASSERT_EQ(result, &cursor);
      EXPECT_STREQ(cursor.section->node.name, c.found);
      // A fresh cursor stands on the section's own node, ahead of the entries, so the first
      // NextEntry gives the first entry.
      EXPECT_EQ(cursor.position, &cursor.section->node);
    }
  }
  IniCursor cursor{};
  EXPECT_EQ(FindSection(&cursor, nullptr, "Main"), nullptr);
  EXPECT_EQ(FindSection(nullptr, ini_, "Main"), nullptr);
  EXPECT_EQ(FindSection(&cursor, ini_, nullptr), nullptr);
}

TEST_F(IniQueryTest, BracketedNameThatCannotBeAllocatedIsReported) {
  IniCursor cursor{};
  // The count runs on across the process, so only the difference is compared.
  int32_t errors = gErrorCount;
  CapturedStdout captured;
  // Sections are stored with their brackets, so a bare "Main" has to be built into "[Main]", 7
  // bytes with the terminator, which is more than the 4 allowed.
  tarsio::platform::set_allocation_limit(4);
  IniCursor* bare = FindSection(&cursor, ini_, "Main");
  IniCursor* bracketed = FindSection(&cursor, ini_, "[Main]");  // needs no allocation
  tarsio::platform::set_allocation_limit(0);
  EXPECT_EQ(captured.finish(), "ERROR: OOM FindSection\n");
  EXPECT_EQ(bare, nullptr);
  EXPECT_EQ(bracketed, &cursor);
  EXPECT_EQ(gErrorCount - errors, 1);
}

TEST_F(IniQueryTest, KeysArePrefixesOfTheEntryText) {
  struct Case {
    const char* key;
    bool case_sensitive;
    const char* value;  // null: not found
  };
  // A key matches the start of an entry, and the value is what follows it. For "Width" the blanks
  // and the "=" are skipped, giving "640"; "Size" matches "SizeX = 3" and gives "X = 3", because
  // no "=" comes straight after the key.
  const Case kCases[] = {
      {"Width", true, "640"},
      {"Width=", true, nullptr},  // the entry holds a blank before
                                  // its "="
      {"Width =", true, " 640"},  // a key ending in "=" returns what follows unchanged
      {"Height=", true, "480"},
      {"Height", true, "480"},
      {"Size", true, "X = 3"},
      {"Dep", true, "th"},
      {"Depth", true, ""},
      {"Name", true, "two words"},
      {"Empty", true, ""},
      {"width", true, nullptr},
      {"width", false, "640"},
      {"NAME", false, "two words"},
      {"Nowhere", true, nullptr},
      {"", true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + (c.case_sensitive ? " exact" : " any case"));
    IniSetCaseSensitive(c.case_sensitive);
    const char* value = FindKey(&section("Main"), c.key);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
    }
  }
}

TEST_F(IniQueryTest, NextKeyStepsThroughRepeatedKeys) {
  IniCursor& cursor = section("Subst");
  const char* first = FindKey(&cursor, "Subst=");
  // Goes on from the entry found before, passing over "other=1".
  const char* second = FindNextKey(&cursor, "Subst=");
  const char* third = FindNextKey(&cursor, "Subst=");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first, "|a|b|");
  EXPECT_STREQ(second, "|c|d|");
  EXPECT_EQ(third, nullptr);
  // A search that found nothing leaves the cursor at the end, until it is rewound.
  EXPECT_EQ(FindNextKey(&cursor, "other"), nullptr);
  // FindKey searches from the start of the section wherever the cursor stands, so it succeeds here
  // without a rewind.
  const char* again = FindKey(&cursor, "Subst=");
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, "|a|b|");
  // An empty key finds nothing and leaves the cursor where it is.
  EXPECT_EQ(FindNextKey(&cursor, ""), nullptr);
  // The cursor is on the first of three entries; counting covers those after it.
  EXPECT_EQ(CountEntries(&cursor), 2);
}

TEST_F(IniQueryTest, CursorWalksAndCountsEntries) {
  IniCursor& cursor = section("Subst");
  // Counting leaves the cursor in place: the NextEntry below still gives the first entry.
  EXPECT_EQ(CountEntries(&cursor), 3);
  std::vector<std::string> walked;
  IniEntry* entry = NextEntry(&cursor);
  ASSERT_NE(entry, nullptr);
  walked.emplace_back(entry->node.name);
  EXPECT_EQ(CountEntries(&cursor), 2);
  while ((entry = NextEntry(&cursor)) != nullptr)
    walked.emplace_back(entry->node.name);
  EXPECT_EQ(walked, (std::vector<std::string>{"Subst=|a|b|", "other=1", "Subst=|c|d|"}));
  EXPECT_EQ(CountEntries(&cursor), 0);
  EXPECT_EQ(NextEntry(&cursor), nullptr);  // stays at the end
  EXPECT_EQ(NextEntry(&cursor), nullptr);
  RewindSection(&cursor);
  EXPECT_EQ(CountEntries(&cursor), 3);

  // This is the same object as `cursor` above, now bound to [Empty].
  IniCursor& empty = section("Empty");
  EXPECT_EQ(CountEntries(&empty), 0);
  EXPECT_EQ(NextEntry(&empty), nullptr);
  EXPECT_EQ(FindKey(&empty, "Subst="), nullptr);

  IniCursor unset{};
  EXPECT_EQ(NextEntry(&unset), nullptr);
  EXPECT_EQ(FindKey(&unset, "Width"), nullptr);
}

TEST_F(IniQueryTest, NumberGettersUseTheNumberNotation) {
  enum class Getter { kWord, kShort, kInt, kLong };
  struct Case {
    Getter getter;
    const char* key;
    int32_t expected;  // as the getter stores it
  };
  // "!1.5" is a fixed-point number with 16 fraction bits: 1.5 * 65536 = 0x18000. The 16-bit
  // getters keep the low half, so 70000 is stored as 4464.
  const Case kCases[] = {
      {Getter::kInt, "Width", 640},
      {Getter::kInt, "Hex", 32},
      {Getter::kInt, "Fixed", 0x18000},
      {Getter::kLong, "Dollar", 255},
      {Getter::kLong, "Big", 0x12345},
      {Getter::kShort, "Big", 0x2345},  // low 16 bits of the 32-bit value
      {Getter::kShort, "Large", 70000 - 65536},
      {Getter::kWord, "Large", 70000 - 65536},
      {Getter::kWord, "Negative", -1},
      {Getter::kWord, "Dollar", 255},
      {Getter::kWord, "Name", 0},  // not a number: what the notation gives
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    IniCursor& cursor = section("Main");
    // No case expects this value, so a getter that reports success without storing anything is
    // noticed.
    int32_t got = -12345;
    int ok = 0;
    int16_t small = -12345;
    switch (c.getter) {
      case Getter::kWord:
        ok = IniGetWord(&cursor, c.key, &small);
        got = small;
        break;
      case Getter::kShort:
        ok = IniGetShort(&cursor, c.key, &small);
        got = small;
        break;
      case Getter::kInt:
        ok = IniGetInt(&cursor, c.key, &got);
        break;
      case Getter::kLong:
        ok = IniGetLong(&cursor, c.key, &got);
        break;
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(IniQueryTest, GettersLeaveTheOutputAloneWhenNothingIsFound) {
  IniCursor& cursor = section("Main");
  int32_t number = 77;
  int16_t small = 77;
  char text[8] = "keep";
  // The key exists, but the entry reads "Width = 640", and "Width=" is not a prefix of that.
  EXPECT_EQ(IniGetInt(&cursor, "Width=", &number), 0);
  EXPECT_EQ(IniGetLong(&cursor, "Nowhere", &number), 0);
  EXPECT_EQ(IniGetShort(&cursor, "Nowhere", &small), 0);
  EXPECT_EQ(IniGetWord(&cursor, "Nowhere", &small), 0);
  EXPECT_EQ(IniGetBool(&cursor, "Nowhere", &number), 0);
  EXPECT_EQ(IniGetString(&cursor, "Nowhere", text, sizeof text), 0);
  // The key is found in this call and the next; a null output or a buffer of size 0 is what makes
  // them return 0.
  EXPECT_EQ(IniGetInt(&cursor, "Width", nullptr), 0);
  EXPECT_EQ(IniGetString(&cursor, "Width", text, 0), 0);
  EXPECT_EQ(number, 77);
  EXPECT_EQ(small, 77);
  EXPECT_STREQ(text, "keep");
}

TEST_F(IniQueryTest, NextGettersStepThroughRepeatedKeys) {
  write_file(dir_.file("n.ini"), "[N]\nn=1\nx=9\nn=0x10\nb=maybe\nb=yes\nn=$3\n");
  IniFile* ini = ReadIniFile(nullptr, dir_.file("n.ini").c_str());
  ASSERT_NE(ini, nullptr);
  IniCursor cursor{};
  ASSERT_NE(FindSection(&cursor, ini, "N"), nullptr);
  std::vector<int32_t> numbers;
  int32_t n = 0;
  // The failing call that ends the loop leaves the cursor at the end, hence the rewinds before
  // each new walk.
  while (IniGetNextInt(&cursor, "n", &n) == 1)
    numbers.push_back(n);
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 16, 3}));

  // A value that is no truth value is passed over all the same.
  RewindSection(&cursor);
  int32_t flag = 5;
  // A 0 here means "maybe" was rejected, not that the keys ran out; the cursor has moved on, so
  // the next call reads "yes".
  EXPECT_EQ(IniGetNextBool(&cursor, "b", &flag), 0);
  EXPECT_EQ(flag, 5);
  EXPECT_EQ(IniGetNextBool(&cursor, "b", &flag), 1);
  EXPECT_EQ(flag, 1);

  std::vector<std::string> texts;
  char text[8];
  RewindSection(&cursor);
  while (IniGetNextString(&cursor, "n", text, sizeof text) == 1)
    texts.emplace_back(text);
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "0x10", "$3"}));
  int16_t word = 0;
  RewindSection(&cursor);
  // Getters of different types share the cursor's position: these three read 1, 0x10 and $3 in
  // turn.
  EXPECT_EQ(IniGetNextWord(&cursor, "n", &word), 1);
  EXPECT_EQ(IniGetNextShort(&cursor, "n", &word), 1);
  EXPECT_EQ(word, 16);
  EXPECT_EQ(IniGetNextLong(&cursor, "n", &n), 1);
  EXPECT_EQ(n, 3);
  FreeIniFile(ini);
}

TEST_F(IniQueryTest, TruthValues) {
  struct Case {
    const char* value;
    std::optional<int32_t> truth;  // nullopt: not a truth value; a zero is false only as "0"
  };
  // Words count in any case but must be the whole value, so "yes please" and "onn" fail. Numbers
  // may have trailing text, as in " 12abc", if they are not zero; "0x1" fails because its decimal
  // part is 0 and the text is not just "0".
  const Case kCases[] = {
      {"2", 1},
      {"-1", 1},
      {"+7", 1},
      {" 12abc", 1},
      {"yes", 1},
      {"ON", 1},
      {"t", 1},
      {"Y", 1},
      {"True", 1},
      {"1", 1},
      {"0", 0},
      {"no", 0},
      {"OFF", 0},
      {"f", 0},
      {"N", 0},
      {"false", 0},
      {"-0", std::nullopt},
      {"000", std::nullopt},
      {"0x1", std::nullopt},
      {"maybe", std::nullopt},
      {"", std::nullopt},
      {"yes please", std::nullopt},
      {"onn", std::nullopt},
  };
  std::string text = "[B]\n";
  // Every case becomes an entry with the same key, in table order, so the nth IniGetNextBool below
  // reads the nth case. A rejected value still uses up its entry, which keeps the two in step.
  for (const Case& c : kCases)
    text += std::string("v=") + c.value + "\n";
  write_file(dir_.file("b.ini"), text);
  IniFile* ini = ReadIniFile(nullptr, dir_.file("b.ini").c_str());
  ASSERT_NE(ini, nullptr);
  IniCursor cursor{};
  ASSERT_NE(FindSection(&cursor, ini, "B"), nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    int32_t out = 42;
    EXPECT_EQ(IniGetNextBool(&cursor, "v", &out), c.truth ? 1 : 0);
    EXPECT_EQ(out, c.truth.value_or(42));
  }
  FreeIniFile(ini);
}

TEST_F(IniQueryTest, StringsAreCutToTheBuffer) {
  write_file(dir_.file("s.ini"), "[S]\nv=abcdef\n");
  IniFile* ini = ReadIniFile(nullptr, dir_.file("s.ini").c_str());
  ASSERT_NE(ini, nullptr);
  IniCursor cursor{};
  ASSERT_NE(FindSection(&cursor, ini, "S"), nullptr);
  struct Case {
    int32_t size;
    const char* expected;
  };
  // The size includes the terminator: 7 just holds "abcdef", 6 loses the last letter and 1 leaves
  // room for the terminator alone.
  const Case kCases[] = {{4, "abc"}, {1, ""}, {6, "abcde"}, {7, "abcdef"}, {20, "abcdef"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    // Four marker bytes beyond the stated size show any write past it.
    std::vector<char> buf(static_cast<size_t>(c.size) + 4, '#');
    // The one entry is found again for each size without a rewind, since this getter searches from
    // the start of the section.
    EXPECT_EQ(IniGetString(&cursor, "v", buf.data(), c.size), 1);
    EXPECT_STREQ(buf.data(), c.expected);
    for (size_t i = static_cast<size_t>(c.size); i < buf.size(); ++i)
      EXPECT_EQ(buf[i], '#') << i;
  }
  FreeIniFile(ini);
}

TEST_F(IniQueryTest, DumpPrintsSectionsAndEntries) {
  write_file(dir_.file("d.ini"), "[A]\na = 1\nb\n[B]\n[C]\nc=3\n");
  IniFile* ini = ReadIniFile(nullptr, dir_.file("d.ini").c_str());
  ASSERT_NE(ini, nullptr);
  CapturedStdout captured;
  DumpIniFile(ini);
  // A null file prints nothing, so the expected text comes from the first call alone.
  DumpIniFile(nullptr);
  EXPECT_EQ(captured.finish(), "'[A]'\n  'a = 1'\n  'b'\n'[B]'\n'[C]'\n  'c=3'\n");
  FreeIniFile(ini);
}

}  // namespace
