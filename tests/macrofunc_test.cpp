/*
 * Expands macro function calls as settings lines and compares the text and error state they leave,
 * then calls the number conversions directly. Most expansions go through Call, which adds the
 * outer percent signs; RunCalls walks tables of calls and clears the error state before each row.
 * Variables are cleared per test, not per row, so what one row sets is still there for later rows
 * and for the lookups after the table. The random generator is not part of that cleanup, so the
 * tests that use it reset it themselves. The file tests add a temporary tree with a settings
 * directory and a separate working directory, to show which of the two a name is found in.
 */
#include "tarsio/macrofunc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>

#include "macro_test_support.hpp"
#include "tarsio/detail/macro_internal.hpp"
#include "tarsio/error.h"
#include "tarsio/macro.h"
#include "test_support.hpp"

namespace {

using tarsio::test::ScopedCwd;
using tarsio::test::TempDir;
using tarsio::test::write_file;

// Each test starts and ends without the names it defines.
class MacroFuncTest : public tarsio::test::MacroVariablesTest {
 protected:
  // Any variable a test sets must be listed here, or it would stay defined after the test. " a "
  // has its own entry because names keep their spaces: fset( a , 1) defines a different variable
  // from fset(a,1).
  MacroFuncTest() : MacroVariablesTest({"x", "a", " a ", "b"}, {{"x", "abc"}}) {}
};

using tarsio::test::Expansion;

// Expands "%call%" as a settings line from `source`.
Expansion Call(const std::string& call, const char* source = nullptr) {
  // Table rows are written without the outer percent signs. Percent signs inside a row belong to
  // nested calls or variables, as in fnop(%fset(b,2)%).
  return tarsio::test::expand_line("%" + call + "%", source);
}

// `error` null: the call succeeds with `output` and the error state stays clear; otherwise the
// call fails with exactly that message.
struct CallCase {
  const char* call;
  // Must not be null when `error` is null, because it is then compared with a std::string. Rows
  // that expect an error set it to null, and it is not read.
  const char* output;
  const char* error;
};

// Uses EXPECT checks only, so one failing row does not hide the rows after it. Rows run in table
// order and share the fixture's variables.
void RunCalls(const CallCase* begin, const CallCase* end) {
  for (const CallCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->call);
    // Without this, the message of a failing row would still be set when the next row checks for a
    // clear error state.
    ClearError();
    Expansion got = Call(c->call);
    if (c->error == nullptr) {
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.text, c->output);
      EXPECT_EQ(gErrorCode, TK_ERR_NONE);
      EXPECT_STREQ(gErrorText, "");
    } else {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
      EXPECT_STREQ(gErrorText, c->error);
    }
  }
}

// The result is an integer unless some argument is floating text, wherever it stands:
// fdiv(100,10,3) goes 100, 10, 3, while a last argument of 3.0 gives 3.333333. Floating results
// have six decimals. Integer division cuts toward zero and the remainder takes the sign of the
// first argument, so fmod(-7,3) is -1. "!1.5" is 16.16 fixed point, 1.5 * 65536 = 98304, and
// adding 1 gives 98305.
const CallCase kArithmeticCases[] = {
    {"fadd(1,2,3)", "6", nullptr},
    {"fsub(10,3,2)", "5", nullptr},
    {"fmul(2,3)", "6", nullptr},
    {"fdiv(7,2)", "3", nullptr},
    {"fdiv(-7,2)", "-3", nullptr},
    {"fdiv(100,10,3)", "3", nullptr},
    {"fdiv(100,10,3.0)", "3.333333", nullptr},
    {"fmod(7,3)", "1", nullptr},
    {"fmod(-7,3)", "-1", nullptr},
    {"fmod(7,-3)", "1", nullptr},
    {"fmod(7.5,2)", "1.500000", nullptr},
    {"fadd(1.5,2)", "3.500000", nullptr},
    {"fadd(-1.5,2)", "1", nullptr},  // a sign makes an integer text: -1.5 reads as -1
    {"fadd(1,2.5,1)", "4.500000", nullptr},
    {"fmul(1.5,0x10)", "24.000000", nullptr},
    {"fadd(1,0.5e1)", "6.000000", nullptr},
    {"fadd(0x10,$10,10h)", "48", nullptr},
    {"fadd(1, 2)", "3", nullptr},
    {"fadd()", "0", nullptr},
    {"fsub(10)", "10", nullptr},
    {"fadd(2.5)", "2.500000", nullptr},
    {"fadd(0x10)", "16", nullptr},
    {"fadd(!1.5,1)", "98305", nullptr},
    {"fadd(abc,1)", "1", nullptr},
    // Every name, any case.
    {"fsubtract(5,1)", "4", nullptr},
    {"fdivide(9,3)", "3", nullptr},
    {"fmultiply(4,5)", "20", nullptr},
    {"fmult(4,5)", "20", nullptr},
    {"fmodule(9,4)", "1", nullptr},
    {"FADD(1,1)", "2", nullptr},
    {"FAdd(1,1)", "2", nullptr},
    // 32-bit integers wrap.
    {"fadd(2147483647,1)", "-2147483648", nullptr},
    {"fsub(-2147483648,1)", "2147483647", nullptr},
    {"fmul(65536,65536)", "0", nullptr},
    {"fmul(0x7fffffff,2)", "-2", nullptr},
    {"fmul(-2147483648,-1)", "-2147483648", nullptr},
    // Division and remainder by 0 give 0; the quotient that does not fit wraps.
    {"fdiv(7,0)", "0", nullptr},
    {"fmod(7,0)", "0", nullptr},
    {"fdiv(0,0)", "0", nullptr},
    {"fdiv(-2147483648,-1)", "-2147483648", nullptr},
    {"fdiv(0x80000000,-1)", "-2147483648", nullptr},
    {"fmod(-2147483648,-1)", "0", nullptr},
    {"fdiv(-2147483647,-1)", "2147483647", nullptr},
    {"fmod(-2147483648,7)", "-2", nullptr},
    // Floating values that are not finite have one spelling.
    {"fdiv(1.0,0)", "inf", nullptr},
    {"fdiv(1.0,-1,0)", "-inf", nullptr},
    {"fdiv(-1.0,0)", "0", nullptr},  // -1.0 is an integer text: integer division by 0
    {"fdiv(0.0,0)", "nan", nullptr},
    {"fmod(1.0,0)", "nan", nullptr},
    {"fadd(1.0,1e999)", "2.000000", nullptr},  // 1e999 is an integer text: it reads as 1
    {"fmul(1.0,1.0e999)", "inf", nullptr},
};

TEST_F(MacroFuncTest, Arithmetic) {
  RunCalls(std::begin(kArithmeticCases), std::end(kArithmeticCases));
}

// 3e200 has 201 digits before the point, so "%f" writes 208 characters; that fits the 400-byte
// buffer and is well past the cut. The expected text multiplies the same two doubles, so its
// digits agree with the macro's.
TEST_F(MacroFuncTest, LongFloatingResultsAreCutTo99Characters) {
  char expected[400];
  std::snprintf(expected, sizeof expected, "%f", 1.0e200 * 3.0);
  Expansion got = Call("fmul(1.0e200,3)");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text, std::string(expected).substr(0, 99));
}

// Spaces after a comma belong to the argument, which is why fstrlen(ab, cd) is 5. A negative count
// takes everything in fsubstr and fleft but nothing in fright, and a start outside the text gives
// empty text. fascii reads a signed byte: 0xE9 is 233, and 233 - 256 = -23. With a wrong argument
// count, functions such as fsubstr, fleft and fstrcmp give empty text without an error, while
// fsearch and fint fail with a message.
const CallCase kTextCases[] = {
    {"fnop(1,2)", "", nullptr},
    {"fquote(a,b)", "ab", nullptr},
    {"fcat(a,b,c)", "abc", nullptr},
    {"fconcatenate(a, b)", "a b", nullptr},
    {"fconcate(a)", "a", nullptr},
    {"fstrlen(ab,cd)", "4", nullptr},
    {"fstrlen(ab, cd)", "5", nullptr},
    {"fstrlen()", "0", nullptr},
    {"fsubstr(abcdef,2)", "cdef", nullptr},
    {"fsubstr(abcdef,2,3)", "cde", nullptr},
    {"fsubstr(abcdef,6)", "", nullptr},
    {"fsubstr(abcdef,2,-1)", "cdef", nullptr},
    {"fsubstr(abcdef,2,100)", "cdef", nullptr},
    {"fsubstr(abcdef,0,0)", "", nullptr},
    {"fsubstr(abcdef,7)", "", nullptr},
    {"fsubstr(abcdef,2147483647,5)", "", nullptr},
    {"fsubstr(abcdef,-1)", "", nullptr},
    {"fsubstr(abcdef,-2147483648,3)", "", nullptr},
    {"fsubstr(abcdef)", "", nullptr},
    {"fsubstr(abcdef,1,2,3)", "", nullptr},
    {"fleft(abcdef,2)", "ab", nullptr},
    {"fleft(abcdef,10)", "abcdef", nullptr},
    {"fleft(abcdef,-1)", "abcdef", nullptr},
    {"fleft(abcdef,0)", "", nullptr},
    {"fleft(,3)", "", nullptr},
    {"fleft(abcdef)", "", nullptr},
    {"fright(abcdef,2)", "ef", nullptr},
    {"fright(abcdef,0)", "", nullptr},
    {"fright(abcdef,6)", "abcdef", nullptr},
    {"fright(abcdef,7)", "abcdef", nullptr},
    {"fright(abcdef,2147483647)", "abcdef", nullptr},
    {"fright(abcdef,-1)", "", nullptr},
    {"fright(abcdef,-2147483648)", "", nullptr},
    {"fright(,2)", "", nullptr},
    {"fstrcmp(a,b)", "-1", nullptr},
    {"fstrcmp(b,a)", "1", nullptr},
    {"fstrcmp(a,a)", "0", nullptr},
    {"fstrcmp(a,ab)", "-1", nullptr},
    {"fstrcmp(\xE9,a)", "1", nullptr},  // bytes compare as unsigned values
    {"fstrcmp(_,A)", "1", nullptr},
    {"fstrcmp(a)", "", nullptr},
    {"fstricmp(ABC,abc)", "0", nullptr},
    {"fstricmp(a,B)", "-1", nullptr},
    {"fstricmp(_,A)", "-1", nullptr},  // A folds to a, which sorts after _
    {"fstricmp(\xC9,\xE9)", "-1", nullptr},
    {"fascii(A)", "65", nullptr},
    {"fascii(Abc)", "65", nullptr},
    {"fascii( A)", "32", nullptr},
    {"fascii()", "0", nullptr},
    {"fascii(\xE9)", "-23", nullptr},
    {"fascii(a,b)", "", nullptr},
    {"fsearch(abcabc,ca)", "2", nullptr},
    {"fsearch(abc,x)", "-1", nullptr},
    {"fsearch(abc,)", "0", nullptr},
    {"fsearch(abc)", nullptr, "wrong number of args for fsearch"},
    {"fsearch(a,b,c)", nullptr, "wrong number of args for fsearch"},
    {"fint(0x10)", "16", nullptr},
    {"fint(!1.5)", "98304", nullptr},
    {"fint(12abc)", "12", nullptr},
    {"fint( 42)", "42", nullptr},
    {"fint(99999999999)", "2147483647", nullptr},
    {"fint(1,2)", nullptr, "wrong number of args for fint"},
    {"fint()", "0", nullptr},
};

TEST_F(MacroFuncTest, Text) {
  RunCalls(std::begin(kTextCases), std::end(kTextCases));
}

// Comparisons read their arguments as decimal floating text, so 0x10 stops after the 0 and
// feq(0x10,16) is 0, while 1e3 equals 1000 and 2d2 equals 200. The condition of fif does accept
// 0x10 as nonzero, and 0.5 counts as true, so it is not cut to an integer first. Numbers are
// compared by value, not as text: fgt(10,2) is 1 although "10" sorts before "2".
const CallCase kLogicCases[] = {
    {"fif(1,yes,no)", "yes", nullptr},
    {"fif(0,yes,no)", "no", nullptr},
    {"fif(0,yes)", "", nullptr},
    {"fif(0x10,yes,no)", "yes", nullptr},
    {"fif(0.0,yes,no)", "no", nullptr},
    {"fif(0.5,yes,no)", "yes", nullptr},
    {"fif(abc,yes,no)", "no", nullptr},
    {"fif(1, yes, no)", " yes", nullptr},
    {"fif(1,yes,no,more)", "yes", nullptr},
    {"fif(0,yes,no,more)", "", nullptr},
    {"fif(1)", "", nullptr},
    {"feq(1,1.0)", "1", nullptr},
    {"feq(abc,0)", "1", nullptr},
    {"feq(0x10,16)", "0", nullptr},
    {"feq(1e3,1000)", "1", nullptr},
    {"feq(2d2,200)", "1", nullptr},
    {"fequal(1,2)", "0", nullptr},
    {"feq(1)", "", nullptr},
    {"feq(1,1,1)", "", nullptr},
    {"fgt(10,2)", "1", nullptr},
    {"fgt(2,10)", "0", nullptr},
    {"fgreaterthan(3,2)", "1", nullptr},
    {"fge(2,2)", "1", nullptr},
    {"fgreaterthanequal(1,2)", "0", nullptr},
    {"flt(1,2)", "1", nullptr},
    {"flessthan(2,1)", "0", nullptr},
    {"fle(2,2)", "1", nullptr},
    {"flessthanequal(3,2)", "0", nullptr},
    {"fne(1,2)", "1", nullptr},
    {"fnotequal(2,2)", "0", nullptr},
    {"fnot(0)", "0", nullptr},
    {"fnot(5)", "1", nullptr},
    {"fnot(0x10)", "0", nullptr},
    {"fnot(1,2)", "", nullptr},
    {"fand(1,2)", "1", nullptr},
    {"fand(1,0)", "0", nullptr},
    {"fand(0.5,1)", "1", nullptr},
    {"fand()", "0", nullptr},
    {"for(0,0)", "0", nullptr},
    {"for(0,3)", "1", nullptr},
    {"FOR(0,1)", "1", nullptr},
    {"for()", "0", nullptr},
};

TEST_F(MacroFuncTest, ConditionsAndComparisons) {
  RunCalls(std::begin(kLogicCases), std::end(kLogicCases));
}

// The leading percent sign of a format is optional. To write one, the row wraps the format in
// fquote, which hands %d on as plain text instead of letting it be expanded as a variable. The h
// and hh sizes cut the value: 65537 leaves 1 in 16 bits, and 511 leaves ff in 8. Error messages
// quote the format as it arrives after the nested fquote, not as the row spells it.
const CallCase kFormatCases[] = {
    {"fformat(5.2f,3.14159)", " 3.14", nullptr},
    {"fformat(x,255)", "ff", nullptr},
    {"fformat(08X,48879)", "0000BEEF", nullptr},
    {"fformat(s, hi)", " hi", nullptr},
    {"fformat(%fquote(%d)%,42)", "42", nullptr},
    {"fformat(d,-1)", "-1", nullptr},
    {"fformat(i,0x10)", "16", nullptr},
    {"fformat(u,-1)", "4294967295", nullptr},
    {"fformat(#o,8)", "010", nullptr},
    {"fformat(+d,5)", "+5", nullptr},
    {"fformat( d,5)", " 5", nullptr},
    {"fformat(c,65)", "A", nullptr},
    {"fformat(C,65)", "A", nullptr},
    {"fformat(-3c,65)", "A  ", nullptr},
    {"fformat(-5s,ab)", "ab   ", nullptr},
    {"fformat(.2s,abcdef)", "ab", nullptr},
    {"fformat(e,1.5)", "1.500000e+00", nullptr},
    {"fformat(lf,2.5)", "2.500000", nullptr},
    {"fformat(g,0.0001)", "0.0001", nullptr},
    {"fformat(hd,65537)", "1", nullptr},
    {"fformat(hhx,511)", "ff", nullptr},
    // Refused: only one conversion that ends the format, with its own argument type.
    {"fformat(n,1)", nullptr, "bad format (n) for fformat"},
    {"fformat(%fquote(%s%n)%,x)", nullptr, "bad format (%s%n) for fformat"},
    {"fformat(%fquote(%d%d)%,1)", nullptr, "bad format (%d%d) for fformat"},
    {"fformat(%fquote(d%)%,1)", nullptr, "bad format (d%) for fformat"},
    {"fformat(dx,1)", nullptr, "bad format (dx) for fformat"},
    {"fformat(*d,1)", nullptr, "bad format (*d) for fformat"},
    {"fformat(.*f,1)", nullptr, "bad format (.*f) for fformat"},
    {"fformat(ld,1)", nullptr, "bad format (ld) for fformat"},
    {"fformat(lld,1)", nullptr, "bad format (lld) for fformat"},
    {"fformat(zd,1)", nullptr, "bad format (zd) for fformat"},
    {"fformat(Lf,1)", nullptr, "bad format (Lf) for fformat"},
    {"fformat(ls,x)", nullptr, "bad format (ls) for fformat"},
    {"fformat(p,1)", nullptr, "bad format (p) for fformat"},
    {"fformat(a,1.0)", nullptr, "bad format (a) for fformat"},
    {"fformat(S,x)", nullptr, "bad format (S) for fformat"},
    {"fformat(%fquote(abc%d)%,1)", nullptr, "bad format (abc%d) for fformat"},
    {"fformat(,1)", nullptr, "bad format () for fformat"},
    {"fformat(%fquote(%)%,1)", nullptr, "bad format (%) for fformat"},
    {"fformat(%fquote(%%)%,1)", nullptr, "bad format (%%) for fformat"},
    {"fformat(99999d,1)", nullptr, "bad format (99999d) for fformat"},
    {"fformat(.99999f,1)", nullptr, "bad format (.99999f) for fformat"},
    {"fformat(#c,65)", nullptr, "bad format (#c) for fformat"},
    {"fformat(05s,x)", nullptr, "bad format (05s) for fformat"},
    {"fformat(.2c,65)", nullptr, "bad format (.2c) for fformat"},
    {"fformat(#d,1)", nullptr, "bad format (#d) for fformat"},
    {"fformat(d)", nullptr, "wrong number of args for fformat"},
    {"fformat(d,1,2)", nullptr, "wrong number of args for fformat"},
};

TEST_F(MacroFuncTest, Format) {
  RunCalls(std::begin(kFormatCases), std::end(kFormatCases));
}

// Widths and precisions of up to four digits are accepted here, whereas the five-digit ones in
// kFormatCases are refused. The output of an accepted format is then cut without an error.
TEST_F(MacroFuncTest, LongFormatResultsAreCutTo99Characters) {
  std::string huge(400, '\0');
  // 1e300 prints as 301 digits, a point and six decimals, 308 characters in all. The string starts
  // larger than that so that snprintf has room, and is then shrunk to the length snprintf returns.
  huge.resize(static_cast<size_t>(std::snprintf(huge.data(), huge.size(), "%f", 1.0e300)));
  struct Case {
    const char* call;
    // The whole text the conversion would give without a limit. For 0150d and 7 that is 149 zeros
    // and the 7.
    std::string uncut;
  };
  const Case kCases[] = {
      {"fformat(0150d,7)", std::string(149, '0') + "7"},
      {"fformat(9999d,7)", std::string(9998, ' ') + "7"},
      {"fformat(.9999f,0.5)", "0.5" + std::string(9998, '0')},
      {"fformat(f,1.0e300)", huge},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    // Guards the table itself: a row whose full text fits in 99 characters would pass without
    // testing the cut.
    ASSERT_GT(c.uncut.size(), 99u);
    Expansion got = Call(c.call);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.text, c.uncut.substr(0, 99));
  }
}

// A nested call is expanded before the outer one, so fset inside fnop still sets b although fnop
// gives empty text. In the feval rows, fquote yields the literal text %x%, and feval expands that
// a second time to abc.
const CallCase kVariableCases[] = {
    {"fset(a,1)", "", nullptr},
    {"fnop(%fset(b,2)%)", "", nullptr},
    {"feval(%fquote(%x%)%)", "abc", nullptr},
    {"feval(%fquote(%x%)%,-,%fquote(%x%)%)", "abc-abc", nullptr},
    {"feval(plain)", "plain", nullptr},
};

TEST_F(MacroFuncTest, VariablesAndEvaluation) {
  RunCalls(std::begin(kVariableCases), std::end(kVariableCases));
  char out[16];
  // `out` has no initial value, so a failed lookup has to end the test before the buffer is
  // compared.
  ASSERT_EQ(LookupMacroVariable("a", out, sizeof out), 1);
  EXPECT_STREQ(out, "1");
  ASSERT_EQ(LookupMacroVariable("b", out, sizeof out), 1);
  EXPECT_STREQ(out, "2");
}

TEST_F(MacroFuncTest, SetStoresNameAndValueAsWritten) {
  struct Case {
    const char* call;
    const char* name;
    const char* value;
  };
  // The order of the rows matters: the last one sets nothing and finds the "abc" that the row
  // before it stored in b. A missing value stores empty text rather than leaving the name
  // undefined, and a third argument is ignored.
  const Case kCases[] = {
      {"fset(a,1)", "a", "1"},       {"fset(a)", "a", ""},
      {"fset( a , 1)", " a ", " 1"}, {"fset(a,1,2)", "a", "1"},
      {"fset(b,%x%)", "b", "abc"},   {"fquote(%x%)", "b", "abc"},  // the previous value stays
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    Expansion got = Call(c.call);
    EXPECT_TRUE(got.ok);
    // The filler shows up a lookup that reports success without writing, which matters most for
    // the row whose value is empty.
    char out[16] = "untouched";
    ASSERT_EQ(LookupMacroVariable(c.name, out, sizeof out), 1);
    EXPECT_STREQ(out, c.value);
  }
  char out[16];
  EXPECT_EQ(LookupMacroVariable("a ", out, sizeof out), 0);  // names are never trimmed
  UndefineMacroVariable("a");
  EXPECT_EQ(LookupMacroVariable("a", out, sizeof out), 0);
}

// Cannot be a row for RunCalls, which expects a clear error state after each success. Here the
// expansion succeeds and the error of the inner variable stays set: feval keeps %nosuch% as it was
// and appends b.
TEST_F(MacroFuncTest, EvalKeepsAFailingArgumentAndGoesOn) {
  Expansion got = Call("feval(%fquote(%nosuch%)%,b)");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text, "%nosuch%b");
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_STREQ(gErrorText, "variable (nosuch) undefined");
}

// The first draws of the never-seeded generator of the original platform's C runtime.
const int32_t kReferenceDraws[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962};

TEST_F(MacroFuncTest, RandomFollowsTheOriginalSequence) {
  // The generator keeps its position between calls, so without the reset the expected numbers
  // would depend on the draws made earlier in the same run.
  tarsio::detail::reset_macro_random();
  for (int32_t draw : kReferenceDraws) {
    // With a span of 32767 the scaling cancels out, draw * 32767 / 32767, so the output is the raw
    // draw.
    SCOPED_TRACE(draw);
    EXPECT_EQ(Call("frand(32767)").text, std::to_string(draw));
  }
}

TEST_F(MacroFuncTest, RandomScalesEachDrawToTheSpan) {
  struct Case {
    const char* call;
    int64_t span;  // hi - lo; the result is draw * span / 32767, lo is not added
  };
  const Case kCases[] = {
      {"frand(10)", 10},
      {"frandom(10,20)", 10},
      {"frand(20,10)", -10},
      {"frand()", 0},
      {"frand(1,2,3)", 0},
      {"frand(65538)", 65538},
      {"frand(100000)", 100000},
      {"frand(-2147483648,2147483647)", 4294967295LL},
      {"frand(2147483647,-2147483648)", -4294967295LL},
  };
  // Row k is checked against draw k, so the table of draws must be at least as long as this one. A
  // new row may need a further reference draw.
  static_assert(std::size(kCases) <= std::size(kReferenceDraws));
  tarsio::detail::reset_macro_random();
  // Every call uses up one draw, even frand() and frand(1,2,3), whose result is 0. If they did
  // not, all later rows would be compared with the wrong draw.
  for (size_t k = 0; k < std::size(kCases); ++k) {
    const Case& c = kCases[k];
    SCOPED_TRACE(c.call);
    // Needs 64 bits: 29358 * 4294967295 is far beyond 32. Division cuts toward zero, also for a
    // reversed range: frand(20,10) takes the draw 6334, and 6334 * -10 / 32767 gives -1.
    int64_t expected = int64_t{kReferenceDraws[k]} * c.span / 32767;
    EXPECT_EQ(Call(c.call).text, std::to_string(expected));
  }
}

struct IntCase {
  const char* text;
  int32_t value;
};

TEST(MacroConversionTest, ArgToInt) {
  // Leading blanks, tabs and line breaks are skipped before a hexadecimal form as well as before a
  // decimal one. Reading stops at the first character that does not fit, so 12abc is 12, and text
  // without a number is 0.
  const IntCase kCases[] = {
      {" 0x10", 16}, {"\t$10", 16}, {"\n10h", 16}, {"!1.5", 98304},
      {"abc", 0},    {"", 0},       {" -7", -7},   {"12abc", 12},
  };
  for (const IntCase& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MacroArgToInt(c.text), c.value);
  }
  EXPECT_EQ(MacroArgToInt(nullptr), 0);
}

TEST(MacroConversionTest, ArgToFloat) {
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double value;
  };
  // Only decimal notation counts, so 0x10 stops after its 0, and the words inf and nan read as 0.
  // An exponent without digits is dropped: 1e+ is 1. Exponents too long for any integer type must
  // still end in infinity or 0 by their sign, and a zero mantissa stays 0 whatever the exponent
  // is.
  const Case kCases[] = {
      {"", 0.0},
      {"  1.5", 1.5},
      {"-2.5e2", -250.0},
      {"+3", 3.0},
      {"1.", 1.0},
      {".5", 0.5},
      {".", 0.0},
      {"-", 0.0},
      {"e5", 0.0},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"1e-x", 1.0},
      {"2d2", 200.0},
      {"2D-1", 0.2},
      {"1.5E+1", 15.0},
      {"0x10", 0.0},
      {"$10", 0.0},
      {"!1.5", 0.0},
      {"1.5abc", 1.5},
      {"1,5", 1.0},
      {" \t-0.25", -0.25},
      {"inf", 0.0},
      {"nan", 0.0},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"0.000e999999999999", 0.0},
      {"1e99999999999999999999", kInf},
      {"0.0001e-99999999999999999999", 0.0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.000000000000000000000000000001", 1e-30},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Allows a difference of a few units in the last place, so values such as 1e-30 need not match
    // to the last bit.
    EXPECT_DOUBLE_EQ(MacroArgToFloat(c.text), c.value);
  }
  EXPECT_EQ(MacroArgToFloat(nullptr), 0.0);
}

TEST(MacroConversionTest, FloatText) {
  struct Case {
    const char* text;
    int floating;
  };
  // Floating text is optional white space, then digits, a point and at least one more digit; what
  // follows does not matter, so 1.5.3 counts. A sign, a missing digit on either side of the point
  // or a bare exponent makes it 0. This is narrower than MacroArgToFloat, which reads .5 as 0.5
  // and -2.5e2 as -250.
  const Case kCases[] = {
      {"1.5", 1},  {" 1.5", 1}, {"12.0x", 1}, {"1.5.3", 1}, {"0.0", 1},
      {"-1.5", 0}, {"+1.5", 0}, {".5", 0},    {"1.", 0},    {"1", 0},
      {"", 0},     {"abc", 0},  {"1 .5", 0},  {"0x1.5", 0}, {"1e5", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsFloatText(c.text), c.floating);
  }
  EXPECT_EQ(IsFloatText(nullptr), 0);
}

// Files are looked up beside the settings file first, then relative to the current directory.
class MacroFileTest : public MacroFuncTest {
 protected:
  void SetUp() override {
    // Has to run as well, since it clears the error state and defines x for the tests built on
    // this fixture.
    MacroFuncTest::SetUp();
    std::filesystem::create_directories(settings_dir());
    std::filesystem::create_directories(settings_dir() / "subdir");
    std::filesystem::create_directories(work_dir());
    // The sizes tell the files apart: both.bin has 7 bytes beside the settings and 2 in the
    // working directory, so its reported length shows which copy was found.
    write_file((settings_dir() / "beside.bin").string(), std::string(5, 'b'));
    write_file((settings_dir() / "both.bin").string(), std::string(7, 'b'));
    write_file((settings_dir() / "empty.bin").string(), std::string());
    write_file((work_dir() / "both.bin").string(), std::string(2, 'w'));
    write_file((work_dir() / "local.bin").string(), std::string(3, 'w'));
    // Only the path is set and no such file is written; the tests pass it as the source, whose
    // directory is searched first.
    settings_ = (settings_dir() / "settings.ini").string();
  }
  std::filesystem::path settings_dir() const { return temp_.path() / "settings"; }
  std::filesystem::path work_dir() const { return temp_.path() / "work"; }

  TempDir temp_;
  std::string settings_;
};

TEST_F(MacroFileTest, ExistsAndLength) {
  // local.bin exists only in the working directory, so it is found by relative name only while
  // that directory is current.
  ScopedCwd cwd(work_dir());
  const std::string absolute = (work_dir() / "local.bin").string();
  struct Case {
    std::string call;
    const char* output;
    std::string error;  // empty: success
  };
  // A missing file is an ordinary answer for fexists, which gives 0, but an error for ffilelength,
  // where 0 is already the valid length of an empty file. The absolute path is built at run time,
  // which is why the calls are std::string.
  const Case kCases[] = {
      {"fexists(beside.bin)", "1", ""},
      {"fexists(local.bin)", "1", ""},
      {"fexists(both.bin)", "1", ""},
      {"fexists(missing.bin)", "0", ""},
      {"fexists(subdir)", "0", ""},  // a directory is not a file
      {"fexists(" + absolute + ")", "1", ""},
      {"FEXISTS(beside.bin)", "1", ""},
      {"ffilelength(beside.bin)", "5", ""},
      {"ffilelength(local.bin)", "3", ""},
      {"ffilelength(both.bin)", "7", ""},  // the file beside the settings wins
      {"ffilelength(empty.bin)", "0", ""},
      {"ffilelength(" + absolute + ")", "3", ""},
      {"ffilelength(missing.bin)", "", "couldn't find file (missing.bin) for ffilelength"},
      {"ffilelength(subdir)", "", "couldn't find file (subdir) for ffilelength"},
      {"fexists(a,b)", "", "wrong number of args for fexists"},
      {"ffilelength(a,b)", "", "wrong number of args for ffilelength"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    ClearError();
    Expansion got = Call(c.call, settings_.c_str());
    EXPECT_EQ(got.ok, c.error.empty());
    // Rows that expect an error leave `output` empty, and the text of a failed expansion is not
    // compared.
    if (c.error.empty()) {
      EXPECT_EQ(got.text, c.output);
    }
    EXPECT_EQ(std::string(gErrorText), c.error);
  }
}

TEST_F(MacroFileTest, SettingsPathWithBackslashes) {
  ScopedCwd cwd(work_dir());
  std::string windows_style = settings_;
  for (char& ch : windows_style) {
    if (ch == '/') ch = '\\';
  }
  // beside.bin is not in the current directory, so a 1 here means that the settings directory was
  // recognised in a path written with backslashes.
  EXPECT_EQ(Call("fexists(beside.bin)", windows_style.c_str()).text, "1");
  EXPECT_EQ(Call("ffilelength(beside.bin)", windows_style.c_str()).text, "5");
}

TEST_F(MacroFileTest, WithoutSourcePathOnlyTheCurrentDirectoryCounts) {
  ScopedCwd cwd(work_dir());
  // The file exists, but with a null source nothing points to the settings directory, so it is not
  // found.
  EXPECT_EQ(Call("fexists(beside.bin)").text, "0");
  EXPECT_EQ(Call("fexists(local.bin)").text, "1");
}

// A joined path longer than MAX_PATH - 1 is not tried: cut to that length it would name another
// file, here one that does exist.
TEST_F(MacroFileTest, OverlongJoinedPathIsNotCut) {
  ScopedCwd cwd(work_dir());
  const std::string dir = settings_dir().string() + "/";
  // Keeps the subtraction below from wrapping around, as both sides are unsigned, and leaves at
  // least 60 characters for the file name.
  ASSERT_LT(dir.size(), 200u);
  // Makes the joined path exactly 259 characters, the longest that is still tried.
  const std::string fitting(259 - dir.size(), 'n');
  write_file(dir + fitting, std::string(4, 'x'));
  // The joined path is now 262 characters. Cut to 259 it would be the file just written, and
  // fexists would give 1 instead of 0.
  const std::string overlong = fitting + "zzz";
  ClearError();
  EXPECT_EQ(Call("fexists(" + fitting + ")", settings_.c_str()).text, "1");
  EXPECT_EQ(Call("fexists(" + overlong + ")", settings_.c_str()).text, "0");
  EXPECT_FALSE(Call("ffilelength(" + overlong + ")", settings_.c_str()).ok);
  EXPECT_EQ(std::string(gErrorText), "couldn't find file (" + overlong + ") for ffilelength");
  // A name that is long on its own is looked up without any cut as well.
  EXPECT_EQ(Call("fexists(" + std::string(400, 'q') + ")", settings_.c_str()).text, "0");
}

}  // namespace
