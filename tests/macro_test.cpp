/*
 * Runs macro texts, made of %name% references and %command(args)% calls, through the expander and
 * compares output, success flag and global error state with what is expected. One table feeds both
 * the line expander and the in-place ExpandMacros, so the two must agree on results and messages.
 * Variables and error state outlive a single call, so the table loops clear the error before a
 * case, and the fixture or the test removes the names it defined. Further tests cover buffer
 * sizes, the variable store, name ordering, and the limits on nesting, references, produced text
 * and memory.
 */
#include "tarsio/macro.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "macro_test_support.hpp"
#include "tarsio/detail/macro_internal.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "test_support.hpp"

namespace {

using tarsio::test::ScopedEnv;

// Names the tests define; each test starts and ends without them.
class MacroTest : public tarsio::test::MacroVariablesTest {
 protected:
  // The first list names variables to remove, the second gives starting values. The value of y is
  // itself a reference, which makes a second expansion visible: %y% must give the text %x%, not
  // abc. A test that defines a name outside the first list has to remove it itself, as the work
  // limit test does with its level variables.
  MacroTest()
      : MacroVariablesTest(
            {"x", "y", "a_1", "long", "loop", "loop2", "path", "", "TARSIO_MACRO_BOTH", "mUlTi"},
            {{"x", "abc"}, {"y", "%x%"}, {"a_1", "v"}}) {}
};

using tarsio::test::Expansion;

Expansion ExpandLine(const std::string& line) {
  return tarsio::test::expand_line(line);
}

// `output` null: the expansion fails. `error` empty: the error state stays clear.
struct ExpandCase {
  const char* input;
  const char* output;
  const char* error;
};

// Rows that look alike differ in one rule. Written in small letters, fquote keeps its argument
// unexpanded, so %fquote(%x%,b)% gives %x%b; FQUOTE and Fquote reach the same command, but their
// argument is expanded first and gives abc. A closing percent sign is optional after a name or a
// call, yet the closing parenthesis of an argument list is required.
const ExpandCase kExpandCases[] = {
    {"plain text (a, b), c", "plain text (a, b), c", ""},
    {"", "", ""},
    {"%x%", "abc", ""},
    {"%X%", "abc", ""},
    {"end %x", "end abc", ""},
    {"pre%x%post", "preabcpost", ""},
    {"%x%world", "abcworld", ""},
    {"%x world", "abcworld", ""},  // white space after a name is consumed
    {"%x%\n", "abc\n", ""},
    {"%x-1", "abc-1", ""},
    {"%a_1%", "v", ""},
    {"%y%", "%x%", ""},  // values are not expanded again
    {"%fadd (1,2)%", "3", ""},
    {"%fadd\t(1,2)%", "3", ""},
    {"%fadd(1,2)%%fadd(3,4)%", "37", ""},
    {"%fadd(1,2) end", "3 end", ""},
    {"%fquote(%)%", "%", ""},
    {"%fcat(%x%,b)%", "abcb", ""},
    {"%fquote(%x%,b)%", "%x%b", ""},
    {"%FQUOTE(%x%)%", "abc", ""},
    {"%Fquote(%x%)%", "abc", ""},
    {"%fcat((a,b),c)%", "(a,b)c", ""},
    {"%fcat(a, b)%", "a b", ""},
    {"%fcat(a,)%", "a", ""},
    {"%fstrlen(a,)%", "1", ""},
    {"%fcat(%fcat(%x%,1)%,2)%", "abc12", ""},
    // Failures: the whole expansion fails.
    {"%nosuch%", nullptr, "variable (nosuch) undefined"},
    {"%", nullptr, "variable () undefined"},
    {"%%", nullptr, "variable () undefined"},
    {"a %x% b %nosuch% c", nullptr, "variable (nosuch) undefined"},
    {"%nosuch(1)%", nullptr, "unknown macro command (nosuch)"},
    {"%(1)%", nullptr, "unknown macro command ()"},
    {"%fsearch(abc)%", nullptr, "wrong number of args for fsearch"},
    // A text that ends inside an argument list fails instead of guessing the end.
    {"%fadd(1,2", nullptr, "unterminated macro command (fadd)"},
    {"%fcat(a,(b)", nullptr, "unterminated macro command (fcat)"},
    {"%fcat(a,%fadd(1,2)%", nullptr, "unterminated macro command (fcat)"},
    {"%fcat(", nullptr, "unterminated macro command (fcat)"},
    // A failure inside an argument: the call succeeds with the argument as written, and the
    // error state stays set.
    {"%fcat(%nosuch%,b)%", "%nosuch%b", "variable (nosuch) undefined"},
    {"%fcat(%nosuch(1)%,b)%", "%nosuch(1)%b", "unknown macro command (nosuch)"},
    {"%fcat(%p%,%q%)%", "%p%%q%", "variable (p) undefinedvariable (q) undefined"},
    {"%fcat(%fcat(%nosuch%)%,!)%", "%nosuch%!", "variable (nosuch) undefined"},
};

TEST_F(MacroTest, ExpandMacroLineTable) {
  for (const ExpandCase& c : kExpandCases) {
    SCOPED_TRACE(c.input);
    // Messages are appended, not replaced: the row with %p% and %q% expects both texts run
    // together. Without clearing here, a row would also see the messages of the rows before it.
    ClearError();
    Expansion got = ExpandLine(c.input);
    // Success and error state are checked separately because they can disagree: %fcat(%nosuch%,b)%
    // succeeds with output while the error code is TK_ERR_FAIL.
    EXPECT_EQ(got.ok, c.output != nullptr);
    if (c.output != nullptr) {
      EXPECT_EQ(got.text, c.output);
    }
    EXPECT_EQ(gErrorCode, c.error[0] != '\0' ? TK_ERR_FAIL : TK_ERR_NONE);
    EXPECT_STREQ(gErrorText, c.error);
  }
}

TEST_F(MacroTest, ExpandMacrosInPlaceTable) {
  for (const ExpandCase& c : kExpandCases) {
    SCOPED_TRACE(c.input);
    ClearError();
    // Larger than any input or output in the table, so the size never decides a result here; tight
    // sizes have their own test below.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s", c.input);
    int ok = ExpandMacros(buffer, sizeof buffer, nullptr);
    EXPECT_EQ(ok, c.output != nullptr ? 1 : 0);
    // A failed expansion leaves the text exactly as it was.
    EXPECT_STREQ(buffer, c.output != nullptr ? c.output : c.input);
    EXPECT_EQ(gErrorCode, c.error[0] != '\0' ? TK_ERR_FAIL : TK_ERR_NONE);
    EXPECT_STREQ(gErrorText, c.error);
  }
}

TEST_F(MacroTest, ExpandMacrosHonoursTheBufferSize) {
  // Ten characters, so the expanded value needs 11 bytes with its terminator.
  DefineMacroVariable("long", "0123456789");
  struct Case {
    const char* input;
    size_t size;
    const char* output;  // null: refused, buffer unchanged
    const char* error;
  };
  // The refused inputs fit their buffers and only the results do not. %long% takes 7 bytes with
  // its terminator but expands to 11; %x%%x takes 6 and expands to 7.
  const Case kCases[] = {
      {"%x%", 4, "abc", ""},  // "abc" and its terminator fill the buffer exactly
      {"%x%%x%", 7, "abcabc", ""},
      {"%long%", 7, nullptr, "expanded text too long for its buffer (7 bytes)"},
      {"%x%%x", 6, nullptr, "expanded text too long for its buffer (6 bytes)"},
      {"%nosuch%", 64, nullptr, "variable (nosuch) undefined"},
      {"no macros", 10, "no macros", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    ClearError();
    // The buffer is exactly `size` bytes, so a write past it is caught by the sanitizer build.
    std::vector<char> buffer(c.size);
    // Strictly less, because the copy below also writes the terminator; an input as long as the
    // buffer would overrun it.
    ASSERT_LT(std::strlen(c.input), c.size);
    std::memcpy(buffer.data(), c.input, std::strlen(c.input) + 1);
    EXPECT_EQ(ExpandMacros(buffer.data(), buffer.size(), nullptr), c.output != nullptr ? 1 : 0);
    EXPECT_STREQ(buffer.data(), c.output != nullptr ? c.output : c.input);
    EXPECT_STREQ(gErrorText, c.error);
  }
}

// A null buffer, a size of zero and a text with no terminator within the given size all return 0
// without setting an error, unlike a result that is too long, which leaves a message.
TEST_F(MacroTest, ExpandMacrosRefusesUnusableBuffers) {
  char unterminated[3] = {'%', 'x', '%'};
  char text[] = "%x%";
  EXPECT_EQ(ExpandMacros(nullptr, 10, nullptr), 0);
  EXPECT_EQ(ExpandMacros(text, 0, nullptr), 0);
  EXPECT_EQ(ExpandMacros(unterminated, sizeof unterminated, nullptr), 0);
  // Built with an explicit length because the array has no terminator; a C string comparison would
  // read past its end.
  EXPECT_EQ(std::string(unterminated, 3), "%x%");
  EXPECT_STREQ(text, "%x%");
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
}

TEST_F(MacroTest, VariablesComeFromStoreThenEnvironment) {
  ScopedEnv only_env("TARSIO_MACRO_ENV_ONLY", "from env");
  ScopedEnv both_env("TARSIO_MACRO_BOTH", "from env");
  DefineMacroVariable("TARSIO_MACRO_BOTH", "from store");
  EXPECT_EQ(ExpandLine("%TARSIO_MACRO_ENV_ONLY%").text, "from env");
  EXPECT_EQ(ExpandLine("%TARSIO_MACRO_BOTH%").text, "from store");
  // The small letters still remove the variable defined in capitals. That uncovers the environment
  // value, which the stored one had hidden.
  UndefineMacroVariable("tarsio_macro_both");
  EXPECT_EQ(ExpandLine("%TARSIO_MACRO_BOTH%").text, "from env");
}

TEST_F(MacroTest, TheEmptyNameIsAVariableToo) {
  DefineMacroVariable("", "empty");
  EXPECT_EQ(ExpandLine("[%%]").text, "[empty]");
  // The bracket cannot belong to a name, so the single percent sign starts an empty name that ends
  // at once, and the bracket stays in the output.
  EXPECT_EQ(ExpandLine("[%]").text, "[empty]");
}

TEST_F(MacroTest, StoreIgnoresTheCaseOfAsciiLetters) {
  char out[16] = "untouched";
  DefineMacroVariable("Path", "1");
  DefineMacroVariable("PATH", "2");
  ASSERT_EQ(LookupMacroVariable("path", out, sizeof out), 1);
  EXPECT_STREQ(out, "2");
  UndefineMacroVariable("pAtH");
  // The successful lookup above wrote "2" into the buffer, so the marker text is put back to show
  // that a failed lookup writes nothing.
  std::strcpy(out, "untouched");
  EXPECT_EQ(LookupMacroVariable("Path", out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
  UndefineMacroVariable("path");  // removing a missing variable does nothing
  EXPECT_EQ(LookupMacroVariable("path", out, sizeof out), 0);

  // Only A-Z fold; other bytes stay apart.
  DefineMacroVariable("mUlTi", "m");
  EXPECT_EQ(LookupMacroVariable("MULTI", out, sizeof out), 1);
  EXPECT_EQ(LookupMacroVariable("MULTI\xC9", out, sizeof out), 0);
}

TEST_F(MacroTest, ClearingTheStoreRemovesEveryVariable) {
  char out[16] = "untouched";
  tarsio::detail::clear_macro_variables();
  for (const char* name : {"x", "y", "a_1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LookupMacroVariable(name, out, sizeof out), 0);
  }
  EXPECT_STREQ(out, "untouched");
  // The store must stay usable after being cleared, not just be empty.
  DefineMacroVariable("x", "again");
  ASSERT_EQ(LookupMacroVariable("x", out, sizeof out), 1);
  EXPECT_STREQ(out, "again");
}

TEST_F(MacroTest, LookupNeverCutsAValue) {
  DefineMacroVariable("long", "0123456789");
  struct Case {
    size_t size;
    int found;
    const char* out;
  };
  // The value needs 11 bytes with its terminator. A size of 10 is reported as not found rather
  // than giving a shortened value, and the buffer keeps its old text.
  const Case kCases[] = {
      {11, 1, "0123456789"},
      {64, 1, "0123456789"},
      {10, 0, "untouched"},
      {0, 0, "untouched"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    // The array keeps its full 64 bytes in each case; only the size passed to the lookup changes.
    char out[64] = "untouched";
    EXPECT_EQ(LookupMacroVariable("LONG", out, c.size), c.found);
    EXPECT_STREQ(out, c.out);
  }
}

TEST_F(MacroTest, EmptyValuesAreStored) {
  char out[8] = "x";
  DefineMacroVariable("long", "");
  // An empty value counts as found, so the return value and not the text tells it from a missing
  // variable; the "x" in the buffer must be overwritten.
  EXPECT_EQ(LookupMacroVariable("long", out, sizeof out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ExpandLine("<%long%>").text, "<>");
}

TEST(NoCaseLessTest, OrdersFoldedUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // The underscore and bracket rows fix the direction of folding: both bytes lie between the
  // capitals and the small letters, so they sort before a letter only if capitals are folded down.
  // The last row shows that bytes above ASCII are compared as they are, unsigned and unfolded.
  const Case kCases[] = {
      {"abc", "ABC", 0}, {"a", "B", -1},   {"B", "a", 1},     {"_", "A", -1},
      {"[", "a", -1},    {"\xE9", "z", 1}, {"ab", "abc", -1}, {"abc", "ab", 1},
      {"", "", 0},       {"", "a", -1},    {"Z", "z", 0},     {"\xC9", "\xE9", -1},
  };
  tarsio::detail::NoCaseLess less;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    int got = tarsio::detail::compare_no_case(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters.
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
    EXPECT_EQ(less(c.a, c.b), c.sign < 0);
  }
}

TEST_F(MacroTest, FormatResultStaysInItsBuffer) {
  EXPECT_EQ(FormatResult("%d", 42), gFormatBuffer);
  EXPECT_STREQ(gFormatBuffer, "42");

  std::string long_text(150, 'q');
  FormatResult("%s!", long_text.c_str());
  // The 150 letters are cut to 99, leaving room for the terminator in 100 bytes, and the
  // exclamation mark is lost.
  EXPECT_EQ(std::string(gFormatBuffer), std::string(99, 'q'));

  // Written out with %f, 1e200 takes 201 digits, a point and 6 decimals, 208 characters in all, so
  // this buffer holds the uncut text to compare with.
  char expected[400];
  std::snprintf(expected, sizeof expected, "%f", 1e200);
  FormatResult("%f", 1e200);
  EXPECT_EQ(std::string(gFormatBuffer), std::string(expected).substr(0, 99));
}

// A value that evaluates itself again would recurse without end; the nesting limit stops it and
// fails the whole expansion with one message.
TEST_F(MacroTest, SelfEvaluationStopsAtTheNestingLimit) {
  DefineMacroVariable("loop", "%feval(%loop%)%");
  DefineMacroVariable("loop2", "%feval(%loop2%,%loop2%)%");  // would double at every level
  for (const char* line : {"%feval(%loop%)%", "[%feval(%loop2%,%loop2%)%]"}) {
    SCOPED_TRACE(line);
    ClearError();
    // An undefined variable inside an argument lets the outer call succeed; reaching the nesting
    // limit must not be absorbed that way at any level.
    EXPECT_FALSE(ExpandLine(line).ok);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_STREQ(gErrorText, "macro nesting deeper than 64 levels");
  }
  // The next expansion starts afresh.
  ClearError();
  EXPECT_EQ(ExpandLine("%x%").text, "abc");
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
}

// Work that grows exponentially within the nesting limit: values that evaluate the level below
// twice (2^20 references), and a variable set to two copies of itself again and again (8 MiB).
// Both kept the process busy and growing; now each fails as a whole with its limit's message,
// while the same constructions a few levels smaller still expand.
TEST_F(MacroTest, ExponentialExpansionStopsAtTheWorkLimits) {
  struct Case {
    int levels;
    bool self_doubling;  // else: the feval tree of variables
    const char* error;   // null: the expansion succeeds
  };
  const char* const kTooManyReferences = "macro expansion needs more than 10000 references";
  const char* const kTooMuchText = "macro expansion produces more than 1048576 bytes";
  const Case kCases[] = {
      {8, false, nullptr},
      {20, false, kTooManyReferences},
      {10, true, nullptr},
      {20, true, kTooMuchText},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.levels << (c.self_doubling ? " doublings" : " levels"));
    ClearError();
    std::string line;
    std::vector<std::string> names;
    // Length of the starting text, doubled once per level: 8 levels give 2048 and 10 doublings
    // give 8192. Twenty doublings would give 8388608, far above the 1048576 bytes allowed.
    size_t expected_length = 8;
    if (c.self_doubling) {
      line = "%fset(long,xxxxxxxx)%";
      for (int k = 0; k < c.levels; ++k) {
        // The argument is expanded before fset stores it, so the variable receives two copies of
        // its current value. The fset calls add nothing to the output, which leaves only the
        // number from fstrlen.
        line += "%fset(long,%long%%long%)%";
        expected_length *= 2;
      }
      line += "%fstrlen(%long%)%";
    } else {
      DefineMacroVariable("level0", "xxxxxxxx");
      for (int k = 1; k <= c.levels; ++k) {
        // The reference yields the text of the level below, and feval expands that text in turn.
        // Plain references would stop after one step, because values are not expanded again by
        // themselves.
        const std::string below = "%feval(%level" + std::to_string(k - 1) + "%)%";
        names.push_back("level" + std::to_string(k));
        DefineMacroVariable(names.back().c_str(), (below + below).c_str());
        expected_length *= 2;
      }
      line = "%fstrlen(%feval(%level" + std::to_string(c.levels) + "%)%)%";
    }
    Expansion got = ExpandLine(line);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.ok) << gErrorText;
      EXPECT_EQ(got.text, std::to_string(expected_length));
      EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    } else {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
      EXPECT_STREQ(gErrorText, c.error);
    }
    // Removed after each case so that the next one starts from its own definitions; the level
    // names are not in the fixture's list.
    UndefineMacroVariable("long");
    UndefineMacroVariable("level0");
    for (const std::string& name : names)
      UndefineMacroVariable(name.c_str());
  }
  // The next expansion starts with fresh counts.
  ClearError();
  EXPECT_EQ(ExpandLine("%x%").text, "abc");
}

TEST_F(MacroTest, NestedCallsUpToTheLimit) {
  struct Case {
    int levels;
    bool ok;
  };
  const Case kCases[] = {{1, true}, {64, true}, {65, false}, {500, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.levels);
    ClearError();
    std::string line;
    // Two levels give %fcat(%fcat(x)%)%. With a single argument fcat returns it unchanged, so x
    // comes back from any permitted depth.
    for (int k = 0; k < c.levels; ++k)
      line += "%fcat(";
    line += "x";
    for (int k = 0; k < c.levels; ++k)
      line += ")%";
    Expansion got = ExpandLine(line);
    EXPECT_EQ(got.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(got.text, "x");
    }
    EXPECT_STREQ(gErrorText, c.ok ? "" : "macro nesting deeper than 64 levels");
  }
}

TEST_F(MacroTest, ExpandMacroLineReturnsNullWhenTheCopyFails) {
  DefineMacroVariable("long", std::string(4000, 'v').c_str());
  // The 4000-byte value is stored before the limit is lowered, so storing it is unaffected, while
  // the returned copy exceeds 1000 bytes. The old limit is put back before the checks, so a
  // failing check cannot leave it in force.
  size_t previous = tarsio::platform::set_allocation_limit(1000);
  char* out = ExpandMacroLine("%long%", nullptr);
  tarsio::platform::set_allocation_limit(previous);
  EXPECT_EQ(out, nullptr);
  std::free(out);
  // Running out of memory is reported by the null result alone.
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  EXPECT_STREQ(gErrorText, "");
}

}  // namespace
