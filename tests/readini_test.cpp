/*
 * Each test writes small ini texts into a fresh temporary directory that is also the current
 * directory, reads them with ReadIniFile, and compares a one-line description of the resulting
 * lists, and often the captured standard output, with expected strings. The reader's options, the
 * environment, the macro variables and the allocation limit live outside the IniFile and outlast a
 * read, so the fixtures put options and limit back around each test. In most tests the path is the
 * same: set options, write the file, capture output, read, describe, then free. Describing must
 * come before freeing, because the lists belong to the IniFile.
 */
#include "tarsio/readini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tarsio/error.h"
#include "tarsio/macro.h"
#include "tarsio/platform.h"
#include "tarsio/tfs_path.h"
#include "tarsio/tfs_search.h"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tarsio::test::CapturedStdout;
using tarsio::test::ScopedCwd;
using tarsio::test::ScopedEnv;
using tarsio::test::TempDir;
using tarsio::test::write_file;

// The reader's options; a default-constructed value holds the defaults.
struct Options {
  // When false, "[main]" continues an earlier "[Main]", which keeps its first spelling; when true
  // they are two sections.
  bool case_sensitive = true;
  // When true, a header is split at its comma: "[Tools, c:\bin]" becomes the name "[Tools]" and
  // the value "c:\bin". When false the header line is the name as it stands.
  bool section_values = false;
  // When true, blank lines become entries with an empty name, and so do lines that hold only a
  // comment.
  bool keep_blank = false;
  // Trimming comes before the test for a header: with false, an indented "  [S]" is not seen as
  // one, and its line counts as an entry without a section.
  bool trim = true;
  bool comments = true;
  // When false, a comment marker counts only at the start of a line, but after trimming, so "  ;
  // note" is still dropped while "x = 5 ; five" keeps its tail.
  bool anywhere = true;
  // When false, a repeated header opens a second section of the same name instead of adding to the
  // first.
  bool merge = true;
  bool report_missing = false;
  // When true, #define sets a macro variable and leaves the environment alone.
  bool macros = false;
  bool slash = false;
  bool warn = false;
  // When true, a file is read with its own directory as the current one, which changes which file
  // an #include finds first.
  bool change_dir = false;
  // Null and "" both select the default marker, the semicolon; the same holds for the section
  // opening below, whose default is "[".
  const char* comment = nullptr;
  const char* open = nullptr;
};

// Writes all the options, not just the changed ones, so nothing set by an earlier case survives.
// The two strings passed on are literals or null, so they stay valid after the Options value is
// gone.
void apply(const Options& o) {
  IniSetCaseSensitive(o.case_sensitive);
  IniSetSectionValues(o.section_values);
  IniSetKeepBlankLines(o.keep_blank);
  IniSetTrimLines(o.trim);
  IniSetComments(o.comments);
  IniSetCommentsAnywhere(o.anywhere);
  IniSetMergeSections(o.merge);
  IniSetReportMissingEnv(o.report_missing);
  IniSetMacros(o.macros);
  IniSetSlashComments(o.slash);
  IniSetWarnDuplicates(o.warn);
  IniSetChangeDir(o.change_dir);
  IniSetCommentString(o.comment);
  IniSetSectionOpen(o.open);
}

// Sections and entries in one line: [name]=value@line{entry@line|entry@line} [next]...
std::string describe(const IniFile* ini) {
  // A failed read gets a text of its own, distinct from the empty string of an IniFile without
  // sections, so tests can expect a failure by comparing strings.
  if (ini == nullptr) return "(null)";
  std::string out;
  // The list ends in a marker node whose next is null. The loop stops on that node and never
  // treats it as a section; an empty list has the marker as its head. The cast below relies on the
  // Node standing at the start of IniSection.
  for (Node* s = ini->sections.list.head; s->next != nullptr; s = s->next) {
    const auto* section = reinterpret_cast<const IniSection*>(s);
    if (!out.empty()) out += ' ';
    out += s->name;
    // A header such as "[Other,]" has a null value, not an empty one: an empty string would show
    // up here as a bare "=".
    if (section->value != nullptr) out += std::string("=") + section->value;
    out += "@" + std::to_string(section->line) + "{";
    for (Node* e = section->entries.list.head; e->next != nullptr; e = e->next) {
      if (e != section->entries.list.head) out += '|';
      out += std::string(e->name) + "@" + std::to_string(reinterpret_cast<IniEntry*>(e)->line);
    }
    out += "}";
  }
  return out;
}

// Returns the paths in list order, which is the order in which the files were first read.
std::vector<std::string> file_nodes(const IniFile* ini) {
  std::vector<std::string> names;
  for (Node* f = ini->files.list.head; f->next != nullptr; f = f->next)
    names.emplace_back(f->name);
  return names;
}

// Replaces every "%P" in `text` by `path`.
std::string with_path(std::string text, const std::string& path) {
  // The search resumes behind the inserted path, so a path that itself contains "%P" is not
  // expanded again and the loop ends.
  for (size_t at = text.find("%P"); at != std::string::npos; at = text.find("%P", at)) {
    text.replace(at, 2, path);
    at += path.size();
  }
  return text;
}

// Runs with the temporary directory as current directory, so tests can pass bare names such as
// "t.ini" to the reader and predict the paths it builds.
class IniTest : public tarsio::test::ErrorStateTest {
 protected:
  void SetUp() override {
    apply(Options{});
    ErrorStateTest::SetUp();
  }
  void TearDown() override {
    apply(Options{});
    ErrorStateTest::TearDown();
    // Zero lifts the limit. Doing it here keeps a limit from one test out of the next.
    tarsio::platform::set_allocation_limit(0);
  }
  // The path the reader builds for `name`: the current directory joined with a backslash.
  static std::string joined(const std::string& name) {
    // The separator is a backslash on every platform, while slashes inside the name stay: in
    // /tmp/x, "sub/b.ini" gives "/tmp/x\sub/b.ini". Messages and file nodes are compared with
    // exactly this spelling.
    return fs::current_path().string() + "\\" + name;
  }

  // The order of these two members matters: cwd_ is initialized from top_, and since members are
  // destroyed in reverse, it is gone before the directory object is.
  TempDir top_;
  ScopedCwd cwd_{top_.path()};
};

// Reads `text` as the file t.ini; returns the description and what was printed.
struct Outcome {
  // Holds "(null)" when the read failed.
  std::string sections;
  std::string printed;
  // The reader's counter as it stands after the whole read; included files restart it on the way.
  int32_t no_section_count;
};

// The braces evaluate their parts from left to right, so the lists are described first, then the
// capture ends, then the counter is read. The IniFile is freed last, as describe still walks it;
// after a failed read the null pointer is passed to FreeIniFile, which accepts it.
Outcome read_text(const TempDir& dir, const std::string& text) {
  write_file(dir.file("t.ini"), text);
  CapturedStdout captured;
  IniFile* ini = ReadIniFile(nullptr, "t.ini");
  Outcome outcome{describe(ini), captured.finish(), IniGetNoSectionCount()};
  FreeIniFile(ini);
  return outcome;
}

TEST_F(IniTest, LinesBecomeSectionsAndEntries) {
  struct Case {
    const char* what;
    std::string text;
    // Cases name just the options they change. Designated initializers must follow the declaration
    // order of Options, so reordering its fields breaks these tables at compile time.
    Options options;
    const char* sections;
    const char* printed;  // %P stands for the file's path
  };
  const Case kCases[] = {
      {"plain", "[Main]\na = 1\nb=2\n", {}, "[Main]@1{a = 1@2|b=2@3}", ""},
      {"no final line break", "[Main]\na = 1", {}, "[Main]@1{a = 1@2}", ""},
      {"trimmed, comments and blank lines dropped",
       "[S]\n   x = 5 ; five  \n; note\n\n\t y=1\t\n",
       {},
       "[S]@1{x = 5@2|y=1@5}",
       ""},
      {"CR LF line ends", "[S]\r\na=1\r\n\r\nb=2\r\n", {}, "[S]@1{a=1@2|b=2@4}", ""},
      {"comments at line start only",
       "[S]\nx = 5 ; five\n; note\n  ; indented note\n",
       {.anywhere = false},
       "[S]@1{x = 5 ; five@2}",
       ""},
      {"comments off",
       "[S]\nx=1 ; c\n; whole\n",
       {.comments = false},
       "[S]@1{x=1 ; c@2|; whole@3}",
       ""},
      {"slash comments keep the blank before them",
       "[S]\nx = 5 // five\n// all\n",
       {.slash = true},
       "[S]@1{x = 5 @2}",
       ""},
      {"slashes are plain text by default", "[S]\nurl=http://x\n", {}, "[S]@1{url=http://x@2}", ""},
      {"own comment marker",
       "[S]\nx=1 -- c\ny=2 ; not a comment\n",
       {.comment = "--"},
       "[S]@1{x=1@2|y=2 ; not a comment@3}",
       ""},
      {"empty comment marker means the default",
       "[S]\nx=1 ; c\n",
       {.comment = ""},
       "[S]@1{x=1@2}",
       ""},
      {"blank lines kept",
       "[S]\na=1\n\n   \n; note\nb=2\n",
       {.keep_blank = true},
       "[S]@1{a=1@2|@3|@4|@5|b=2@6}",
       ""},
      {"untrimmed", "[S]\n  a = 1  \r\n", {.trim = false}, "[S]@1{  a = 1  @2}", ""},
      {"untrimmed header is not a header",
       "  [S]\na=1\n",
       {.trim = false},
       "",
       "WARNING: File %P, line 1: No section header.\n"
       "WARNING: File %P, line 2: No section header.\n"},
      {"header line stored whole",
       "[Paths] ; paths\nx=1\n[Paths] extra\ny=2\n",
       {},
       "[Paths]@1{x=1@2} [Paths] extra@3{y=2@4}",
       ""},
      {"own section opening", "<S]\nx=1\n[T]\n", {.open = "<"}, "<S]@1{x=1@2|[T]@3}", ""},
      {"empty section opening means the default", "[S]\nx=1\n", {.open = ""}, "[S]@1{x=1@2}", ""},
      {"entry before any header",
       "a=1\nb=2\n[S]\nc=3\n",
       {},
       "[S]@3{c=3@4}",
       "WARNING: File %P, line 1: No section header.\n"
       "WARNING: File %P, line 2: No section header.\n"},
      {"repeated header continues the section",
       "[A]\nk=1\n[B]\n[A]\nk=2\n",
       {},
       "[A]@1{k=1@2|k=2@5} [B]@3{}",
       ""},
      {"repeated header reported when not merging",
       "[A]\nk=1\n[B]\n[A]\nk=2\n",
       {.merge = false, .warn = true},
       "[A]@1{k=1@2} [B]@3{} [A]@4{k=2@5}",
       "ERROR: file '%P', line 4: duplicate section ([A]), original section in file '%P', "
       "line 1.\n"},
      {"repeated header silent without warning",
       "[A]\nk=1\n[A]\nk=2\n",
       {.merge = false},
       "[A]@1{k=1@2} [A]@3{k=2@4}",
       ""},
      {"merging without regard to case",
       "[Main]\na=1\n[main]\nb=2\n",
       {.case_sensitive = false},
       "[Main]@1{a=1@2|b=2@4}",
       ""},
      {"merging with exact case",
       "[Main]\na=1\n[main]\nb=2\n",
       {},
       "[Main]@1{a=1@2} [main]@3{b=2@4}",
       ""},
      {"section values",
       "[Tools, c:\\bin]\nx=1\n[Other,]\n[Plain]\n[Open, to the end\n[Pad,   v w ]\n",
       {.section_values = true},
       "[Tools]=c:\\bin@1{x=1@2} [Other]@3{} [Plain]@4{} [Open]=to the end@5{} [Pad]=v w @6{}",
       ""},
      {"merged header keeps the first value",
       "[T, a]\n[T, b]\nk=1\n",
       {.section_values = true},
       "[T]=a@1{k=1@3}",
       ""},
      {"directive look-alikes are entries",
       "[S]\n#defineX 1\n#include\n#define\n",
       {},
       "[S]@1{#defineX 1@2|#include@3|#define@4}",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    apply(c.options);
    Outcome outcome = read_text(top_, c.text);
    apply(Options{});
    EXPECT_EQ(outcome.sections, c.sections);
    // Messages name the file by its joined path, not by the bare name passed to ReadIniFile.
    EXPECT_EQ(outcome.printed, with_path(c.printed, joined("t.ini")));
  }
}

TEST_F(IniTest, CountsEntriesBeforeAnyHeader) {
  struct Case {
    std::string text;
    int32_t count;
  };
  // In the last text a, b and c are counted while the comment and the blank line between them are
  // not, which gives 3.
  const Case kCases[] = {
      {"[S]\na=1\n", 0},
      {"a=1\n[S]\nb=2\n", 1},
      {"a=1\nb=2\n; comment\n\nc=3\n[S]\n", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The warning counter runs on from case to case, so only its growth is compared: one warning
    // for each entry that is dropped.
    int32_t warnings = gWarningCount;
    EXPECT_EQ(read_text(top_, c.text).no_section_count, c.count);
    EXPECT_EQ(gWarningCount - warnings, c.count);
  }
}

// A piece holds at most 4095 characters plus the terminator, so 5000 characters arrive as 4095 and
// 905. Each piece counts as a line of its own, which is why z=1, on the third line of the file, is
// reported at 4.
TEST_F(IniTest, LongPhysicalLinesComeInPieces) {
  const std::string a(5000, 'a');
  write_file(top_.file("t.ini"), "[S]\n" + a + "\nz=1\n");
  IniFile* ini = ReadIniFile(nullptr, "t.ini");
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(describe(ini), "[S]@1{" + a.substr(0, 4095) + "@2|" + a.substr(4095) + "@3|z=1@4}");
  FreeIniFile(ini);
}

TEST_F(IniTest, LineReaderHonoursTheBufferSize) {
  struct Case {
    std::string text;
    int32_t size;
    std::vector<std::string> lines;
  };
  // The size includes the terminator: 8 leaves room for 7 characters, so "0123456789" comes as
  // "0123456" and "789". With size 2 each letter is a line, and the line break left over after "c"
  // adds none. Sizes 1 and 0 have no room for text and give no line at all.
  const std::string x(5000, 'x');
  const Case kCases[] = {
      {"0123456789\nab\n", 8, {"0123456", "789", "ab"}},
      {"abc\n", 2, {"a", "b", "c"}},
      {"abc\n", 1, {}},
      {"abc\n", 0, {}},
      // The raw line buffer holds 4096 bytes, whatever the caller offers.
      {x + "\n", 8192, {x.substr(0, 4095), x.substr(4095)}},
      {x + "\n", 4096, {x.substr(0, 4095), x.substr(4095)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 20) + " size " + std::to_string(c.size));
    write_file(top_.file("lines.txt"), c.text);
    FILE* fp = std::fopen(top_.file("lines.txt").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    // Sixteen marker bytes follow the part the reader may use. For size 0 one more byte is added,
    // and the check below then covers the whole buffer, since nothing at all may be written.
    std::vector<char> buf(static_cast<size_t>(c.size > 0 ? c.size : 1) + 16, '#');
    std::vector<std::string> lines;
    while (char* line = ReadIniLine(buf.data(), c.size, fp)) {
      lines.emplace_back(line);
      // No case expects more than three lines, so this bound ends the loop if the reader should
      // fail to reach its null result.
      ASSERT_LE(lines.size(), 10u);
    }
    std::fclose(fp);
    EXPECT_EQ(lines, c.lines);
    for (size_t i = static_cast<size_t>(c.size > 0 ? c.size : 0); i < buf.size(); ++i) {
      ASSERT_EQ(buf[i], '#') << "written past the buffer at " << i;
    }
  }
}

// A definition changes the environment of the test process and outlasts the IniFile, so each
// variable is put under a ScopedEnv before the first read.
TEST_F(IniTest, DefinitionsSetTheEnvironmentForLaterLines) {
  ScopedEnv root("TARSIO_INI_ROOT", nullptr);
  ScopedEnv flag("TARSIO_INI_FLAG", nullptr);
  ScopedEnv late("TARSIO_INI_LATE", nullptr);
  ScopedEnv tab("TARSIO_INI_A\tB", nullptr);
  struct Case {
    const char* definition;
    const char* variable;
    const char* value;
  };
  // The directive's word is matched without regard to case. A blank or "=" ends the name, and a
  // whole run of "=", blanks and tabs before the value is skipped: "==\t d e " leaves "d e", the
  // last blank going with the trimming of the line.
  const Case kCases[] = {
      {"#define TARSIO_INI_ROOT c:\\data", "TARSIO_INI_ROOT", "c:\\data"},
      {"#define TARSIO_INI_ROOT=c:\\data", "TARSIO_INI_ROOT", "c:\\data"},
      {"#define TARSIO_INI_ROOT = c:\\data", "TARSIO_INI_ROOT", "c:\\data"},
      {"#DEFINE\tTARSIO_INI_ROOT==\t d e ", "TARSIO_INI_ROOT", "d e"},
      {"#define TARSIO_INI_FLAG", "TARSIO_INI_FLAG", ""},
      {"#define TARSIO_INI_A\tB x", "TARSIO_INI_A\tB", "x"},  // a tab does not end the name
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.definition);
    Outcome outcome =
        read_text(top_, std::string("[S]\n") + c.definition + "\npath=<%" + c.variable + "%>\\x\n");
    EXPECT_EQ(outcome.sections, std::string("[S]@1{path=<") + c.value + ">\\x@3}");
    const char* set = std::getenv(c.variable);
    if (tarsio::test::kWindows && c.value[0] == '\0') {
      EXPECT_EQ(set, nullptr);  // Windows keeps no variable with an empty value
      continue;
    }
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set, c.value);
  }

  // Lines before the definition are not affected; a file read later sees it.
  Outcome first = read_text(
      top_, "[S]\nbefore=%TARSIO_INI_LATE%\n#define TARSIO_INI_LATE 1\nafter=%TARSIO_INI_LATE%\n");
  // Variables are expanded as each line is read, so the first line finds nothing and, with missing
  // variables not reported, becomes "before=".
  EXPECT_EQ(first.sections, "[S]@1{before=@2|after=1@4}");
  EXPECT_EQ(read_text(top_, "[S]\nlater=%TARSIO_INI_LATE%\n").sections, "[S]@1{later=1@2}");
}

// The text "=x" leaves an empty name, which no environment accepts. The line is used up with an
// error and adds no entry, and the read goes on with a=1.
TEST_F(IniTest, DefinitionTheEnvironmentRefusesIsReported) {
  int32_t errors = gErrorCount;
  Outcome outcome = read_text(top_, "[S]\n#define =x\na=1\n");
  EXPECT_EQ(outcome.sections, "[S]@1{a=1@3}");
  EXPECT_EQ(outcome.printed,
            with_path("ERROR: file '%P', line 2: couldn't set environment variable ''\n",
                      joined("t.ini")));
  EXPECT_EQ(gErrorCount - errors, 1);
}

TEST_F(IniTest, MissingEnvironmentVariablesAreReportedOnRequest) {
  ScopedEnv nope("TARSIO_INI_NOPE", nullptr);
  ScopedEnv set("TARSIO_INI_SET", "v");
  struct Case {
    bool report;
    const char* sections;
    const char* printed;
  };
  // Without reporting, a missing variable expands to nothing and the rest of the line follows:
  // "a=%TARSIO_INI_NOPE%b" becomes "a=b". With reporting, expansion stops there, so the "b" is
  // lost as well, yet the entry "a=" is kept.
  const Case kCases[] = {
      {false, "[S]@1{a=b@2|c=v@3}", ""},
      // The line goes on with what was expanded before the missing variable.
      {true, "[S]@1{a=@2|c=v@3}", "ERROR: file %P : line 2 : no env variable (TARSIO_INI_NOPE)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.report ? "reported" : "quiet");
    IniSetReportMissingEnv(c.report);
    Outcome outcome = read_text(top_, "[S]\na=%TARSIO_INI_NOPE%b\nc=%TARSIO_INI_SET%\n");
    EXPECT_EQ(outcome.sections, c.sections);
    EXPECT_EQ(outcome.printed, with_path(c.printed, joined("t.ini")));
    // The report is only printed: the error code and text that callers query stay as they were.
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    EXPECT_STREQ(gErrorText, "");
  }
}

// Turns macros on for its tests. The base SetUp has to run first, because it applies the defaults,
// in which macros are off.
class IniMacroTest : public IniTest {
 protected:
  void SetUp() override {
    IniTest::SetUp();
    IniSetMacros(1);
  }
  void TearDown() override {
    // Macro variables belong to the process and survive FreeIniFile, so the names used by these
    // tests are removed by hand. A test defines only one of the two, so the other call meets a
    // name that is not defined.
    for (const char* name : {"ini_root", "ini_big"})
      UndefineMacroVariable(name);
    IniTest::TearDown();
  }
  ScopedEnv env_root_{"ini_root", nullptr};
};

// The same directive and %name% syntax now work on macro variables: p expands to "/data/x" while
// the environment still has no ini_root.
TEST_F(IniMacroTest, DefinitionsSetMacroVariables) {
  Outcome outcome = read_text(top_, "#define ini_root /data\n[S]\np=%ini_root%/x\n");
  EXPECT_EQ(outcome.sections, "[S]@2{p=/data/x@3}");
  EXPECT_EQ(std::getenv("ini_root"), nullptr);
  char value[32] = "";
  ASSERT_EQ(LookupMacroVariable("ini_root", value, sizeof value), 1);
  EXPECT_STREQ(value, "/data");
}

TEST_F(IniMacroTest, LinesThatCannotBeExpandedAreReportedAndSkipped) {
  const std::string big(3000, 'b');
  DefineMacroVariable("ini_big", big.c_str());
  // "a=" and the value fill 4095 characters, the most a line can hold.
  const std::string fill(4095 - 2 - big.size(), 'f');
  struct Case {
    std::string text;
    std::string sections;
    const char* printed;
  };
  const Case kCases[] = {
      {"[S]\na=%nosuchfn(1)%\nb=2\n", "[S]@1{b=2@3}",
       "ERROR: file %P : line 2 : unknown macro command (nosuchfn)\n"},
      {"[S]\na=%ini_big%%ini_big%\nb=2\n", "[S]@1{b=2@3}",
       "ERROR: file %P : line 2 : expanded line longer than 4095 characters\n"},
      {"[S]\na=%ini_big%" + fill + "x\nb=2\n", "[S]@1{b=2@3}",
       "ERROR: file %P : line 2 : expanded line longer than 4095 characters\n"},
      {"[S]\na=%ini_big%" + fill + "\nb=2\n", "[S]@1{a=" + big + fill + "@2|b=2@3}", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    Outcome outcome = read_text(top_, c.text);
    EXPECT_EQ(outcome.sections, c.sections);
    EXPECT_EQ(outcome.printed, with_path(c.printed, joined("t.ini")));
    // A macro failure is turned into a printed message, and no error code is left behind for the
    // caller.
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

// A file that cannot be opened leaves a given IniFile with the caller, who must still free it.
// Running out of memory is different: then the reader has released it, though both return null.
TEST_F(IniTest, MissingFileIsReportedAndLeavesAGivenIniAlone) {
  write_file(top_.file("a.ini"), "[A]\nk=1\n");
  IniFile* ini = ReadIniFile(nullptr, "a.ini");
  ASSERT_NE(ini, nullptr);
  CapturedStdout captured;
  EXPECT_EQ(ReadIniFile(ini, "missing.ini"), nullptr);
  EXPECT_EQ(ReadIniFile(nullptr, "missing.ini"), nullptr);
  EXPECT_EQ(captured.finish(),
            "ERROR: Couldn't open configuration file 'missing.ini'\n"
            "ERROR: Couldn't open configuration file 'missing.ini'\n");
  EXPECT_EQ(describe(ini), "[A]@1{k=1@2}");
  FreeIniFile(ini);
  FreeIniFile(nullptr);

  // A name that does not fit a path buffer is not opened at all.
  const std::string too_long = std::string(MAX_PATH, 'n');
  // MAX_PATH characters leave no room for the terminator. The message quotes the name as it was
  // given, since no joined path was built.
  CapturedStdout captured_long;
  EXPECT_EQ(ReadIniFile(nullptr, too_long.c_str()), nullptr);
  EXPECT_EQ(captured_long.finish(), "ERROR: Couldn't open configuration file '" + too_long + "'\n");
}

TEST_F(IniTest, NameThatDoesNotFitBesideTheCurrentDirectoryIsUsedAsGiven) {
  const fs::path deep = top_.path() / std::string(200, 'd');
  fs::create_directory(deep);
  // Nested inside the fixture's own change of directory and destroyed before it, so the
  // directories are left in reverse order.
  ScopedCwd inside(deep);
  const std::string name = std::string(70, 'f') + ".ini";
  // Guards the premise of the test: the directory, a separator and the 74 characters of the name
  // must together reach MAX_PATH, or the joined path would fit and the case would not arise.
  ASSERT_GE(fs::current_path().string().size() + 1 + name.size(), static_cast<size_t>(MAX_PATH));
  write_file(name, "[S]\nk=1\n");
  IniFile* ini = ReadIniFile(nullptr, name.c_str());
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(describe(ini), "[S]@1{k=1@2}");
  // The file node then holds the bare name without any directory.
  EXPECT_EQ(file_nodes(ini), std::vector<std::string>{name});
  FreeIniFile(ini);
}

TEST_F(IniTest, FilesReadIntoOneIniShareSectionsAndPaths) {
  fs::create_directory(top_.path() / "sub");
  write_file(top_.file("a.ini"), "[A]\nk=1\n[B]\n");
  write_file(top_.file("sub/b.ini"), "[A]\nk=2\n[C]\nc=1\n");
  IniFile* ini = ReadIniFile(nullptr, "a.ini");
  ASSERT_NE(ini, nullptr);
  ASSERT_EQ(ReadIniFile(ini, "sub/b.ini"), ini);
  // Spelt with slashes, so that on Windows too it differs from the joined name of a.ini.
  const std::string absolute = top_.path().generic_string() + "/a.ini";
  // Files are told apart by the text of their path, so a.ini under this second spelling gets a
  // node of its own and its entry is added to [A] again.
  ASSERT_EQ(ReadIniFile(ini, absolute.c_str()), ini);
  EXPECT_EQ(describe(ini), "[A]@1{k=1@2|k=2@2|k=1@2} [B]@3{} [C]@3{c=1@4}");
  // A relative name is joined to the current directory; an absolute one is kept.
  EXPECT_EQ(file_nodes(ini),
            (std::vector<std::string>{joined("a.ini"), joined("sub/b.ini"), absolute}));
  auto* a = reinterpret_cast<IniSection*>(ini->sections.list.head);
  // tailPred is the last real node, the one before the end marker, here [C].
  auto* c = reinterpret_cast<IniSection*>(ini->sections.list.tailPred);
  // A section keeps the file and line of its first header, even when later files add entries to
  // it.
  EXPECT_EQ(std::string(a->file), joined("a.ini"));
  EXPECT_EQ(std::string(c->file), joined("sub/b.ini"));
  // Every entry points at the shared text of its file node.
  std::vector<const char*> entry_files;
  for (Node* e = a->entries.list.head; e->next != nullptr; e = e->next)
    entry_files.push_back(reinterpret_cast<IniEntry*>(e)->file);
  std::vector<const char*> node_names;
  for (Node* f = ini->files.list.head; f->next != nullptr; f = f->next)
    node_names.push_back(f->name);
  // Comparing vectors of char pointers compares addresses, not text. [A] has one entry from each
  // file in reading order, so the two lists match one to one. Since the text belongs to the file
  // nodes, these must live as long as the sections and entries.
  EXPECT_EQ(entry_files, node_names);
  EXPECT_EQ(a->file, node_names[0]);

  // The same file read again uses its node again.
  ASSERT_EQ(ReadIniFile(ini, "a.ini"), ini);
  EXPECT_EQ(file_nodes(ini).size(), 3u);
  FreeIniFile(ini);
}

// An include tree below the current directory: sub/main.ini includes sub/inc.ini by the name
// inc.ini, which is found beside it.
TEST_F(IniTest, IncludedFilesJoinTheIniWhereTheDirectiveStands) {
  fs::create_directory(top_.path() / "sub");
  write_file(top_.file("sub/inc.ini"), "i0=0\n[B]\nb=1\n[A]\na3=3\n");
  const char* const kDirectives[] = {"#include \"inc.ini\"", "#INCLUDE\t<inc.ini>"};
  for (const char* directive : kDirectives) {
    SCOPED_TRACE(directive);
    write_file(top_.file("sub/main.ini"),
               std::string("[A]\na1=1\n") + directive + "\na2=2\n[C]\nc=1\n");
    CapturedStdout captured;
    IniFile* ini = ReadIniFile(nullptr, "sub/main.ini");
    std::string printed = captured.finish();
    ASSERT_NE(ini, nullptr);
    // Line numbers are those of each entry's own file, so a3 is at 5 of inc.ini. [B] comes before
    // [C] because the include is read where it stands. An included file starts without a section:
    // i0=0 does not fall into the [A] around the directive but is dropped with the warning checked
    // below.
    EXPECT_EQ(describe(ini), "[A]@1{a1=1@2|a3=3@5|a2=2@4} [B]@2{b=1@3} [C]@5{c=1@6}");
    const std::string inc = joined("sub/") + "inc.ini";
    EXPECT_EQ(file_nodes(ini), (std::vector<std::string>{joined("sub/main.ini"), inc}));
    EXPECT_EQ(printed, "WARNING: File " + inc + ", line 1: No section header.\n");
    FreeIniFile(ini);
  }
}

TEST_F(IniTest, DefinitionsReachIncludedFiles) {
  ScopedEnv v("TARSIO_INI_INC", nullptr);
  write_file(top_.file("inc.ini"), "[I]\nv=%TARSIO_INI_INC%\n#define TARSIO_INI_INC 2\n");
  write_file(top_.file("main.ini"),
             "#define TARSIO_INI_INC 1\n[M]\n#include \"inc.ini\"\n[M]\nv=%TARSIO_INI_INC%\n");
  IniFile* ini = ReadIniFile(nullptr, "main.ini");
  EXPECT_EQ(describe(ini), "[M]@2{v=2@5} [I]@1{v=1@2}");
  FreeIniFile(ini);
}

TEST_F(IniTest, IncludeSearch) {
  TempDir listed;  // a directory of the "inis" include-path list
  ASSERT_EQ(TFS_AddIncludePath("inis", listed.path().string().c_str()), 1);
  fs::create_directory(top_.path() / "sub");
  fs::create_directory(top_.path() / "sub" / "deeper");
  write_file(top_.file("cwd.ini"), "[Cwd]\n");
  write_file(top_.file("sub/beside.ini"), "[Beside]\n");
  write_file(top_.file("sub/deeper/down.ini"), "[Down]\n");
  write_file(listed.file("listed.ini"), "[Listed]\n");
  // A second cwd.ini in the listed directory shows the order: the current directory is searched
  // before the list, so this one must not be read.
  write_file(listed.file("cwd.ini"), "[NotThisOne]\n");
  const std::string long_name(259, 'n');
  const std::string too_long(260, 'n');
  struct Case {
    std::string directive;
    const char* sections;
    std::string printed;
  };
  // After an include the file goes on in its own section: "after" joins [S], although [Cwd] was
  // opened last. The opening and closing marks must match, so a name in "<" and a quote is
  // refused. A name of 259 characters is still searched for, while 260 are refused before any
  // search. A failed directive is one error and does not end the read.
  const Case kCases[] = {
      {"#include \"cwd.ini\"", "[S]@1{after@3} [Cwd]@1{}", ""},
      {"#include \"beside.ini\"", "[S]@1{after@3} [Beside]@1{}", ""},
      {"#include <deeper/down.ini>", "[S]@1{after@3} [Down]@1{}", ""},
      {"#include \"listed.ini\"", "[S]@1{after@3} [Listed]@1{}", ""},
      {"#include \"nowhere.ini\"", "[S]@1{after@3}",
       "ERROR: File %P, line 2: couldn't open include file nowhere.ini\n"},
      {"#include \"\"", "[S]@1{after@3}", "ERROR: File %P, line 2: couldn't open include file \n"},
      {"#include beside.ini", "[S]@1{after@3}",
       "ERROR: file '%P', line 2: missing quotes/brackets in #include.\n"},
      {"#include \"beside.ini", "[S]@1{after@3}",
       "ERROR: file '%P', line 2: missing quotes/brackets in #include.\n"},
      {"#include <beside.ini\"", "[S]@1{after@3}",
       "ERROR: file '%P', line 2: missing quotes/brackets in #include.\n"},
      {"#include \"" + long_name + "\"", "[S]@1{after@3}",
       "ERROR: File %P, line 2: couldn't open include file " + long_name + "\n"},
      {"#include \"" + too_long + "\"", "[S]@1{after@3}",
       "ERROR: file '%P', line 2: filename too long in #include \n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.directive.substr(0, 40));
    write_file(top_.file("sub/main.ini"), "[S]\n" + c.directive + "\nafter\n");
    int32_t errors = gErrorCount;
    CapturedStdout captured;
    IniFile* ini = ReadIniFile(nullptr, "sub/main.ini");
    std::string printed = captured.finish();
    EXPECT_EQ(describe(ini), c.sections);
    EXPECT_EQ(printed, with_path(c.printed, joined("sub/main.ini")));
    EXPECT_EQ(gErrorCount - errors, c.printed.empty() ? 0 : 1);
    FreeIniFile(ini);
  }
}

TEST_F(IniTest, SelfIncludingFilesStopAtTheNestingLimit) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;
    const char* refused;  // the file, and the name in its directive, where the limit is met
  };
  const Case kCases[] = {
      {"directly", {{"a.ini", "[S]\n#include \"a.ini\"\nk=1\n"}}, "a.ini"},
      {"through another",
       {{"a.ini", "[S]\n#include \"b.ini\"\nk=1\n"}, {"b.ini", "#include \"a.ini\"\n"}},
       "b.ini"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, text] : c.files)
      write_file(top_.file(name), text);
    int32_t errors = gErrorCount;
    CapturedStdout captured;
    IniFile* ini = ReadIniFile(nullptr, "a.ini");
    std::string printed = captured.finish();
    ASSERT_NE(ini, nullptr);
    // Each file of the chain that was read goes on after its directive: k=1 once per a.ini.
    const int depth_per_a = static_cast<int>(c.files.size());
    // The first read is at level 0 and a.ini returns every depth_per_a levels. With a limit of 16
    // this would give 17 reads for a file including itself and 9 for the pair. The expected
    // message names a.ini as the file where the limit is met, which for the pair needs an even
    // limit.
    const int reads_of_a = INI_MAX_INCLUDE_DEPTH / depth_per_a + 1;
    std::string entries;
    for (int i = 0; i < reads_of_a; ++i)
      entries += (i == 0 ? "" : "|") + std::string("k=1@3");
    // All reads of a.ini share one [S], so their entries collect there. Each is added only after
    // the include above it has returned, the innermost first.
    EXPECT_EQ(describe(ini), "[S]@1{" + entries + "}");
    EXPECT_EQ(gErrorCount - errors, 1);
    EXPECT_EQ(printed, "ERROR: file '" + joined("a.ini") +
                           "', line 2: #include nested deeper than " +
                           std::to_string(INI_MAX_INCLUDE_DEPTH) + " levels (" + c.refused + ")\n");
    FreeIniFile(ini);
  }
}

TEST_F(IniTest, OneReadIncludesABoundedNumberOfFiles) {
  // Two directives per file would read 2^17 files before the nesting limit; the read stops
  // including at INI_MAX_INCLUDES files, reporting each directive beyond, and the next read
  // starts its own count.
  write_file(top_.file("a.ini"), "[S]\n#include \"a.ini\"\n#include \"a.ini\"\nk=1\n");
  write_file(top_.file("b.ini"), "[T]\n#include \"c.ini\"\n");
  write_file(top_.file("c.ini"), "[U]\nm=2\n");
  CapturedStdout captured;
  IniFile* ini = ReadIniFile(nullptr, "a.ini");
  std::string printed = captured.finish();
  ASSERT_NE(ini, nullptr);
  const std::string read = describe(ini);
  size_t entries = 0;
  for (size_t at = read.find("k=1@"); at != std::string::npos; at = read.find("k=1@", at + 1))
    ++entries;
  // Each read of a.ini adds one k=1 after its directives, whether they were followed or refused.
  // The one read that is not an include accounts for the extra one.
  EXPECT_EQ(entries, size_t{INI_MAX_INCLUDES} + 1);
  EXPECT_NE(printed.find("', line 3: more than " + std::to_string(INI_MAX_INCLUDES) +
                         " files included in one read (a.ini)\n"),
            std::string::npos)
      << printed.substr(0, 400);
  FreeIniFile(ini);

  ini = ReadIniFile(nullptr, "b.ini");
  ASSERT_NE(ini, nullptr);
  // m=2 comes from c.ini, so it is present only if the count used up by the read before was reset.
  EXPECT_NE(describe(ini).find("m=2"), std::string::npos) << describe(ini);
  FreeIniFile(ini);
}

TEST_F(IniTest, ChangeDirReadsEachFileFromItsOwnDirectory) {
  fs::create_directory(top_.path() / "sub");
  write_file(top_.file("x.ini"), "[FromTop]\n");
  write_file(top_.file("sub/x.ini"), "[FromSub]\n");
  write_file(top_.file("sub/main.ini"), "[S]\n#include \"x.ini\"\n");
  struct Case {
    bool change_dir;
    const char* sections;
  };
  // The current directory is searched before the directory of the including file. With the option
  // off it stays at the top, where x.ini holds [FromTop]; with it on, reading sub/main.ini moves
  // to sub, and the same name finds [FromSub].
  const Case kCases[] = {
      {false, "[S]@1{} [FromTop]@1{}"},
      {true, "[S]@1{} [FromSub]@1{}"},
  };
  const fs::path before = fs::current_path();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.change_dir ? "changing" : "staying");
    IniSetChangeDir(c.change_dir);
    IniFile* ini = ReadIniFile(nullptr, "sub/main.ini");
    EXPECT_EQ(describe(ini), c.sections);
    EXPECT_EQ(fs::current_path(), before);
    FreeIniFile(ini);
  }
}

// Memory running out while a file is read ends the read and releases the whole IniFile.
TEST_F(IniTest, OutOfMemoryReleasesTheIni) {
  const std::string long_text(300, 'x');
  struct Case {
    const char* what;
    std::string text;
    Options options;
    const char* printed;
  };
  // The three messages differ in wording and in the padding of the line number, so they show which
  // allocation failed: the entry's text, the section's name, or the value of a section whose short
  // name had already fitted.
  const Case kCases[] = {
      {"entry", "[S]\na=1\n" + long_text + "\n", {}, "ERROR: file '%P', line     3: OOM\n"},
      {"section", "[S]\na=1\n[" + long_text + "]\n", {}, "ERROR: file '%P', line 3: OOM .\n"},
      {"section value",
       "[S, " + long_text + "]\n",
       {.section_values = true},
       "ERROR: file '%P', line 1: OOM .\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    apply(c.options);
    write_file(top_.file("t.ini"), c.text);
    CapturedStdout captured;
    // The record, the path and short lines such as a=1 stay within 200 bytes; the 300-character
    // text does not, so the read fails at a known line.
    tarsio::platform::set_allocation_limit(200);
    IniFile* ini = ReadIniFile(nullptr, "t.ini");
    tarsio::platform::set_allocation_limit(0);
    EXPECT_EQ(ini, nullptr);
    EXPECT_EQ(captured.finish(), with_path(c.printed, joined("t.ini")));
  }
}

TEST_F(IniTest, OutOfMemoryForTheRecordOrAFileNode) {
  write_file(top_.file("t.ini"), "[S]\n");
  const std::string long_name = std::string(220, 'f') + ".ini";
  write_file(top_.file(long_name), "[L]\n");

  CapturedStdout captured;
  // One byte less than the record needs, so the very first allocation for a new IniFile is refused
  // and no file name appears in the message.
  tarsio::platform::set_allocation_limit(sizeof(IniFile) - 1);
  EXPECT_EQ(ReadIniFile(nullptr, "t.ini"), nullptr);
  tarsio::platform::set_allocation_limit(0);
  EXPECT_EQ(captured.finish(), "ERROR: OOM INI list.\n");

  // The file node holds the path: its copy fails, and the IniFile passed in is released too.
  IniFile* ini = ReadIniFile(nullptr, "t.ini");
  ASSERT_NE(ini, nullptr);
  CapturedStdout captured_node;
  tarsio::platform::set_allocation_limit(200);
  // The name has 224 characters, more than the limit allows for its copy. The failing read has
  // released ini, so it must not be freed or used after this call.
  EXPECT_EQ(ReadIniFile(ini, long_name.c_str()), nullptr);
  tarsio::platform::set_allocation_limit(0);
  EXPECT_EQ(captured_node.finish(), "ERROR: OOM file '" + long_name + "'\n");
}

TEST_F(IniTest, OverlongSectionNameWithValuesEndsTheRead) {
  IniSetSectionValues(1);
  struct Case {
    size_t name_length;  // characters of the name, "[" included
    bool fails;
  };
  // The closing bracket is put back behind the name, so 1022 characters, the bracket and the
  // terminator make 1024. One character more fails, and the whole read with it: even the finished
  // [A] is gone and the result is null.
  const Case kCases[] = {{1022, false}, {1023, true}, {3000, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name_length);
    const std::string name = "[" + std::string(c.name_length - 1, 's');
    Outcome outcome = read_text(top_, "[A]\n" + name + ", value]\nk=1\n");
    if (c.fails) {
      EXPECT_EQ(outcome.sections, "(null)");
      EXPECT_EQ(outcome.printed,
                with_path("ERROR: file '%P', line 2: section name > 1024 characters!\n",
                          joined("t.ini")));
    } else {
      EXPECT_EQ(outcome.sections, "[A]@1{} " + name + "]=value@2{k=1@3}");
      EXPECT_EQ(outcome.printed, "");
    }
  }
}

// A failure inside an included file releases the shared IniFile; every read up the chain then
// fails without touching it again (the sanitizer build checks for use after free and double
// free), and the current directory is restored on the way out.
TEST_F(IniTest, FailureInsideAnIncludeEndsEveryReadOfTheChain) {
  fs::create_directory(top_.path() / "sub");
  // The third line is the one that fails under the limit of 200. The text after it, and what
  // follows the directives in mid.ini and main.ini, is not read.
  write_file(top_.file("sub/big.ini"), "[T]\nok=1\n" + std::string(300, 'x') + "\nnever=1\n");
  write_file(top_.file("sub/mid.ini"), "[M]\n#include \"big.ini\"\nm=1\n");
  write_file(top_.file("sub/main.ini"), "[S]\ns=1\n#include \"mid.ini\"\nafter=1\n");
  write_file(top_.file("other.ini"), "[O]\no=1\n");
  struct Case {
    const char* what;
    bool change_dir;
    bool given_ini;
  };
  const Case kCases[] = {
      {"new ini", false, false},
      {"given ini", false, true},
      {"changing directories", true, false},
  };
  const fs::path before = fs::current_path();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    IniSetChangeDir(c.change_dir);
    IniFile* given = nullptr;
    if (c.given_ini) {
      // Read before the limit is set. The failing read below then releases it with everything
      // else, which is why given is not freed in this test.
      given = ReadIniFile(nullptr, "other.ini");
      ASSERT_NE(given, nullptr);
    }
    CapturedStdout captured;
    tarsio::platform::set_allocation_limit(200);
    IniFile* ini = ReadIniFile(given, "sub/main.ini");
    tarsio::platform::set_allocation_limit(0);
    std::string printed = captured.finish();
    EXPECT_EQ(ini, nullptr);
    // Only the end of the path is compared, as its beginning depends on whether the reader changed
    // directories.
    EXPECT_NE(printed.find("big.ini', line     3: OOM\n"), std::string::npos) << printed;
    EXPECT_EQ(fs::current_path(), before);
    IniSetChangeDir(0);
  }
}

TEST_F(IniTest, NoSectionCountRestartsWithEachIncludedFile) {
  write_file(top_.file("inc.ini"), "i=1\ni=2\n");
  write_file(top_.file("main.ini"), "m=1\nm=2\nm=3\nm=4\n#include \"inc.ini\"\nm=5\n[S]\n");
  // Captures the seven warnings this read prints, so that they do not clutter the test's own
  // output; their text is not checked.
  CapturedStdout captured;
  IniFile* ini = ReadIniFile(nullptr, "main.ini");
  captured.finish();
  EXPECT_EQ(describe(ini), "[S]@7{}");
  // There is one counter for the whole chain: the 4 reached in main.ini is lost when inc.ini
  // starts again from 0, and returning from the include does not bring it back.
  EXPECT_EQ(IniGetNoSectionCount(), 3);  // inc.ini's two, then main.ini's last one
  FreeIniFile(ini);
}

}  // namespace
