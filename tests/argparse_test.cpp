/*
 * Drives the argument parser with tables of command lines and checks what comes back: the filled
 * slots dumped as one line of text, the error code and the error text. Most tables go through
 * ParseCommandLine, while smaller groups call argparse, ParseArgs and CollectMultiArgs directly to
 * see the in-out count, position and pending slot. The tests share two pieces of state that
 * outlive a parse, the error code with its text and the rule for a leading '/', so loops clear the
 * first and the fixture resets the second. Expected texts are compared exactly, and the last tests
 * force allocation failures through a scoped limit.
 */
#include "tarsio/argparse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "argparse_helpers.hpp"
#include "tarsio/detail/argparse.hpp"
#include "tarsio/error.h"
#include "test_support.hpp"

namespace {

using argtest::Argv;
using argtest::expect_outcome;
using argtest::failed;
using argtest::kFiles;
using argtest::kMultiArray;
using argtest::kMultiList;
using argtest::kMultiNoBare;
using argtest::kOptionalFiles;
using argtest::kTool;
using argtest::number;
using argtest::Outcome;
using argtest::succeeded;
using tarsio::detail::SlashRule;

// Mixes letter entries, which need a leading '-' or '/' (or '+' for a toggle), with entries
// matched by name. describe cuts a name at its first '=', so the alternatives of "A=B" both show
// up as A: the words "b", "2" give "A=2". The toggles have '-' as part of their name, which is why
// their dumps begin with "-FAST=" even when the word was "+FAST".
constexpr ArgTemplate kNamed[] = {
    {ARG_LETTER | ARG_KEYWORD, "Xcoord", ""},  // letter entries look only at the first letter
    {ARG_LETTER | ARG_SWITCH, "V", ""},
    {ARG_TOGGLE, "-FAST", ""},
    {ARG_TOGGLE | ARG_CASE, "-SLOW", ""},
    {ARG_LETTER | ARG_TOGGLE, "T", ""},
    {ARG_KEYWORD, "A=B", ""},
    {ARG_KEYWORD, "OUT", ""},
    {ARG_SWITCH, "QUIET", ""},
    {ARG_KEYWORD | ARG_CASE, "Mode", ""},
    {0, nullptr, nullptr}};

// The multi-value entry is itself positional, so bare words start the collection without any
// keyword, and "-V" ends it.
constexpr ArgTemplate kPositionalMulti[] = {{ARG_POSITIONAL | ARG_MULTI, "FILES", ""},
                                            {ARG_LETTER | ARG_SWITCH, "V", ""},
                                            {0, nullptr, nullptr}};

// Type 5 is no entry type.
constexpr ArgTemplate kMalformed[] = {
    {ARG_KEYWORD, "GOOD", ""}, {5, "BAD", ""}, {ARG_LETTER | 5, "Z", ""}, {0, nullptr, nullptr}};

// Holds nothing but the closing entry, whose flags of 0 are what stops a walk over a template.
constexpr ArgTemplate kEmpty[] = {{0, nullptr, nullptr}};

// These texts must match the parser's wording letter for letter, spelling included. They are also
// built at program start in the order of definition, so they have to stand above the case tables
// that copy them; a table placed before them would read strings not yet constructed.
const std::string kBadPositional = "Bad positional arguement?";
const std::string kRequired = "Required Argument Missing";
const std::string kMissing = "Missing Argument after KEYWORD";

class ArgParseTest : public tarsio::test::ErrorStateTest {
 protected:
  // The override has to call the base version itself, since gtest runs just the most derived
  // TearDown. Resetting the slash rule here rather than at the end of a test body also covers a
  // test that an ASSERT leaves early.
  void TearDown() override {
    ErrorStateTest::TearDown();
    tarsio::detail::set_slash_rule(tarsio::detail::native_slash_rule());
  }
};

// One command line and its result. The args leave out the program name, because parse_command_line
// puts "prog" in front.
struct ParseCase {
  const char* label;
  const ArgTemplate* argTemplate;
  std::vector<std::string> args;
  Outcome expected;
};

// Expected dumps list slots in template order, not in the order of the words: "OUTFILE=b", "a"
// still gives "INFILE=a OUTFILE=b". A switch stores 1. A toggle stores a character code: "-FAST"
// gives #45, "+FAST" gives #43, and "-FAST=yes" keeps the 'y', #121. An unset slot is left out, so
// a lone "-I" succeeds with an empty dump. A word that matches no entry falls back to being a bare
// word, which fails only when no positional entry can take it.
const ParseCase kParseCases[] = {
    // Positional entries, by position or by name.
    {"two bare words", kFiles, {"a", "b"}, succeeded("INFILE=a OUTFILE=b")},
    {"named then bare", kFiles, {"OUTFILE=b", "a"}, succeeded("INFILE=a OUTFILE=b")},
    {"name without case, value next",
     kFiles,
     {"infile", "a", "b"},
     succeeded("INFILE=a OUTFILE=b")},
    {"NAME= takes the next argument",
     kFiles,
     {"a", "OUTFILE=", "b"},
     succeeded("INFILE=a OUTFILE=b")},
    {"a later value replaces",
     kFiles,
     {"INFILE", "a", "INFILE", "c", "d"},
     succeeded("INFILE=c OUTFILE=d")},
    {"names are not prefixes", kFiles, {"INFILEX=a", "b"}, succeeded("INFILE=INFILEX=a OUTFILE=b")},
    {"third bare word", kFiles, {"a", "b", "c"}, failed(TK_ERR_FAIL, kBadPositional)},
    {"one file only", kFiles, {"a"}, failed(TK_ERR_FAIL, kRequired)},
    {"no arguments", kFiles, {}, failed(TK_ERR_FAIL, kRequired)},
    {"name as last argument", kFiles, {"a", "INFILE"}, failed(TK_ERR_FAIL, kMissing)},
    {"NAME= as last argument", kFiles, {"a", "OUTFILE="}, failed(TK_ERR_FAIL, kMissing)},

    // The crop tool's letter keywords.
    {"-X12", kTool, {"in", "out", "-X12"}, succeeded("INFILE=in OUTFILE=out X=12")},
    {"/X12", kTool, {"in", "out", "/X12"}, succeeded("INFILE=in OUTFILE=out X=12")},
    {"-x12", kTool, {"in", "out", "-x12"}, succeeded("INFILE=in OUTFILE=out X=12")},
    {"-X 12", kTool, {"in", "out", "-X", "12"}, succeeded("INFILE=in OUTFILE=out X=12")},
    {"/x 12", kTool, {"in", "out", "/x", "12"}, succeeded("INFILE=in OUTFILE=out X=12")},
    {"all four between the files",
     kTool,
     {"in", "-X1", "-Y2", "-W3", "-H4", "out"},
     succeeded("INFILE=in OUTFILE=out X=1 Y=2 W=3 H=4")},
    {"+X12 is a bare word", kTool, {"in", "out", "+X12"}, failed(TK_ERR_FAIL, kBadPositional)},
    {"X=12 is a bare word", kTool, {"in", "out", "X=12"}, failed(TK_ERR_FAIL, kBadPositional)},
    {"X=5 first is the input name", kTool, {"X=5", "out"}, succeeded("INFILE=X=5 OUTFILE=out")},
    {"-X at the end", kTool, {"in", "out", "-X"}, failed(TK_ERR_FAIL, kMissing)},

    // Switches, toggles, alternative names, case.
    {"-V", kNamed, {"-V"}, succeeded("V=" + number(1))},
    {"/v", kNamed, {"/v"}, succeeded("V=" + number(1))},
    {"-Verbose", kNamed, {"-Verbose"}, succeeded("V=" + number(1))},
    {"-FAST", kNamed, {"-FAST"}, succeeded("-FAST=" + number('-'))},
    {"+FAST", kNamed, {"+FAST"}, succeeded("-FAST=" + number('+'))},
    {"+fast", kNamed, {"+fast"}, succeeded("-FAST=" + number('+'))},
    {"toggle NAME=text", kNamed, {"-FAST=yes"}, succeeded("-FAST=" + number('y'))},
    {"+SLOW with case", kNamed, {"+SLOW"}, succeeded("-SLOW=" + number('+'))},
    {"+slow against a cased name", kNamed, {"+slow"}, failed(TK_ERR_FAIL, kBadPositional)},
    {"letter toggle -T", kNamed, {"-T"}, succeeded("T=" + number('-'))},
    {"letter toggle +t", kNamed, {"+t"}, succeeded("T=" + number('+'))},
    {"letter toggle never after /", kNamed, {"/T"}, failed(TK_ERR_FAIL, kBadPositional)},
    {"letter entry by its first letter", kNamed, {"-X4"}, succeeded("Xcoord=4")},
    {"letter entry not by name", kNamed, {"Xcoord=4"}, failed(TK_ERR_FAIL, kBadPositional)},
    {"first alternative name", kNamed, {"A=1"}, succeeded("A=1")},
    {"second alternative name", kNamed, {"b", "2"}, succeeded("A=2")},
    {"keyword", kNamed, {"OUT=x"}, succeeded("OUT=x")},
    {"keyword never abbreviated", kNamed, {"OUTPUT=x"}, failed(TK_ERR_FAIL, kBadPositional)},
    {"switch by name", kNamed, {"QUIET"}, succeeded("QUIET=" + number(1))},
    {"switch NAME=anything", kNamed, {"QUIET=no"}, succeeded("QUIET=" + number(1))},
    {"switch name longer", kNamed, {"QUIETLY"}, failed(TK_ERR_FAIL, kBadPositional)},
    {"cased keyword", kNamed, {"Mode=fast"}, succeeded("Mode=fast")},
    {"cased keyword, other case", kNamed, {"mode=fast"}, failed(TK_ERR_FAIL, kBadPositional)},

    // Multi-value entries.
    {"values up to the next keyword",
     kMultiArray,
     {"-I", "a", "b", "c", "-X", "1"},
     succeeded("I=[a,b,c] X=1")},
    {"a repeated entry appends",
     kMultiArray,
     {"-I", "a", "b", "c", "-X", "1", "-I", "d"},
     succeeded("I=[a,b,c,d] X=1")},
    {"first value attached", kMultiArray, {"-Ia", "b"}, succeeded("I=[a,b]")},
    {"bare word after a keyword",
     kMultiArray,
     {"-I", "a", "b", "-X", "1", "c"},
     succeeded("I=[a,b] X=1 NAME=c")},
    {"last without a value", kMultiArray, {"-I"}, succeeded("")},
    {"look-ahead finds a keyword without value",
     kMultiArray,
     {"-I", "a", "-X"},
     failed(TK_ERR_FAIL, kMissing)},
    {"list form", kMultiList, {"-I", "a", "b", "c", "-X", "1"}, succeeded("I={a,b,c} X=1")},
    {"list form appends",
     kMultiList,
     {"-I", "a", "-X", "1", "-I", "b", "c"},
     succeeded("I={a,b,c} X=1")},
    {"positional multi",
     kPositionalMulti,
     {"a", "b", "-V"},
     succeeded("FILES=[a,b] V=" + number(1))},
    {"positional multi by name", kPositionalMulti, {"FILES=a", "b"}, succeeded("FILES=[a,b]")},

    // Entries that are no type.
    {"malformed by NAME=", kMalformed, {"BAD=1"}, failed(TK_ERR_FAIL, "Malformed Template")},
    {"malformed by name", kMalformed, {"BAD", "1"}, failed(TK_ERR_FAIL, "Malformed Template")},
    {"malformed letter never matches", kMalformed, {"-Z"}, failed(TK_ERR_FAIL, kBadPositional)},
    {"good entry beside", kMalformed, {"GOOD=1"}, succeeded("GOOD=1")},

    {"empty template, no arguments", kEmpty, {}, succeeded("")},
    {"empty template, arguments", kEmpty, {"a"}, failed(TK_ERR_FAIL, "no arguments allowed")},
};

TEST_F(ArgParseTest, CommandLinesAgainstTemplates) {
  // The checks inside expect_outcome are non-fatal, so one failing case does not hide the later
  // ones; the label in the trace tells which row failed.
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.label);
    expect_outcome(argtest::parse_command_line(c.argTemplate, c.args), c.expected);
  }
}

// '/' followed by a letter is a switch where paths use backslashes, and a path where they use '/'
// whenever a second '/' follows.
struct SlashCase {
  SlashRule rule;
  std::vector<std::string> args;
  Outcome expected;
};

// With kAlwaysLetter, "/home/u/x.tga" is read as the letter h, matched to H without regard to
// case, and the remainder "ome/u/x.tga" becomes its value. With two absolute paths, the first is
// used up that way and at most one word is left for two required files, hence the missing
// argument. The test for a second '/' concerns the word itself: in "/X", "a/b" the slash sits in
// the next word, so X is still a letter. Words starting with '-' are not affected by the rule.
const SlashCase kSlashCases[] = {
    {SlashRule::kPathWhenSlashInside,
     {"/home/u/in.tga", "/tmp/out.tga"},
     succeeded("INFILE=/home/u/in.tga OUTFILE=/tmp/out.tga")},
    {SlashRule::kPathWhenSlashInside,
     {"in", "out", "/home/u/x.tga"},
     failed(TK_ERR_FAIL, kBadPositional)},
    {SlashRule::kAlwaysLetter,
     {"in", "out", "/home/u/x.tga"},
     succeeded("INFILE=in OUTFILE=out H=ome/u/x.tga")},
    {SlashRule::kAlwaysLetter, {"/home/u/in.tga", "/tmp/out.tga"}, failed(TK_ERR_FAIL, kRequired)},
    {SlashRule::kPathWhenSlashInside,
     {"in", "out", "/X12"},
     succeeded("INFILE=in OUTFILE=out X=12")},
    {SlashRule::kPathWhenSlashInside,
     {"in", "out", "/x", "12"},
     succeeded("INFILE=in OUTFILE=out X=12")},
    {SlashRule::kPathWhenSlashInside,
     {"in", "out", "/X", "a/b"},
     succeeded("INFILE=in OUTFILE=out X=a/b")},
    {SlashRule::kPathWhenSlashInside,
     {"in", "out", "-Xa/b"},
     succeeded("INFILE=in OUTFILE=out X=a/b")},
    {SlashRule::kAlwaysLetter, {"in", "out", "/Xa/b"}, succeeded("INFILE=in OUTFILE=out X=a/b")},
};

TEST_F(ArgParseTest, SlashSwitchesAndPaths) {
  for (const SlashCase& c : kSlashCases) {
    SCOPED_TRACE(c.args.back());
    // The rule stays in force until it is set again, so it is set for every case and the fixture's
    // TearDown puts the native one back.
    tarsio::detail::set_slash_rule(c.rule);
    expect_outcome(argtest::parse_command_line(kTool, c.args), c.expected);
  }
}

TEST_F(ArgParseTest, AbsolutePathsAreFileNamesOnThisSystem) {
  // Guards the premise of this test: a rule left behind by another test would make the result
  // below say nothing about the platform's default.
  ASSERT_EQ(tarsio::detail::slash_rule(), tarsio::detail::native_slash_rule());
  Outcome outcome = argtest::parse_command_line(kTool, {"/home/u/in.tga", "/tmp/out.tga", "/X3"});
#if defined(_WIN32)
  // Here "/home/u/in.tga" goes to the H entry, which leaves too few words for INFILE and OUTFILE.
  expect_outcome(outcome, failed(TK_ERR_FAIL, kRequired));
#else
  // The second '/' makes both paths bare words, while "/X3" has just the one and stays a letter
  // keyword.
  expect_outcome(outcome, succeeded("INFILE=/home/u/in.tga OUTFILE=/tmp/out.tga X=3"));
#endif
}

// argparse itself, with the pending slot given and read back.
struct PendingCase {
  // The pending values are indexes into the template, or -1 for none. A pending entry is the one
  // that bare words go to before any positional entry is considered.
  const char* label;
  const ArgTemplate* argTemplate;
  std::vector<std::string> args;
  int pendingBefore;
  Outcome expected;
  int pendingAfter;
};

// In kMultiArray the indexes are I = 0, X = 1 and NAME = 2. With 1 pending, the bare word "7"
// lands in X and the slot stays pending. With 0 pending, "-X", "1", "z" first fills X, which
// resets pending to -1, so "z" goes to NAME rather than to I. A multi-value entry reached at the
// end of the line stays pending, as "-I" alone shows by leaving 0.
const PendingCase kPendingCases[] = {
    {"pending keyword takes a bare word", kMultiArray, {"7"}, 1, succeeded("X=7"), 1},
    {"pending multi keyword takes bare words", kMultiArray, {"7", "8"}, 0, succeeded("I=[7,8]"), 0},
    {"no pending: positional takes it", kMultiArray, {"7"}, -1, succeeded("NAME=7"), -1},
    {"no pending, no positional", kMultiNoBare, {"7"}, -1, failed(TK_ERR_FAIL, kBadPositional), -1},
    {"multi name last", kMultiArray, {"-I"}, -1, succeeded(""), 0},
    {"multi values up to the end", kMultiArray, {"-I", "a", "b"}, -1, succeeded("I=[a,b]"), 0},
    {"multi values followed by a keyword",
     kMultiArray,
     {"-I", "a", "-X", "1"},
     -1,
     succeeded("I=[a] X=1"),
     -1},
    {"a single-value keyword ends the pending entry",
     kMultiArray,
     {"-X", "1", "z"},
     0,
     succeeded("X=1 NAME=z"),
     -1},
};

TEST_F(ArgParseTest, BareWordsAndThePendingSlot) {
  for (const PendingCase& c : kPendingCases) {
    SCOPED_TRACE(c.label);
    // The error state carries over from one case to the next, so without this a success after a
    // failed case would still show the old code and text.
    ClearError();
    Argv argv(c.args);
    int count = argv.count();
    char** position = argv.data();
    int pending = c.pendingBefore;
    int entries = 0;
    while (c.argTemplate[entries].flags != 0)
      ++entries;
    // The slots must start out as zero, because describe takes any nonzero slot as set;
    // constructing the vector with a size value-initializes them.
    std::vector<ArgValue> values(static_cast<size_t>(entries));
    int ok = argparse(values.data(), &count, &position, c.argTemplate, 0, &pending);
    Outcome outcome;
    outcome.ok = ok != 0;
    // The slots are dumped only after success; a failed outcome carries an empty dump, as failed()
    // builds it.
    outcome.slots = ok != 0 ? argtest::describe(values.data(), c.argTemplate) : "";
    outcome.code = gErrorCode;
    outcome.message = gErrorText;
    expect_outcome(outcome, c.expected);
    EXPECT_EQ(pending, c.pendingAfter);
    if (ok != 0) {
      // A successful parse of the whole line leaves no words over. After a failure the count is
      // not checked.
      EXPECT_EQ(count, 0);
    }
    // The multi-value arrays belong to the values; release them the way FreeArgs would.
    for (int i = 0; i < entries; ++i) {
      // FreeArgs is not used because the slots live in the vector. An unset slot is null, which
      // free accepts, so this also runs after a failed parse. One free per slot is enough because
      // these cases use array templates; a list slot has separately allocated nodes and would need
      // more.
      if ((c.argTemplate[i].flags & ARG_MULTI) != 0) std::free(values[i].pointer);
    }
  }
}

// A partial parse hands back what it did not parse.
constexpr ArgTemplate kCommand[] = {{ARG_LETTER | ARG_SWITCH, "V", ""},
                                    {ARG_POSITIONAL | ARG_STOP, "COMMAND", ""},
                                    {0, nullptr, nullptr}};
// Stops at a switch instead of at a positional entry, and has no place for bare words, so a word
// such as "file" has to be handed back.
constexpr ArgTemplate kStopAtV[] = {{ARG_LETTER | ARG_SWITCH | ARG_STOP, "V", ""},
                                    {ARG_LETTER | ARG_SWITCH, "Q", ""},
                                    {0, nullptr, nullptr}};

// The slots expected after a partial parse, and the words expected to be left over, in their
// original order.
struct RestCase {
  const ArgTemplate* argTemplate;
  std::vector<std::string> args;
  std::string slots;
  std::vector<std::string> rest;
};

// In the first row "a" is parsed and the parse ends there, leaving "b" and "c". In the row "-Q",
// "file", "-V" the parse ends at "file", before the stop entry is reached: it still succeeds, and
// the rest begins with the very word that could not be placed. In the last row "-V" is itself
// parsed before the stop, so only the second "-Q" remains.
const RestCase kRestCases[] = {
    // Without ARG_STOP entries the stop condition holds at once.
    {kOptionalFiles, {"a", "b", "c"}, "INFILE=a", {"b", "c"}},
    {kCommand, {"-V", "run", "x", "-V"}, "V=" + number(1) + " COMMAND=run", {"x", "-V"}},
    {kCommand, {"run", "-V"}, "COMMAND=run", {"-V"}},
    {kStopAtV, {"-Q", "file", "-V"}, "Q=" + number(1), {"file", "-V"}},
    {kStopAtV, {"-Q", "-V", "-Q"}, "V=" + number(1) + " Q=" + number(1), {"-Q"}},
};

TEST_F(ArgParseTest, PartialParseStopsAndHandsBackTheRest) {
  for (const RestCase& c : kRestCases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    Argv argv(c.args);
    int count = argv.count();
    char** position = argv.data();
    // The final 1 asks for a partial parse. The vector has no program name here, so parsing begins
    // at its first word.
    ArgValue* values = ParseArgs(&count, &position, c.argTemplate, 1);
    ASSERT_NE(values, nullptr) << gErrorText;
    EXPECT_EQ(argtest::describe(values, c.argTemplate), c.slots);
    // ParseArgs moves position to the first word it did not take and lowers count to the number
    // left, so the two together delimit the rest.
    std::vector<std::string> rest(position, position + count);
    EXPECT_EQ(rest, c.rest);
    FreeArgs(values, c.argTemplate);
  }
}

TEST_F(ArgParseTest, CountBelowZeroIsReported) {
  Argv argv({"a"});
  int count = -1;
  char** position = argv.data();
  // The result is null, so there is nothing to release; the message shows that the negative count
  // was noticed and not taken for an empty line.
  EXPECT_EQ(ParseArgs(&count, &position, kOptionalFiles, 0), nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_STREQ(gErrorText, "parsed too many args! I don't know why.  Bugs in argparse()");
}

TEST_F(ArgParseTest, EmptyTemplateWithoutArgumentsGivesOneZeroSlot) {
  int count = 0;
  char* nothing[] = {nullptr};
  char** position = nothing;
  ArgValue* values = ParseArgs(&count, &position, kEmpty, 0);
  // Null means failure to the callers, so even a template without entries must give a real array.
  // It has at least one slot, which makes reading values[0] below valid.
  ASSERT_NE(values, nullptr);
  EXPECT_FALSE(argtest::slot_set(values[0]));
  FreeArgs(values, kEmpty);
}

TEST_F(ArgParseTest, TextsPointIntoTheVectorAndListNamesAreCopies) {
  Argv argv({"prog", "in", "out", "-X", "7"});
  ArgValue* values = ParseCommandLine(argv.count(), argv.data(), kTool);
  ASSERT_NE(values, nullptr) << gErrorText;
  // EXPECT_EQ on character pointers compares addresses, not text. The slot refers to the caller's
  // own string, so the argument vector must outlive the values. For X the word is number 4, since
  // "-X" and its value are separate arguments.
  EXPECT_EQ(values[0].text, argv.data()[1]);
  EXPECT_EQ(values[2].text, argv.data()[4]);
  FreeArgs(values, kTool);

  Argv list_argv({"prog", "-I", "a", "b"});
  values = ParseCommandLine(list_argv.count(), list_argv.data(), kMultiList);
  ASSERT_NE(values, nullptr) << gErrorText;
  const Node* first = values[0].list->list.head;
  // A list ends in a node whose next is null, so a head with a null next would mean that the list
  // is empty and has no name to compare.
  ASSERT_NE(first->next, nullptr);
  EXPECT_STREQ(first->name, "a");
  // Same text at a different address: list names are copies, unlike the texts in single-value
  // slots.
  EXPECT_NE(first->name, list_argv.data()[2]);
  EXPECT_EQ(values[0].list->name, nullptr);
  FreeArgs(values, kMultiList);
}

TEST_F(ArgParseTest, PrintUsageWritesHeaderAndHelpTexts) {
  // The usage line comes first and the help texts follow in template order with nothing added
  // between them; line breaks come from the texts themselves.
  std::string expected = "Usage: Brisel INFILE OUTFILE\n";
  for (const ArgTemplate* entry = kTool; entry->flags != 0; ++entry)
    expected += entry->help;
  // The capture has to be in place before PrintUsage writes, and finish hands back what was
  // written since.
  tarsio::test::CapturedStdout out;
  PrintUsage("Usage: Brisel INFILE OUTFILE\n", kTool);
  EXPECT_EQ(out.finish(), expected);
}

// Out-of-memory failures, reached through the allocation limit. The limit lets the value array
// (one slot) through and stops the allocation named in the label.
constexpr ArgTemplate kOnlyArray[] = {{ARG_LETTER | ARG_MULTI | ARG_KEYWORD, "I", ""},
                                      {0, nullptr, nullptr}};
// One entry, like kOnlyArray, so that the value array fits a limit of one slot and the failure
// comes from the list's own allocations.
constexpr ArgTemplate kOnlyList[] = {{ARG_LETTER | ARG_MULTI | ARG_LIST | ARG_KEYWORD, "I", ""},
                                     {0, nullptr, nullptr}};

struct MemoryCase {
  const char* label;
  const ArgTemplate* argTemplate;
  std::vector<std::string> args;
  // The limit applies to a single allocation, in bytes, not to the sum of them.
  size_t limit;
  std::string message;
};

// Larger than a list header or a node, so only a long value's name copy goes beyond the limit.
const size_t kRecordLimit = std::max(sizeof(NamedList), sizeof(Node));
// The copy needs at least kRecordLimit + 8 bytes, while the list header and the node stay within
// kRecordLimit.
const std::string kLongValue(kRecordLimit + 8, 'v');

// kFiles has two entries, so its value array already exceeds one slot. The two node rows differ in
// where the long value stands: as the first value it fails with the "(3)" message, after a short
// "a" with "(2)".
const MemoryCase kMemoryCases[] = {
    {"value array", kFiles, {"a", "b"}, sizeof(ArgValue), "Out of mem for arguement pointers"},
    {"multi-value array",
     kOnlyArray,
     {"-I", "a"},
     sizeof(ArgValue),
     "Out of mem parsing multiargs"},
    {"list header", kOnlyList, {"-I", "a"}, sizeof(ArgValue), "\nOut Of mem paring multiargs list"},
    {"first node",
     kOnlyList,
     {"-I", kLongValue},
     kRecordLimit,
     "\nOut Of mem paring multiargs list (3)"},
    {"later node",
     kOnlyList,
     {"-I", "a", kLongValue},
     kRecordLimit,
     "\nOut Of mem paring multiargs list (2)"},
};

TEST_F(ArgParseTest, OutOfMemoryIsReported) {
  for (const MemoryCase& c : kMemoryCases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> words{"prog"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    Argv argv(words);
    ClearError();
    ArgValue* values = nullptr;
    {
      // The block ends the limit right after the parse, so the dump, the release and the next case
      // run without it.
      argtest::ScopedAllocationLimit limit(c.limit);
      values = ParseCommandLine(argv.count(), argv.data(), c.argTemplate);
    }
    expect_outcome(argtest::finish(values, c.argTemplate), failed(TK_ERR_NOMEM, c.message));
  }
}

TEST_F(ArgParseTest, FailedCollectKeepsTheOldValues) {
  Argv first({"a", "b"});
  // The first value is passed on its own, so count and position describe just the words after it:
  // here 1 and the word "b".
  int count = first.count() - 1;
  char** position = first.data() + 1;
  // Null for the old values starts a new array, which becomes "a", "b" and a closing null.
  void* held = CollectMultiArgs(first.data()[0], &count, &position, kOnlyArray, nullptr, 0);
  ASSERT_NE(held, nullptr);

  Argv more({"c"});
  count = more.count() - 1;
  position = more.data() + 1;
  {
    // Adding "c" needs room for three texts and the closing null, more than the one slot allowed,
    // so the growth fails.
    argtest::ScopedAllocationLimit limit(sizeof(ArgValue));
    EXPECT_EQ(CollectMultiArgs(more.data()[0], &count, &position, kOnlyArray, held, 0), nullptr);
  }
  EXPECT_EQ(gErrorCode, TK_ERR_NOMEM);
  // A null result does not release or alter the old array. It still belongs to the caller, who
  // must keep the old pointer instead of overwriting it with the result, and free it.
  auto** texts = static_cast<const char**>(held);
  ASSERT_STREQ(texts[0], "a");
  ASSERT_STREQ(texts[1], "b");
  EXPECT_EQ(texts[2], nullptr);
  std::free(held);
}

}  // namespace
