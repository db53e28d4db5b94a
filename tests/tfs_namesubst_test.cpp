/*
 * Checks how names are rewritten by the Subst= rules in the [Win32NameSubst] section of a settings
 * file, and how that file is found. TFS_LoadNameSubst must run first: the settings it loads are
 * kept for the whole process, and TFS_SubstituteName uses those loaded last. The fixture makes a
 * new temporary directory the current one, so settings written under a bare name are found there.
 * Failures to load end the program with code 20, so they are run in a child process.
 */
#include "tarsio/tfs_namesubst.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarsio/iniquery.h"
#include "tarsio/readini.h"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tarsio::test::literal;
using tarsio::test::ScopedCwd;
using tarsio::test::ScopedEnv;
using tarsio::test::TempDir;
using tarsio::test::write_file;

class NameSubstTest : public ::testing::Test {
 protected:
  // The order matters: cwd_ is built from dir_, and it is destroyed first, so the current
  // directory is given up before the directory itself goes.
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
};

// Loads `rules` as filespec.ini from the current directory and rewrites `input`.
struct Rewritten {
  std::string out;
  // The input buffer after the call, which changes it.
  std::string in_after;
};

// Each call overwrites filespec.ini and loads it again, so no rules remain from the case before.
Rewritten substitute(const std::string& rules, const std::string& input) {
  write_file("filespec.ini", rules);
  EXPECT_NE(TFS_LoadNameSubst(nullptr), nullptr);
  std::vector<char> in(input.begin(), input.end());
  in.push_back('\0');
  // A replacement may be longer than its pattern, so the output has room to grow. The # filling
  // would expose a missing terminating null.
  std::vector<char> out(input.size() * 8 + 64, '#');
  EXPECT_EQ(TFS_SubstituteName(out.data(), in.data()), out.data());
  return {out.data(), in.data()};
}

TEST_F(NameSubstTest, RulesRewriteNames) {
  struct Case {
    const char* what;
    const char* rules;  // the lines of the [Win32NameSubst] section
    const char* input;
    const char* out;
  };
  // The name is lowered before the rules apply and its slashes are turned afterwards, so patterns
  // are written with / and a replacement keeps its capitals. In abca the first rule turns ab into
  // 1, c stays, and the last a falls to the second rule: 1c2.
  const Case kCases[] = {
      {"directory convention", "Subst=|/data/|e:\\data\\|", "/DATA/Pic.TGA", "e:\\data\\pic.tga"},
      {"first rule in file order wins, then the scan starts over", "Subst=|ab|1|\nSubst=|a|2|",
       "abca", "1c2"},
      {"empty replacement deletes", "Subst=|.bak|", "x.bak.BAK/y.bak", "x\\y"},
      {"pattern compared without regard to case", "Subst=|/DATA/|d:/|", "/data/f", "d:\\f"},
      {"replacement keeps its case and is not scanned again", "Subst=|x|Xx|", "xx", "XxXx"},
      {"other delimiter", "Subst=#c:/#/mnt/c/#", "C:/Temp/A", "\\mnt\\c\\temp\\a"},
      {"comment marker cuts the rule", "Subst=|a;b|c|", "a;b", "a;b"},
      {"pattern running past the input", "Subst=|abc|Z|", "ab", "ab"},
      {"no second delimiter", "Subst=|abc\nSubst=|", "abc", "abc"},
      {"empty pattern never matches", "Subst=||x|\nSubst=|b|B|", "abc", "aBc"},
      {"key with exact case only", "subst=|a|b|", "a", "a"},
      {"other entries are no rules", "Sub=|a|b|\nx=1", "a", "a"},
      {"empty name", "Subst=|a|b|", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Rewritten r = substitute(std::string("[Win32NameSubst]\n") + c.rules + "\n", c.input);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(NameSubstTest, WithoutTheSectionNamesAreOnlyLoweredAndConverted) {
  struct Case {
    const char* input;
    const char* out;
    const char* in_after;
  };
  // The input is lowered in place but keeps its slashes; only the output has them turned.
  const Case kCases[] = {
      {"Q/x/Y.txt", "q\\x\\y.txt", "q/x/y.txt"},
      {"a/b:c/d", "a/b:c\\d", "a/b:c/d"},
      {":A/b", "\\a\\b", ":a/b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    // The rule stands in another section, so the q of the first input must not become z.
    Rewritten r = substitute("[Other]\nSubst=|q|z|\n", c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.in_after, c.in_after);
  }
}

TEST(ToBackslashes, SeparatorsBehindTheFirstColon) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Conversion starts behind the first colon, and there colons are turned as well as slashes:
  // a:b:c/d gives a:b\c\d. A colon at the very start is itself turned, and without any colon the
  // whole path is converted.
  const Case kCases[] = {
      {"d:/x/y", "d:\\x\\y"},
      {"a/b:c/d", "a/b:c\\d"},
      {":a/b", "\\a\\b"},
      {"a:b:c/d", "a:b\\c\\d"},
      {"no/colon\\here", "no\\colon\\here"},
      {"::", "\\\\"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // A copy, because the path is changed in place.
    std::string path = c.path;
    EXPECT_EQ(TFS_ToBackslashes(path.data()), path.data());
    EXPECT_EQ(path, c.expected);
  }
  EXPECT_EQ(TFS_ToBackslashes(nullptr), nullptr);
}

TEST_F(NameSubstTest, SettingsFileIsFoundAlongPath) {
  fs::create_directories(dir_.path() / "p1");
  fs::create_directories(dir_.path() / "p2");
  fs::create_directories(dir_.path() / "work");
  write_file(dir_.file("p2/filespec.ini"), "[Win32NameSubst]\nSubst=|a|p2|\n");
  write_file(dir_.file("p2/named.ini"), "[Win32NameSubst]\nSubst=|a|named|\n");
  // Only p2 holds settings, so the search has to go on past p1.
  ScopedEnv path("PATH", (dir_.file("p1") + ";" + dir_.file("p2")).c_str());
  // An empty directory becomes the current one, so nothing can be found without PATH.
  ScopedCwd work(dir_.path() / "work");
  struct Case {
    const char* name;  // null: the default name
    const char* out;
  };
  const Case kCases[] = {
      {nullptr, "p2"},
      {"filespec.ini", "p2"},
      {"elsewhere/named.ini", "named"},  // looked for along PATH by its file-name part
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(default)");
    IniFile* settings = TFS_LoadNameSubst(c.name);
    ASSERT_NE(settings, nullptr);
    IniCursor cursor{};
    EXPECT_NE(FindSection(&cursor, settings, "Win32NameSubst"), nullptr);
    // Made anew for each case, since the call lowers it.
    char in[] = "A";
    char out[32];
    EXPECT_STREQ(TFS_SubstituteName(out, in), c.out);
  }
}

TEST_F(NameSubstTest, EarlierSettingsStayValidAfterAReload) {
  write_file("one.ini", "[Win32NameSubst]\nSubst=|a|1|\n");
  write_file("two.ini", "[Win32NameSubst]\nSubst=|a|2|\n");
  IniFile* one = TFS_LoadNameSubst("one.ini");
  IniFile* two = TFS_LoadNameSubst("two.ini");
  ASSERT_NE(one, nullptr);
  // The second load must give an object of its own; the pointer from the first is still used
  // below.
  ASSERT_NE(two, one);
  IniCursor cursor{};
  ASSERT_NE(FindSection(&cursor, one, "Win32NameSubst"), nullptr);
  const char* rule = FindKey(&cursor, "Subst=");
  ASSERT_NE(rule, nullptr);
  EXPECT_STREQ(rule, "|a|1|");
  char in[] = "a";
  char out[8];
  // The rules of the later load apply, although the earlier ones can still be read.
  EXPECT_STREQ(TFS_SubstituteName(out, in), "2");
  EXPECT_EQ(TFS_SubstituteName(out, nullptr), out);
  char upper[] = "B";
  // Without an output buffer the input is not touched either, so B stays a capital.
  EXPECT_EQ(TFS_SubstituteName(nullptr, upper), nullptr);
  EXPECT_STREQ(upper, "B");
}

TEST_F(NameSubstTest, FailuresEndTheProgram) {
  // PATH holds only the test's own directory, so no settings file from elsewhere can be found.
  ScopedEnv path("PATH", dir_.path().string().c_str());
  EXPECT_PRINTS_AND_EXITS(
      TFS_LoadNameSubst("nothere.ini"), 20,
      "^" + literal("FAILED: couldn't find configuration file 'nothere.ini'\n") + "$");
  EXPECT_PRINTS_AND_EXITS(TFS_LoadNameSubst(nullptr), 20,
                          literal("FAILED: couldn't find configuration file 'filespec.ini'\n"));
  // The file exists, but the reader gives up on it.
  write_file("bad.ini", "[" + std::string(1100, 'x') + ", v]\n");
  // The reader's setting is changed inside the statement that the child runs, so it does not carry
  // over to later tests.
  EXPECT_PRINTS_AND_EXITS(
      {
        IniSetSectionValues(1);
        TFS_LoadNameSubst("bad.ini");
      },
      20,
      literal(
          "section name > 1024 characters!\nFAILED: problem in configuration file 'bad.ini'\n") +
          "$");
}

TEST(NameSubstNotLoaded, SubstitutionBeforeLoadingEndsTheProgram) {
  // The child must start from a fresh process: another test may have loaded settings already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char in[] = "a";
  char out[8];
  EXPECT_PRINTS_AND_EXITS(TFS_SubstituteName(out, in), 20,
                          "^" + literal("FAILED: Didn't load filespec.ini") + "$");
}

}  // namespace
