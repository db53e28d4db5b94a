/*
 * Runs the PATH, environment and include-file searches against temporary directories and replaced
 * process state. Both walks have one shape: a first call allocates a tracker, haveElement tells
 * whether it holds an element, a next call advances it, and TFS_FreeDirTracker releases it. The
 * file lookups return 1 with the path in the caller's buffer, or 0 on a miss. PATH, the working
 * directory, the environ array, the error state and the allocation limit belong to the whole
 * process, so the tests confine their changes to them.
 */
#include "tarsio/tfs_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/tfs_path.h"
#include "test_support.hpp"

// POSIX leaves this declaration to the program. ScopedEnvironment redirects the pointer, and one
// test counts the entries through it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tarsio::test::literal;
using tarsio::test::ScopedCwd;
using tarsio::test::ScopedEnv;
using tarsio::test::TempDir;
using tarsio::test::write_file;

using Names = std::vector<std::string>;

// Collects the elements as copies, since the tracker is freed before the caller looks at them.
// TFS_GetNextPath must return 1 on every step, even the one that moves past the last element; the
// end shows only in haveElement turning 0.
Names path_elements() {
  Names names;
  DirTracker* walk = TFS_GetFirstPath();
  EXPECT_NE(walk, nullptr);
  if (walk == nullptr) return names;
  while (walk->haveElement != 0) {
    names.emplace_back(walk->name);
    EXPECT_EQ(TFS_GetNextPath(walk), 1);
  }
  TFS_FreeDirTracker(walk);
  return names;
}

TEST(PathWalk, SplitsAtSemicolonsExclamationMarksAndPosixColons) {
  const std::string a255(255, 'a');
  const std::string b200(200, 'b');
  struct Case {
    std::optional<std::string> path;
    Names expected;
    // On Windows, where ':' follows drive letters and separates nothing, when that differs.
    std::optional<Names> on_windows = std::nullopt;
  };
  // A separator at the very end adds no empty element, so ";" gives a single empty one, while
  // "a;;b" keeps its empty middle. Of the long values, 200 + 1 + 54 = 255 characters just fit, so
  // both elements survive and the 'd' element behind them is dropped. "x;" with 255 'a' makes 257,
  // and the second element is left out instead of shortened.
  const Case kCases[] = {
      {"a;b!c", {"a", "b", "c"}},
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a"}},
      {";", {""}},
      {"!x", {"", "x"}},
      {"/usr/bin", {"/usr/bin"}},
      // A POSIX PATH is written with colons.
      {"/usr/local/bin:/usr/bin:/bin",
       {"/usr/local/bin", "/usr/bin", "/bin"},
       Names{"/usr/local/bin:/usr/bin:/bin"}},
      {"/a::/b", {"/a", "", "/b"}, Names{"/a::/b"}},
      {"C:\\tools;D:\\bin", {"C", "\\tools", "D", "\\bin"}, Names{"C:\\tools", "D:\\bin"}},
      {"", {}},
      {std::nullopt, {}},
      // Values that do not fit the tracker keep their whole elements within 255 characters.
      {a255, {a255}},
      {a255 + ";b", {a255}},
      {"x;" + a255, {"x"}},
      {b200 + ";" + std::string(100, 'c'), {b200}},
      {b200 + "!" + std::string(54, 'c') + ";" + std::string(10, 'd'),
       {b200, std::string(54, 'c')}},
      {std::string(300, 'e'), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path.value_or("(unset)"));
    ScopedEnv env("PATH", c.path ? c.path->c_str() : nullptr);
    EXPECT_EQ(path_elements(),
              tarsio::test::kWindows ? c.on_windows.value_or(c.expected) : c.expected);
  }
}

TEST(PathWalk, NullTrackersAreRefused) {
  EXPECT_EQ(TFS_GetNextPath(nullptr), 0);
  EXPECT_EQ(TFS_GetNextEnv(nullptr), 0);
}

TEST(PathWalk, TrackerThatCannotBeAllocatedIsReported) {
  struct Case {
    const char* what;
    DirTracker* (*start)();
  };
  const Case kCases[] = {{"PATH", TFS_GetFirstPath}, {"environment", TFS_GetFirstEnv}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ClearError();
    // One byte less than a tracker needs makes the request fail. The earlier limit returns
    // straight after the call, so nothing else runs under the low one.
    size_t saved = tarsio::platform::set_allocation_limit(sizeof(DirTracker) - 1);
    DirTracker* walk = c.start();
    tarsio::platform::set_allocation_limit(saved);
    EXPECT_EQ(walk, nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_NOMEM);
    EXPECT_STREQ(gErrorText, "ERROR: Couldn't allocate DirTracker TFS_GetFirstPath()");
  }
  ClearError();
}

// Three PATH directories: only the second and third hold tool.cfg, only the third the probe.
class PathSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"d1", "d2", "d3"})
      fs::create_directory(top_.path() / dir);
    for (const char* file :
         {"d2/tool.cfg", "d3/tool.cfg", "d3/probe.txt", "d1/local.cfg", "d2/local.cfg"}) {
      write_file(top_.file(file), file);
    }
    path_ = d(1) + ";" + d(2) + "!" + d(3);
  }
  std::string d(int n) const { return top_.file("d" + std::to_string(n)); }

  TempDir top_;
  std::string path_;
};

TEST_F(PathSearch, FindsTheNameItselfFirstThenAlongPath) {
  struct Case {
    const char* name;
    const char* probe;
    std::string expected;  // empty: not found
  };
  // A directory on PATH counts only if it holds the probe file too: d2 has tool.cfg but no
  // probe.txt, so the second case moves on to d3. The probe does not matter when the name itself
  // exists, as d1 has local.cfg without probe.txt. Hits from PATH are joined with '\' on every
  // platform.
  const Case kCases[] = {
      {"tool.cfg", nullptr, d(2) + "\\tool.cfg"},
      {"tool.cfg", "probe.txt", d(3) + "\\tool.cfg"},
      {"tool.cfg", "missing.txt", ""},
      {"local.cfg", nullptr, "local.cfg"},  // in the current directory, before PATH
      {"local.cfg", "probe.txt", "local.cfg"},
      {"nowhere.cfg", nullptr, ""},
      {"../d3/probe.txt", nullptr, "../d3/probe.txt"},
  };
  ScopedEnv env("PATH", path_.c_str());
  ScopedCwd cwd(d(1));
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " probe " + (c.probe ? c.probe : "(none)"));
    char out[MAX_PATH] = "";
    EXPECT_EQ(TFS_FindInPath(c.name, c.probe, out), c.expected.empty() ? 0 : 1);
    if (!c.expected.empty()) {
      EXPECT_EQ(std::string(out), c.expected);
    }
  }
}

TEST_F(PathSearch, WithoutPathOnlyTheNameItselfIsFound) {
  ScopedEnv env("PATH", nullptr);
  // d2 holds tool.cfg but not probe.txt, so one name is found without PATH and the other is not.
  ScopedCwd cwd(d(2));
  char out[MAX_PATH] = "";
  EXPECT_EQ(TFS_FindInPath("tool.cfg", nullptr, out), 1);
  EXPECT_STREQ(out, "tool.cfg");
  EXPECT_EQ(TFS_FindInPath("probe.txt", nullptr, out), 0);
}

TEST_F(PathSearch, PathsThatDoNotFitAreNeverTried) {
  // An existing file reached through a name of more than 259 characters.
  std::string long_name;
  // Adds "./" 150 times, then the 8 characters of tool.cfg follow: 308 in all. The name still
  // leads to the file in d2, so only its length can cause the miss.
  while (long_name.size() < 300)
    long_name += "./";
  long_name += "tool.cfg";
  ScopedEnv env("PATH", path_.c_str());
  ScopedCwd cwd(d(2));
  char out[MAX_PATH];
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(TFS_FindInPath(long_name.c_str(), nullptr, out), 0);
  // Compares all MAX_PATH bytes, so even a lone terminator written before the miss would be
  // noticed.
  EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'z'));
}

TEST_F(PathSearch, CheckedSearchEndsTheProcessOnAMiss) {
  ScopedEnv env("PATH", path_.c_str());
  char out[MAX_PATH] = "";
  EXPECT_EQ(CHK_FindInPath("tool.cfg", "probe.txt", out), 1);
  EXPECT_EQ(std::string(out), d(3) + "\\tool.cfg");
  EXPECT_PRINTS_AND_EXITS(CHK_FindInPath("nowhere.cfg", nullptr, out), 1,
                          "^" + literal("Couldn't find file nowhere.cfg in path\n") + "$");
}

// Puts a made-up environment array in place of the process's for the lifetime of the object.
class ScopedEnvironment {
 public:
  // The pointers are taken only once entries_ has its final contents, because they lead into those
  // strings. The closing null ends the array, as readers of environ expect.
  explicit ScopedEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& entry : entries_)
      pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    saved_ = environ;
    environ = pointers_.data();
  }
  // The body runs before the members are destroyed, so environ is turned away from the strings
  // before they are freed.
  ~ScopedEnvironment() { environ = saved_; }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
  char** saved_ = nullptr;
};

TEST(EnvironmentWalk, DeliversNamesAndValuesInTheArraysOrder) {
  const std::string long_name(300, 'N');
  struct Expected {
    std::string name;
    std::string value;
  };
  // Each entry is split at its first '=', so "A=b=c" has the value "b=c", and "=C:=C:\dir" has an
  // empty name with all the rest as its value. An entry without '=' is delivered with an empty
  // value. The 300-character name is cut to 255, yet its value is still found behind the full
  // name.
  ScopedEnvironment env({"X=1", "LONGNAME=2", "Y=3", "EMPTY=", "A=b=c", "=C:=C:\\dir", "NOEQUALS",
                         long_name + "=long"});
  const std::vector<Expected> expected = {
      {"X", "1"},   {"LONGNAME", "2"},  {"Y", "3"},       {"EMPTY", ""},
      {"A", "b=c"}, {"", "C:=C:\\dir"}, {"NOEQUALS", ""}, {long_name.substr(0, 255), "long"}};
  DirTracker* walk = TFS_GetFirstEnv();
  ASSERT_NE(walk, nullptr);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(walk->haveElement, 1);
    EXPECT_EQ(std::string(walk->name), e.name);
    EXPECT_EQ(std::string(walk->value), e.value);
    EXPECT_EQ(TFS_GetNextEnv(walk), 1);
  }
  EXPECT_EQ(walk->haveElement, 0);
  TFS_FreeDirTracker(walk);
}

TEST(EnvironmentWalk, EmptyOrMissingEnvironmentHasNoElements) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "no array" : "empty array");
    ScopedEnvironment env({});
    // The destructor of env puts the saved pointer back, so the null does not outlive this pass of
    // the loop.
    if (missing) environ = nullptr;
    DirTracker* walk = TFS_GetFirstEnv();
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->haveElement, 0);
    TFS_FreeDirTracker(walk);
  }
}

TEST(EnvironmentWalk, ValuesPointIntoTheLiveEnvironment) {
  ScopedEnv first("TARSIO_FS_WALK_ONE", "first value");
  ScopedEnv second("TARSIO_FS_WALK_TWO", "");
  std::map<std::string, const char*> seen;
  size_t count = 0;
  DirTracker* walk = TFS_GetFirstEnv();
  ASSERT_NE(walk, nullptr);
  for (; walk->haveElement != 0; TFS_GetNextEnv(walk)) {
    // These pointers are used after the tracker is freed, so they must lead into the environment
    // and not into the tracker.
    seen[walk->name] = walk->value;
    ++count;
  }
  TFS_FreeDirTracker(walk);
  size_t entries = 0;
  while (environ[entries] != nullptr)
    ++entries;
  EXPECT_EQ(count, entries);
  ASSERT_EQ(seen.count("TARSIO_FS_WALK_ONE"), 1u);
  // Both sides are plain char pointers, so this compares addresses and not text: the walk must
  // hand out the very string that getenv returns.
  EXPECT_EQ(seen["TARSIO_FS_WALK_ONE"], std::getenv("TARSIO_FS_WALK_ONE"));
  // Windows keeps no variable with an empty value: setting one removes it.
  if (tarsio::test::kWindows) {
    EXPECT_EQ(seen.count("TARSIO_FS_WALK_TWO"), 0u);
  } else {
    ASSERT_EQ(seen.count("TARSIO_FS_WALK_TWO"), 1u);
    EXPECT_EQ(seen["TARSIO_FS_WALK_TWO"], std::getenv("TARSIO_FS_WALK_TWO"));
  }
}

// The include-path table lives as long as the process, so each test uses list names of its own.
class IncludePaths : public tarsio::test::ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    for (const char* dir : {"A", "B", "beside"})
      fs::create_directory(top_.path() / dir);
    for (const char* file : {"A/only_a.ini", "A/both.ini", "B/both.ini", "beside/near.ini",
                             "beside/both.ini", "given.ini"}) {
      write_file(top_.file(file), file);
    }
  }
  void TearDown() override {
    // Resets the limit even when a test ended while it was lowered.
    tarsio::platform::set_allocation_limit(0);
    ErrorStateTest::TearDown();
  }
  std::string at(const std::string& name) const { return top_.file(name); }

  TempDir top_;
};

TEST_F(IncludePaths, LastAddedDirectoryIsSearchedFirstAndNamesIgnoreCase) {
  ASSERT_EQ(TFS_AddIncludePath("fs-inis", at("A").c_str()), 1);
  ASSERT_EQ(TFS_AddIncludePath("FS-INIS", at("B").c_str()), 1);
  ScopedCwd cwd(top_.path());
  struct Case {
    const char* list;
    const char* name;
    const char* relative_to;
    // With 1 the name is also tried just as it stands, from the current directory: given.ini lies
    // in top_, so it is found with 1 and missed with 0.
    int try_as_given;
    std::string expected;  // empty: not found
  };
  // settings.ini is never created: relative_to only supplies its directory, which is searched
  // before the list. The '/' in front of the file name is kept in the result, whereas list
  // directories are joined with '\'.
  const std::string beside_file = at("beside") + "/settings.ini";
  const Case kCases[] = {
      {"fs-inis", "both.ini", nullptr, 0, at("B") + "\\both.ini"},
      {"Fs-Inis", "only_a.ini", nullptr, 0, at("A") + "\\only_a.ini"},
      {"fs-inis", "none.ini", nullptr, 1, ""},
      {"fs-inis", "given.ini", nullptr, 1, "given.ini"},
      {"fs-inis", "given.ini", nullptr, 0, ""},
      {"fs-inis", "both.ini", beside_file.c_str(), 0, at("beside") + "/both.ini"},
      {"fs-inis", "only_a.ini", beside_file.c_str(), 0, at("A") + "\\only_a.ini"},
      {"fs-never-added", "near.ini", beside_file.c_str(), 0, at("beside") + "/near.ini"},
      {"fs-never-added", "given.ini", nullptr, 1, "given.ini"},
      {"fs-never-added", "both.ini", nullptr, 1, ""},
      {nullptr, "only_a.ini", nullptr, 1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.list ? c.list : "(null)") + " " + c.name);
    char out[MAX_PATH] = "";
    EXPECT_EQ(TFS_FindIncludeFile(out, c.list, c.name, c.relative_to, c.try_as_given),
              c.expected.empty() ? 0 : 1);
    if (!c.expected.empty()) {
      EXPECT_EQ(std::string(out), c.expected);
    }
  }
  // A miss is an ordinary result and leaves the error state alone, even for an unknown or null
  // list.
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
}

TEST_F(IncludePaths, AfterAMissTheLastPathTriedIsLeft) {
  // A, added last, is tried first and B last, so B's path remains in the buffer. The name as given
  // is requested too, but must be tried before the list, or "none.ini" would be left instead.
  ASSERT_EQ(TFS_AddIncludePath("fs-miss", at("B").c_str()), 1);
  ASSERT_EQ(TFS_AddIncludePath("fs-miss", at("A").c_str()), 1);
  char out[MAX_PATH] = "";
  EXPECT_EQ(TFS_FindIncludeFile(out, "fs-miss", "none.ini", nullptr, 1), 0);
  EXPECT_EQ(std::string(out), at("B") + "\\none.ini");
}

TEST_F(IncludePaths, MemoryShortageIsReported) {
  ASSERT_EQ(TFS_AddIncludePath("fs-short", at("A").c_str()), 1);
  const std::string long_dir(200, 'l');
  const std::string long_list(200, 'L');
  struct Case {
    std::string list;
    std::string dir;
    const char* text;
  };
  // The 200-character strings push a request beyond the limit of 100 set below. A new list with a
  // long name fails at the list itself; "fs-short" already exists, so there the long directory
  // makes the node fail.
  const Case kCases[] = {
      {long_list, "x", "ERROR: Couldn't allocate pathlist TFS_AddIncludePath()"},
      {"fs-short", long_dir, "ERROR: Couldn't allocate pathlistnode TFS_AddIncludePath()"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Both cases expect the same code, so an error left by the first could hide a missing report
    // in the second.
    ClearError();
    size_t saved = tarsio::platform::set_allocation_limit(100);
    int result = TFS_AddIncludePath(c.list.c_str(), c.dir.c_str());
    tarsio::platform::set_allocation_limit(saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gErrorCode, TK_ERR_NOMEM);
    EXPECT_STREQ(gErrorText, c.text);
  }
  // The list is unchanged by the failed addition.
  char out[MAX_PATH] = "";
  EXPECT_EQ(TFS_FindIncludeFile(out, "fs-short", "only_a.ini", nullptr, 0), 1);
  EXPECT_EQ(std::string(out), at("A") + "\\only_a.ini");
}

}  // namespace
