/*
 * Checks directory searching at three levels: the raw find_first/find_next/find_close calls, the
 * DirTracker walk, and the file lists made by TFS_MakeFileList and TFS_AddDirEntries. Two fixtures
 * build small trees in a temporary directory, and most tests run a table of patterns against them
 * and compare names, order and node types. The end of a search is told by errno at the lowest
 * level and by haveElement in a walk, while a null result stands for failure. The error code and
 * text are global, so the failure tables clear them and plant an earlier message before each call,
 * to see whether it is kept.
 */
#include "tarsio/tfs_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tarsio/error.h"
#include "tarsio/lists.h"
#include "tarsio/platform.h"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tarsio::test::ScopedCwd;
using tarsio::test::TempDir;
using tarsio::test::write_file;

using Names = std::vector<std::string>;
using Listed = std::vector<std::pair<std::string, int>>;  // node name and type byte

// A directory (named relative to `dir`) whose search fails for another reason than a missing entry:
// a symbolic link to itself on POSIX; on Windows a name with a character the system refuses.
std::string make_unsearchable_dir(const fs::path& dir) {
  if (tarsio::test::kWindows) return "bad|name";
  // The target is relative to the link's own directory, so the link names itself and resolving it
  // fails with ELOOP.
  fs::create_directory_symlink("loop", dir / "loop");
  return "loop";
}

// The names the raw directory search delivers for `pattern`, and the errno that ended it.
std::pair<Names, int> search_all(const std::string& pattern) {
  Names names;
  TFS_FindData data{};
  // A failing search call is told apart only by errno, so a value left over from earlier work must
  // not be taken for its result.
  errno = 0;
  int32_t handle = tarsio::platform::find_first(pattern.c_str(), &data);
  if (handle == -1) return {names, errno};
  EXPECT_NE(handle, 0);
  do {
    names.emplace_back(data.name);
    // Cleared on each round, so that the value read after the loop comes from the find_next call
    // that ended it.
    errno = 0;
  } while (tarsio::platform::find_next(handle, &data) == 0);
  // Read before find_close, which could change errno.
  int end = errno;
  EXPECT_EQ(tarsio::platform::find_close(handle), 0);
  return {names, end};
}

// Collects the remaining names and leaves the walk at its end; the caller still has to free it.
// TFS_GetNextFile returns 1 even when it steps past the last entry, so the loop is steered by
// haveElement and not by the return value.
Names walk_all(DirTracker* walk) {
  Names names;
  while (walk->haveElement != 0) {
    names.emplace_back(walk->name);
    EXPECT_EQ(TFS_GetNextFile(walk), 1);
  }
  return names;
}

// The list ends in a tail node that is no entry and has a null next, so the loop stops in front of
// it. In an empty list the head is already that tail, and the result is empty.
Listed contents(const NamedList* list) {
  Listed out;
  for (const Node* node = list->list.head; node->next != nullptr; node = node->next) {
    out.emplace_back(node->name, node->type);
  }
  return out;
}

// A directory holding files of assorted names and cases, a subdirectory and a hidden file.
class SearchDir : public tarsio::test::ErrorStateTest {
 protected:
  // Each file contains its own name, so its size is the length of that name: a.tga has 5 bytes.
  // The find record test relies on this.
  void SetUp() override {
    ErrorStateTest::SetUp();
    for (const char* name :
         {"a.tga", "B.TGA", "readme", "archive.tar.gz", "x1.pcx", "x22.pcx", ".hidden"}) {
      write_file(dir_.file(name), std::string(name));
    }
    fs::create_directory(dir_.path() / "sub");
  }

  std::string in_dir(const std::string& pattern, char separator = '/') const {
    return dir_.path().string() + separator + pattern;
  }

  TempDir dir_;
};

TEST_F(SearchDir, WildcardsMatchLikeTheRuntimeAndComeSortedWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    char separator;
    Names expected;
  };
  // The order ignores case, which puts B.TGA between archive.tar.gz and readme. A dot sorts before
  // letters, so a.tga comes before archive.tar.gz. The raw search also delivers the two dot
  // entries.
  const Names every = {".",     "..",     ".hidden", "a.tga",  "archive.tar.gz",
                       "B.TGA", "readme", "sub",     "x1.pcx", "x22.pcx"};
  // A pattern has to cover the whole name, so *.tar does not find archive.tar.gz. A trailing .*
  // also accepts a name without a dot, as readme.* shows, and ? finds "." because that is the only
  // name of one character.
  const Case kCases[] = {
      {"*.*", '/', every},
      {"*", '/', every},
      {"*.*", '\\', every},
      {"*.tga", '/', {"a.tga", "B.TGA"}},
      {"*.TGA", '\\', {"a.tga", "B.TGA"}},
      {"x?.pcx", '/', {"x1.pcx"}},
      {"x??.pcx", '/', {"x22.pcx"}},
      {"x*.pcx", '/', {"x1.pcx", "x22.pcx"}},
      {"*.gz", '/', {"archive.tar.gz"}},
      {"*.tar", '/', {}},
      {"readme.*", '/', {"readme"}},
      {"README", '/', {"readme"}},
      {"r*e", '/', {"readme"}},
      {"?", '/', {"."}},
      {"sub", '/', {"sub"}},
      {"nothing*", '/', {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " separator " + c.separator);
    auto [names, end] = search_all(in_dir(c.pattern, c.separator));
    EXPECT_EQ(names, c.expected);
    // Running out of entries and finding none at all end the same way, with ENOENT.
    EXPECT_EQ(end, ENOENT);
  }
}

TEST_F(SearchDir, FindRecordMarksDirectoriesAndCarriesSizeAndTime) {
  struct Case {
    const char* name;
    bool directory;
  };
  const Case kCases[] = {{"a.tga", false}, {"sub", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TFS_FindData data{};
    int32_t handle = tarsio::platform::find_first(in_dir(c.name).c_str(), &data);
    ASSERT_NE(handle, -1);
    EXPECT_STREQ(data.name, c.name);
    // Bit 0x10 of the attributes has to be set for sub and clear for a.tga.
    EXPECT_EQ((data.attrib & 0x10) != 0, c.directory);
    const auto st = tarsio::test::native_status(in_dir(c.name));
    ASSERT_TRUE(st);
    EXPECT_EQ(data.timeWrite, st->modify_time);
    // The size reported for a directory depends on the file system, so only the file's size is
    // compared.
    if (!c.directory) {
      EXPECT_EQ(data.size, std::string(c.name).size());
    }
    EXPECT_EQ(tarsio::platform::find_close(handle), 0);
  }
}

TEST_F(SearchDir, MissingDirectoryIsTheEndOfEntriesAndOtherFailuresAreNot) {
  const std::string unsearchable = make_unsearchable_dir(dir_.path());
  struct Case {
    std::string pattern;
    int error;
  };
  // A plain file in place of the directory has to give ENOENT as well, although POSIX itself
  // reports ENOTDIR for such a path. Callers can then treat ENOENT as an empty result and
  // everything else as a failure.
  std::vector<Case> cases = {
      {in_dir("missing/*.*"), ENOENT},
      {in_dir("missing\\*.*"), ENOENT},
      {in_dir("a.tga/*.*"), ENOENT},  // a file where the directory should be
      {in_dir("a.tga\\*.*"), ENOENT},
      {in_dir(unsearchable + "/*.*"), tarsio::test::kWindows ? EINVAL : ELOOP},
  };
  if (!tarsio::test::kWindows) {
    // A single component of 300 characters is longer than the 255 that common file systems allow.
    cases.push_back({in_dir(std::string(300, 'd') + "/*.*"), ENAMETOOLONG});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto [names, end] = search_all(c.pattern);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(end, c.error);
  }
}

TEST_F(SearchDir, UnknownHandlesAreRefused) {
  TFS_FindData data{};
  EXPECT_EQ(tarsio::platform::find_next(12345678, &data), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(tarsio::platform::find_close(12345678), -1);
}

TEST_F(SearchDir, WalkSkipsDotEntriesAndDirectoriesUnlessAsked) {
  struct Case {
    const char* pattern;
    int with_dirs;
    Names expected;
  };
  // The walk drops the two dot entries even when directories are asked for. That is why ? gives
  // nothing here, while the raw search finds "." with it. The hidden file is an ordinary entry and
  // stays.
  const Case kCases[] = {
      {"*.*", 0, {".hidden", "a.tga", "archive.tar.gz", "B.TGA", "readme", "x1.pcx", "x22.pcx"}},
      {"*.*",
       1,
       {".hidden", "a.tga", "archive.tar.gz", "B.TGA", "readme", "sub", "x1.pcx", "x22.pcx"}},
      {"s*", 0, {}},
      {"s*", 1, {"sub"}},
      {"?", 1, {}},
      {"x*", 0, {"x1.pcx", "x22.pcx"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " withDirs " + std::to_string(c.with_dirs));
    DirTracker* walk = TFS_GetFirstFile(in_dir(c.pattern).c_str(), c.with_dirs);
    ASSERT_NE(walk, nullptr);
    // The tracker keeps the pattern it was given, directory part included, while name holds only
    // the entry.
    EXPECT_STREQ(walk->text, in_dir(c.pattern).c_str());
    Names names;
    while (walk->haveElement != 0) {
      names.emplace_back(walk->name);
      EXPECT_EQ(walk->isDir, names.back() == "sub" ? 1 : 0);
      // An assertion that stops the test is needed here: a failing call that left haveElement set
      // would make the loop run forever.
      ASSERT_EQ(TFS_GetNextFile(walk), 1);
    }
    EXPECT_EQ(names, c.expected);
    // Once over, the walk stays over.
    EXPECT_EQ(TFS_GetNextFile(walk), 1);
    EXPECT_EQ(walk->haveElement, 0);
    TFS_FreeDirTracker(walk);
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

// No match, a missing directory, an empty pattern and a null pattern all give a tracker that has
// to be freed, with no element in it. A null tracker is kept for failures, so callers can tell the
// two apart.
TEST_F(SearchDir, PatternsWithoutMatchesGiveAnEmptyWalkAndNoError) {
  for (const std::string& pattern :
       {in_dir("nothing.*"), in_dir("missing/*.*"), std::string(), in_dir("a.tga/*.*")}) {
    SCOPED_TRACE(pattern);
    DirTracker* walk = TFS_GetFirstFile(pattern.c_str(), 1);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->haveElement, 0);
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    TFS_FreeDirTracker(walk);
  }
  DirTracker* walk = TFS_GetFirstFile(nullptr, 1);
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->haveElement, 0);
  TFS_FreeDirTracker(walk);
}

TEST_F(SearchDir, PatternsThatDoNotFitTheTrackerAreRefusedNotCut) {
  // The pattern is relative, so its length does not depend on where the temporary directory lies.
  ScopedCwd cwd(dir_.path());
  std::string fits;
  // 125 * 2 = 250 characters, and the 5 of a.tga make 255, the longest pattern accepted.
  for (int i = 0; i < 125; ++i)
    fits += "./";
  fits += "a.tga";
  ASSERT_EQ(fits.size(), 255u);
  DirTracker* walk = TFS_GetFirstFile(fits.c_str(), 0);
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk_all(walk), Names{"a.tga"});
  TFS_FreeDirTracker(walk);

  std::string too_long = fits;
  too_long.insert(too_long.size() - 5, "/");  // 256 characters, still naming a.tga
  EXPECT_EQ(TFS_GetFirstFile(too_long.c_str(), 0), nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  // The message quotes the pattern in full, not cut to the length the tracker can hold.
  EXPECT_EQ(std::string(gErrorText), "ERROR: Pattern too long for DirTracker '" + too_long + "'");
}

TEST_F(SearchDir, FailedSearchEndsTheWalkWithTheChainedMessage) {
  const std::string unsearchable = make_unsearchable_dir(dir_.path());
  // Code 0 records a text without an error code. The failing search then has to add its own line
  // below this text and set the code.
  SetErrorMessage(0, "earlier");
  EXPECT_EQ(TFS_GetFirstFile(in_dir(unsearchable + "/*.*").c_str(), 1), nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_STREQ(gErrorText, "ERROR: earlier\nError in NextFile 'TFS_GetFirstFile()'");
}

TEST_F(SearchDir, TrackerThatCannotBeAllocatedIsReported) {
  // One byte less than the tracker needs, so exactly this allocation fails. The call returns the
  // former limit, which is put back before the checks so that they run without the shortage.
  size_t saved = tarsio::platform::set_allocation_limit(sizeof(DirTracker) - 1);
  DirTracker* walk = TFS_GetFirstFile(in_dir("*.*").c_str(), 1);
  tarsio::platform::set_allocation_limit(saved);
  EXPECT_EQ(walk, nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_NOMEM);
  EXPECT_STREQ(gErrorText, "ERROR: Couldn't allocate DirTracker TFS_GetFirstFile()");
}

TEST_F(SearchDir, ReleasingAWalkBeforeItsEndClosesTheSearch) {
  DirTracker* walk = TFS_GetFirstFile(in_dir("*.*").c_str(), 1);
  ASSERT_NE(walk, nullptr);
  ASSERT_EQ(walk->haveElement, 1);
  // The handle is noted before the tracker is freed, since it cannot be read from it afterwards.
  int32_t handle = walk->handle;
  TFS_FreeDirTracker(walk);
  TFS_FreeDirTracker(nullptr);
  TFS_FindData data{};
  // A closed handle is refused just like one that was never given out, which proves that freeing
  // the tracker ended the search.
  EXPECT_EQ(tarsio::platform::find_next(handle, &data), -1);
  EXPECT_EQ(errno, EINVAL);
}

// The tree of the file-list tests:
//   a.txt b.txt c.dat
//   s1/ x.txt deep/ (y.txt)
//   s2/ z.txt
class FileTree : public tarsio::test::ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    fs::create_directories(dir_.path() / "s1" / "deep");
    fs::create_directory(dir_.path() / "s2");
    for (const char* name : {"a.txt", "b.txt", "c.dat", "s1/x.txt", "s1/deep/y.txt", "s2/z.txt"}) {
      write_file(dir_.file(name), std::string(name));
    }
  }
  // A test that stops at a failed assertion may leave an allocation limit behind; setting it to 0
  // lifts it for whatever runs next.
  void TearDown() override {
    tarsio::platform::set_allocation_limit(0);
    ErrorStateTest::TearDown();
  }

  TempDir dir_;
};

// Subdirectories wait in a list and the last one is taken first. For *.* with recursion the top
// level comes first, then s2, then s1 with deep and x.txt, and finally the contents of s1\deep.
TEST_F(FileTree, ListsAreBuiltDepthFirstFromTheLastSubdirectory) {
  constexpr int F = FILELIST_FILE;
  constexpr int D = FILELIST_DIR;
  struct Case {
    const char* pattern;
    int recurse;
    int with_dirs;
    Listed expected;
  };
  const Case kCases[] = {
      {"*.txt", 0, 0, {{"a.txt", F}, {"b.txt", F}}},
      {"*.txt",
       1,
       0,
       {{"a.txt", F}, {"b.txt", F}, {"s2\\z.txt", F}, {"s1\\x.txt", F}, {"s1\\deep\\y.txt", F}}},
      {"*.*", 0, 1, {{"a.txt", F}, {"b.txt", F}, {"c.dat", F}, {"s1", D}, {"s2", D}}},
      {"*.*",
       1,
       1,
       {{"a.txt", F},
        {"b.txt", F},
        {"c.dat", F},
        {"s1", D},
        {"s2", D},
        {"s2\\z.txt", F},
        {"s1\\deep", D},
        {"s1\\x.txt", F},
        {"s1\\deep\\y.txt", F}}},
      // Any non-zero flag means "with directories".
      {"s*", 0, 7, {{"s1", D}, {"s2", D}}},
      {"s*", 1, 0, {}},
      {"a.txt", 0, 0, {{"a.txt", F}}},
      {"s1", 0, 0, {}},
      {"s1", 0, 1, {{"s1", D}}},
      {"s1\\*.txt", 0, 0, {{"s1\\x.txt", F}}},
      {"s1/*.txt", 1, 0, {{"s1/x.txt", F}, {"s1/deep\\y.txt", F}}},
      {"nothing.*", 1, 1, {}},
      {"missing\\*.*", 1, 1, {}},
  };
  // The patterns are relative to the tree, so the expected names need no temporary path in front.
  ScopedCwd cwd(dir_.path());
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " recurse " + std::to_string(c.recurse) + " withDirs " +
                 std::to_string(c.with_dirs));
    NamedList* list = TFS_MakeFileList(c.pattern, c.recurse, c.with_dirs);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->name, nullptr);
    EXPECT_EQ(contents(list), c.expected);
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    FreeNamedList(list);
  }
}

TEST_F(FileTree, EntriesCarryThePatternsDirectoryPart) {
  std::string top = dir_.path().string() + "/";
  // The pattern is a temporary that is gone when the list is compared, so the entries must hold
  // their own text.
  NamedList* list = TFS_MakeFileList((top + "*.txt").c_str(), 1, 0);
  ASSERT_NE(list, nullptr);
  Listed expected = {{top + "a.txt", FILELIST_FILE},
                     {top + "b.txt", FILELIST_FILE},
                     {top + "s2\\z.txt", FILELIST_FILE},
                     {top + "s1\\x.txt", FILELIST_FILE},
                     {top + "s1\\deep\\y.txt", FILELIST_FILE}};
  EXPECT_EQ(contents(list), expected);
  FreeNamedList(list);
}

// Mode 0 adds the subdirectories, each with the wildcard attached, as the next patterns to search.
// Mode 1 adds matching files, and mode 2 adds matching files and directories.
TEST_F(FileTree, AddDirEntriesAppendsByMode) {
  constexpr int F = FILELIST_FILE;
  constexpr int D = FILELIST_DIR;
  struct Case {
    const char* pattern;
    int mode;
    Listed added;
  };
  const Case kCases[] = {
      // The descent finds every subdirectory whatever the wildcard, one level down.
      {"*.txt", 0, {{"s1\\*.txt", D}, {"s2\\*.txt", D}}},
      {"s1\\*.txt", 0, {{"s1\\deep\\*.txt", D}}},
      {"s2\\*.txt", 0, {}},
      {"*.txt", 1, {{"a.txt", F}, {"b.txt", F}}},
      {"*.*", 1, {{"a.txt", F}, {"b.txt", F}, {"c.dat", F}}},
      {"*.*", 2, {{"a.txt", F}, {"b.txt", F}, {"c.dat", F}, {"s1", D}, {"s2", D}}},
  };
  ScopedCwd cwd(dir_.path());
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " mode " + std::to_string(c.mode));
    NamedList* list = NewNamedList("kept");
    ASSERT_NE(list, nullptr);
    // A node already in the list shows that new entries go behind it and that it is left alone;
    // its type is expected to be 0.
    Node* first = NewNamedNode(sizeof(Node), "earlier");
    ASSERT_NE(first, nullptr);
    AddTail(&list->list, first);
    // The result is 1 even when nothing was added, as for s2, which has no subdirectory.
    EXPECT_EQ(TFS_AddDirEntries(list, c.pattern, c.mode), 1);
    Listed expected = {{"earlier", 0}};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(contents(list), expected);
    FreeNamedList(list);
  }
}

TEST_F(FileTree, FailuresReportTheChainAndHandNothingOut) {
  ScopedCwd cwd(dir_.path());
  const std::string unsearchable = make_unsearchable_dir(dir_.path());
  // A subdirectory whose files' paths no longer fit MAX_PATH bytes.
  std::string deep_dir(200, 'd');
  fs::create_directory(dir_.path() / deep_dir);
  // The path comes to 200 + 1 + 104 = 305 characters, while each component is short enough for the
  // file system to accept.
  std::string long_file = std::string(100, 'f') + ".txt";
  write_file(dir_.file(deep_dir + "/" + long_file), "x");
  std::string long_pattern(256, 'p');

  struct Case {
    std::string pattern;
    int recurse;
    int code;
    std::string text;
  };
  // In the recursive case the files of the top level and of s1 and s2 come before the long
  // directory, so a list is already partly built when the failure occurs; the result must still be
  // null. A pattern that is too long replaces the earlier text, while the other failures add to
  // it.
  const Case kCases[] = {
      {unsearchable + "/*.*", 0, TK_ERR_FAIL,
       "ERROR: earlier\nError in NextFile 'TFS_GetFirstFile()'\nTrouble reading directory"},
      {deep_dir + "/*.txt", 0, TK_ERR_FAIL,
       "ERROR: earlier\nPath too long for filelist '" + deep_dir + "/" + long_file + "'"},
      {"*.txt", 1, TK_ERR_FAIL,
       "ERROR: earlier\nPath too long for filelist '" + deep_dir + "\\" + long_file + "'"},
      {long_pattern, 0, TK_ERR_FAIL,
       "ERROR: Pattern too long for DirTracker '" + long_pattern + "'\nTrouble reading directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    ClearError();
    SetErrorMessage(0, "earlier");
    EXPECT_EQ(TFS_MakeFileList(c.pattern.c_str(), c.recurse, 0), nullptr);
    EXPECT_EQ(gErrorCode, c.code);
    EXPECT_EQ(std::string(gErrorText), c.text);
  }
}

TEST_F(FileTree, MemoryShortageIsReported) {
  ScopedCwd cwd(dir_.path());
  const std::string long_pattern = std::string(200, 'p') + "/*.*";
  struct Case {
    std::string pattern;
    size_t limit;
    const char* text;
  };
  // The first limit is one byte short of the list itself. In the second case the pattern has 200 +
  // 4 = 204 characters, more than the 100 bytes allowed.
  const Case kCases[] = {
      {"*.*", sizeof(NamedList) - 1, "ERROR: earlier\nCouldn't create filelist"},
      // The list fits; the copy of the pattern's name does not.
      {long_pattern, 100, "ERROR: earlier\nCouldn't create initial filelist node"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ClearError();
    SetErrorMessage(0, "earlier");
    size_t saved = tarsio::platform::set_allocation_limit(c.limit);
    NamedList* list = TFS_MakeFileList(c.pattern.c_str(), 1, 1);
    tarsio::platform::set_allocation_limit(saved);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_NOMEM);
    EXPECT_STREQ(gErrorText, c.text);
  }
}

TEST_F(FileTree, AddDirEntriesRefusesUnknownModesAndMissingLists) {
  struct Case {
    bool with_list;
    int mode;
    const char* text;
  };
  const Case kCases[] = {
      {true, 3, "ERROR: earlier\nUnknown filelist mode 3"},
      {true, -1, "ERROR: earlier\nUnknown filelist mode -1"},
      {false, 1, "ERROR: earlier\nNo filelist to add to"},
  };
  ScopedCwd cwd(dir_.path());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ClearError();
    SetErrorMessage(0, "earlier");
    NamedList* list = c.with_list ? NewNamedList(nullptr) : nullptr;
    // The pattern would match files, so the list staying empty shows that a bad mode is refused
    // before anything is added.
    EXPECT_EQ(TFS_AddDirEntries(list, "*.*", c.mode), 0);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_STREQ(gErrorText, c.text);
    if (list != nullptr) {
      EXPECT_EQ(contents(list), Listed{});
      FreeNamedList(list);
    }
  }
}

}  // namespace
