/*
 * Checks how a response file line is cut into words and how files named with @ on a command line
 * feed a parser driven by argument templates. One table runs SplitWords on its own. The other
 * tests write small files into a temporary directory that is also the working directory, so bare
 * names like @args resolve there, then compare the parsed values or the error code and text.
 * Expected error text runs from the innermost cause outwards, with one read error for each file
 * that was open. A few tests call the parser's entry points directly because they need the value
 * array after a failure, the words left over, or a memory limit around the call alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "argparse_helpers.hpp"
#include "tarsio/argparse.h"
#include "tarsio/detail/argparse.hpp"
#include "tarsio/error.h"
#include "test_support.hpp"

namespace {

using argtest::expect_outcome;
using argtest::failed;
using argtest::kFiles;
using argtest::kListNoBare;
using argtest::kMultiArray;
using argtest::kMultiNoBare;
using argtest::kOptionalFiles;
using argtest::kTool;
using argtest::Outcome;
using argtest::succeeded;
using tarsio::detail::kMaxLineWords;
using tarsio::detail::kMaxResponseDepth;
using tarsio::detail::kResponseLineBuffer;
using tarsio::test::TempDir;
using tarsio::test::write_file;

std::string read_error(const std::string& name, int line) {
  return "Error reading responce file '" + name + "' at line #" + std::to_string(line);
}

// `max` limits how many words are stored, while `found` counts all the words in the text. "a b c
// d" with max 2 stores a and b but still reports 4, which is how a caller can tell that words were
// left out.
struct SplitCase {
  const char* text;
  int max;
  std::vector<std::string> words;
  int found;
};

// The quote rules are the subtle part. A quote at the start of a word is dropped and its partner
// ends the word even without a space, so "a;b c"d gives two words. A quote inside a word stays in
// it, yet still protects spaces up to the next quote, which is dropped: ab"c d" becomes ab"c d. A
// backslash keeps a quote from closing but remains in the word, and it does not protect a space. A
// semicolon outside quotes ends the line.
const SplitCase kSplitCases[] = {
    {"a \"b c\" d;e f", 64, {"a", "b c", "d"}, 3},
    {"\"a\\\"b\"", 64, {"a\\\"b"}, 1},
    {"ab\"c d\" e", 64, {"ab\"c d", "e"}, 2},
    {"\"\" x", 64, {"", "x"}, 2},
    {" \ta\v\fb\r\n", 64, {"a", "b"}, 2},
    {"; only a comment", 64, {}, 0},
    {"a;b", 64, {"a"}, 1},
    {"\"a;b c\"d", 64, {"a;b c", "d"}, 2},
    {"\"open to the end", 64, {"open to the end"}, 1},
    {"a\\ b", 64, {"a\\", "b"}, 2},
    {"\"a\\b\" c", 64, {"a\\b", "c"}, 2},
    {"", 64, {}, 0},
    {"a b c d", 2, {"a", "b"}, 4},
    {"a b", 0, {}, 2},
};

TEST(SplitWordsTest, SplitsLikeAResponseFileLine) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.text);
    // SplitWords takes a writable buffer, so each case works on its own copy. The copy's address
    // also fills the word array as a marker that is not null, which sets untouched entries apart
    // from the terminator.
    std::string text = c.text;
    // One extra entry beyond max + 1, to see that nothing is written past the terminator.
    std::vector<char*> words(static_cast<size_t>(c.max) + 2, text.data());
    int found = SplitWords(text.data(), c.max, words.data());
    EXPECT_EQ(found, c.found);
    // Taken from the expected words and not from `found`, which may be larger than the number of
    // entries stored.
    const size_t stored = c.words.size();
    for (size_t i = 0; i < stored; ++i)
      EXPECT_EQ(std::string(words[i]), c.words[i]);
    // The null entry follows the last stored word, even when the limit cut the list short: at
    // index 2 for "a b c d" with max 2, and at index 0 with max 0.
    EXPECT_EQ(words[stored], nullptr);
    EXPECT_EQ(words[static_cast<size_t>(c.max) + 1], text.data());
  }
}

class ResponseFileTest : public tarsio::test::ErrorStateTest {
 protected:
  // Some tests write the same name twice and count on the second text replacing the first.
  void write(const std::string& name, const std::string& text) {
    write_file(dir_.file(name), text);
  }

  // Must be declared before `cwd_`, whose initializer uses its path. Members are destroyed in
  // reverse order, so the working directory guard also goes before the directory does.
  TempDir dir_;
  tarsio::test::ScopedCwd cwd_{dir_.path()};
};

// `files` holds pairs of file name and content, and `args` the words of the command line. An empty
// `files` list serves the cases where the named file must not exist.
struct FileCase {
  const char* label;
  const ArgTemplate* argTemplate;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  Outcome expected;
};

const FileCase kFileCases[] = {
    {"same as typing the words",
     kTool,
     {{"args", "in.tga out.tga -X5\n"}},
     {"@args"},
     succeeded("INFILE=in.tga OUTFILE=out.tga X=5")},
    {"every line must satisfy the required entries",
     kTool,
     {{"args", "in.tga\nout.tga -X5\n"}},
     {"@args"},
     failed(TK_ERR_READ, "Required Argument Missing\n" + read_error("args", 1))},
    {"last line without a line break",
     kTool,
     {{"args", "in.tga out.tga\n-X57"}},
     {"@args"},
     succeeded("INFILE=in.tga OUTFILE=out.tga X=57")},
    {"CR LF line ends",
     kTool,
     {{"args", "in.tga out.tga\r\n-X5\r\n"}},
     {"@args"},
     succeeded("INFILE=in.tga OUTFILE=out.tga X=5")},
    {"quoted names",
     kTool,
     {{"args", "\"my in.tga\" out.tga ; -X5\n"}},
     {"@args"},
     succeeded("INFILE=my in.tga OUTFILE=out.tga")},
    {"skipped lines still count",
     kFiles,
     {{"args", "\n   \n; note\nin.tga\n"}},
     {"@args"},
     failed(TK_ERR_READ, "Required Argument Missing\n" + read_error("args", 4))},
    {"words before and after the file",
     kTool,
     {{"args", "out.tga\n"}},
     {"in.tga", "@args", "-X1"},
     succeeded("INFILE=in.tga OUTFILE=out.tga X=1")},

    // Bare words continue a multi-value keyword across lines, files and the command line.
    {"multi values continue on the next line",
     kMultiNoBare,
     {{"f", "-I a b\nc d\n"}},
     {"@f"},
     succeeded("I=[a,b,c,d]")},
    {"multi list values continue on the next line",
     kListNoBare,
     {{"f", "-I a b\nc d\n"}},
     {"@f"},
     succeeded("I={a,b,c,d}")},
    {"multi values from a named file",
     kMultiNoBare,
     {{"f", "a b\nc\n"}},
     {"-I", "@f"},
     succeeded("I=[a,b,c]")},
    {"multi values into and out of a file",
     kMultiNoBare,
     {{"f", "b\nc\n"}},
     {"-I", "a", "@f", "d"},
     succeeded("I=[a,b,c,d]")},
    {"no pending entry: only positionals take bare words",
     kMultiNoBare,
     {{"f", "-I a b -X 1\nc\n"}},
     {"@f"},
     failed(TK_ERR_READ, "Bad positional arguement?\n" + read_error("f", 2))},
    {"no pending entry: the positional takes it",
     kMultiArray,
     {{"f", "-I a b -X 1\nc\n"}},
     {"@f"},
     succeeded("I=[a,b] X=1 NAME=c")},

    // A keyword whose value names a file takes that file's bare words, and only those.
    {"keyword value from a file",
     kMultiArray,
     {{"x", "7\n"}},
     {"-X", "@x", "n"},
     succeeded("X=7 NAME=n")},
    {"later word of the file replaces", kMultiArray, {{"x", "1 2\n"}}, {"-X@x"}, succeeded("X=2")},
    {"positional value from a file",
     kOptionalFiles,
     {{"f", "a.tga\n"}},
     {"INFILE=@f", "b.tga"},
     succeeded("INFILE=a.tga OUTFILE=b.tga")},
    {"keyword on two lines keeps the later",
     kMultiNoBare,
     {{"f", "-X 1\n-X 2\n"}},
     {"@f"},
     succeeded("X=2")},

    // Files naming files.
    {"nested file read in place",
     kTool,
     {{"a", "in.tga @b -Y2\n"}, {"b", "out.tga -X5\n"}},
     {"@a"},
     succeeded("INFILE=in.tga OUTFILE=out.tga X=5 Y=2")},
    {"failure inside a nested file",
     kFiles,
     {{"a", "\n@b\n"}, {"b", "x y z\n"}},
     {"@a"},
     failed(TK_ERR_READ,
            "Bad positional arguement?\n" + read_error("b", 1) + "\n" + read_error("a", 2))},
    {"missing file",
     kTool,
     {},
     {"@nofile"},
     failed(TK_ERR_OPEN, "Couldn't open responce file 'nofile'")},
    {"missing nested file",
     kTool,
     {{"a", "in.tga out.tga @gone\n"}},
     {"@a"},
     failed(TK_ERR_READ, "Couldn't open responce file 'gone'\n" + read_error("a", 1))},
    {"missing file after a keyword",
     kMultiArray,
     {},
     {"-X", "@gone"},
     failed(TK_ERR_OPEN, "Couldn't open responce file 'gone'")},
};

TEST_F(ResponseFileTest, FilesAgainstTemplates) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.label);
    // Each case gets an empty directory, so a file left by one case cannot satisfy a later case
    // that expects it to be missing.
    TempDir scratch;
    tarsio::test::ScopedCwd inside(scratch.path());
    for (const auto& [name, text] : c.files)
      write_file(scratch.file(name), text);
    expect_outcome(argtest::parse_command_line(c.argTemplate, c.args), c.expected);
  }
}

TEST_F(ResponseFileTest, LinesAreExpandedForEnvironmentReferences) {
  tarsio::test::ScopedEnv pictures("TARSIO_ARGS_TEST_DIR", "pictures");
  write("args", "%TARSIO_ARGS_TEST_DIR%/in.tga out.tga\n");
  expect_outcome(argtest::parse_command_line(kTool, {"@args"}),
                 succeeded("INFILE=pictures/in.tga OUTFILE=out.tga"));
}

TEST_F(ResponseFileTest, ReadErrorIsReported) {
  // A directory opens as a stream on POSIX, and its first read fails; Windows opens no directory.
  std::filesystem::create_directory(dir_.file("folder"));
  expect_outcome(argtest::parse_command_line(kTool, {"@folder"}),
                 tarsio::test::kWindows
                     ? failed(TK_ERR_OPEN, "Couldn't open responce file 'folder'")
                     : failed(TK_ERR_READ, read_error("folder", 0)));
}

TEST_F(ResponseFileTest, SelfNamingFilesStopAtTheNestingLimit) {
  const std::string limit =
      "Response files nested more than " + std::to_string(kMaxResponseDepth) + " deep at ";
  write("self", "@self\n");
  // Every level that was opened adds one read error behind the limit message, so the expected text
  // holds exactly kMaxResponseDepth of them.
  std::string expected = limit + "'self'";
  for (int level = 0; level < kMaxResponseDepth; ++level)
    expected += "\n" + read_error("self", 1);
  expect_outcome(argtest::parse_command_line(kTool, {"@self"}), failed(TK_ERR_READ, expected));

  ClearError();
  write("ping", "@pong\n");
  write("pong", "\n@ping\n");
  // ping is level 1, so odd levels are ping and even levels pong. The refused file would be level
  // kMaxResponseDepth + 1: with a limit of 2, ping and pong are open and the third file, ping, is
  // refused.
  expected = limit + (kMaxResponseDepth % 2 == 0 ? "'ping'" : "'pong'");
  // Counts down because the innermost file reports first. pong names ping on its second line,
  // hence the 2.
  for (int level = kMaxResponseDepth; level >= 1; --level) {
    expected += "\n" + (level % 2 == 1 ? read_error("ping", 1) : read_error("pong", 2));
  }
  expect_outcome(argtest::parse_command_line(kTool, {"@ping"}), failed(TK_ERR_READ, expected));
}

TEST_F(ResponseFileTest, LinesWithMoreWordsThanTheLimitAreRefused) {
  struct Case {
    int values;  // words after -I
    bool accepted;
  };
  // The keyword -I is a word too, so kMaxLineWords - 1 values fill the line exactly and one more
  // value exceeds the limit.
  const Case cases[] = {{kMaxLineWords - 1, true}, {kMaxLineWords, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    std::string line = "-I";
    std::string expected = "I=[";
    for (int i = 0; i < c.values; ++i) {
      line += " w" + std::to_string(i);
      expected += (i == 0 ? "w" : ",w") + std::to_string(i);
    }
    write("many", "x.tga\n" + line + "\n");
    Outcome outcome = argtest::parse_command_line(kMultiArray, {"@many"});
    if (c.accepted) {
      expect_outcome(outcome, succeeded(expected + "] NAME=x.tga"));
    } else {
      expect_outcome(outcome,
                     failed(TK_ERR_READ, "More than " + std::to_string(kMaxLineWords) +
                                             " words in one line\n" + read_error("many", 2)));
    }
  }
}

TEST_F(ResponseFileTest, LongLinesAreReadInPieces) {
  // Each piece is parsed as a line of its own; the multi-value entry continues across them, and
  // the word standing across the piece boundary becomes two words.
  const size_t piece = static_cast<size_t>(kResponseLineBuffer) - 1;
  // Grows by 11 characters a step until it passes the first piece by at least 100, so the second
  // piece holds whole words as well as the cut one.
  std::string line = "-I";
  while (line.size() < piece + 100)
    line += " abcdefghij";
  // Spaces stand at offsets 2, 13, 24 and so on. If a different buffer size put one beside the
  // boundary, no word would be cut and the test would miss its point, so it stops here.
  ASSERT_NE(line[piece - 1], ' ');
  ASSERT_NE(line[piece], ' ');

  std::string expected;
  // The expected list is built by a plain split at spaces, without SplitWords, so it does not
  // depend on the code under test. The parts are the two pieces and the separate last line.
  for (const std::string& part : {line.substr(0, piece), line.substr(piece), std::string("z")}) {
    size_t at = 0;
    while (at < part.size()) {
      size_t end = part.find(' ', at);
      if (end == std::string::npos) end = part.size();
      std::string word = part.substr(at, end - at);
      // -I is the keyword that opens the list, not one of its values.
      if (!word.empty() && word != "-I") expected += (expected.empty() ? "" : ",") + word;
      at = end + 1;
    }
  }
  write("long", line + "\nz\n");
  expect_outcome(argtest::parse_command_line(kMultiNoBare, {"@long"}),
                 succeeded("I=[" + expected + "]"));

  // Messages count the pieces as lines.
  write("long", line + "\n-X\n");
  expect_outcome(argtest::parse_command_line(kMultiNoBare, {"@long"}),
                 failed(TK_ERR_READ, "Missing Argument after KEYWORD\n" + read_error("long", 3)));
}

TEST_F(ResponseFileTest, ValuesFromEarlierLinesStayAfterAFailure) {
  write("args", "in.tga out.tga\n-X 1\nstray\n");
  std::vector<ArgValue> values(6);
  int pending = -1;
  EXPECT_EQ(ReadResponseFile("args", values.data(), kTool, 0, &pending), 0);
  EXPECT_EQ(gErrorCode, TK_ERR_READ);
  EXPECT_EQ(std::string(gErrorText), "Bad positional arguement?\n" + read_error("args", 3));
  EXPECT_EQ(argtest::describe(values.data(), kTool), "INFILE=in.tga OUTFILE=out.tga X=1");
}

TEST_F(ResponseFileTest, PartialParseDropsTheRestOfALine) {
  write("args", "a b c\n");
  argtest::Argv argv({"@args", "d"});
  int count = argv.count();
  char** position = argv.data();
  // With 1 as the last argument the parse may stop early. It takes "a" for INFILE and drops b and
  // c, so OUTFILE stays unset. `count` and `position` move past @args as one word and leave "d"
  // for the caller.
  ArgValue* values = ParseArgs(&count, &position, kOptionalFiles, 1);
  ASSERT_NE(values, nullptr) << gErrorText;
  EXPECT_EQ(argtest::describe(values, kOptionalFiles), "INFILE=a");
  EXPECT_EQ(std::vector<std::string>(position, position + count), std::vector<std::string>{"d"});
  FreeArgs(values, kOptionalFiles);
}

TEST_F(ResponseFileTest, OutOfMemoryForALineCopy) {
  const std::string line(64, 'n');
  write("args", line + "\n");
  ClearError();
  argtest::Argv argv({"prog", "@args"});
  ArgValue* values = nullptr;
  {
    // A copy of the 64 characters needs at least 65 bytes with its terminator, one more than the
    // limit lets through, while smaller requests still succeed. The limit covers only the parse:
    // `argv` is built before it, and the result is examined after it ends.
    argtest::ScopedAllocationLimit limit(line.size());
    values = ParseCommandLine(argv.count(), argv.data(), kOptionalFiles);
  }
  expect_outcome(argtest::finish(values, kOptionalFiles),
                 failed(TK_ERR_READ, "Out of memory parsing responce file 'args' at line #1" +
                                         read_error("args", 1)));
}

}  // namespace
