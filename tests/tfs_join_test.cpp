#include "tarsio/detail/tfs_join.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tarsio/error.h"
#include "tarsio/macro.h"
#include "tarsio/tfs_path.h"
#include "test_support.hpp"

namespace {

using tarsio::detail::join_path;
using tarsio::detail::joined_length;

// Directories and names of every kind the joins meet: empty, with and without separators of each
// kind at the seam, and long enough that the join passes MAX_PATH or just stays within it.
std::vector<std::string> directories() {
  return {"",
          "d",
          "dir/",
          "dir\\",
          "X:",
          "/",
          "a/b",
          std::string(200, 'a'),
          std::string(200, 'a') + "/",
          std::string(258, 'a'),
          std::string(258, 'a') + "\\",
          std::string(259, 'a'),
          std::string(300, 'a') + "/"};
}

std::vector<std::string> names() {
  return {"",
          "n",
          "/n",
          "\\n",
          ":n",
          "//n",
          "name.ext",
          std::string(58, 'n'),
          std::string(59, 'n'),
          "/" + std::string(59, 'n'),
          std::string(60, 'n'),
          std::string(300, 'n')};
}

// The length joined_length gives is the length of what TFS_MakePath builds, and join_path builds
// the same text exactly when that fits; otherwise TFS_MakePath would have cut it to MAX_PATH - 1
// characters, and join_path leaves its buffer alone.
TEST(JoinPathTest, JoinedLengthIsWhatTfsMakePathBuilds) {
  for (const std::string& dir : directories()) {
    for (const std::string& name : names()) {
      SCOPED_TRACE("dir of " + std::to_string(dir.size()) + " '" + dir.substr(0, 8) +
                   "', name of " + std::to_string(name.size()) + " '" + name.substr(0, 8) + "'");
      char built[MAX_PATH];
      TFS_MakePath(built, dir.c_str(), name.c_str(), nullptr);
      const size_t length = joined_length(dir.c_str(), name.c_str());
      char joined[MAX_PATH];
      std::memset(joined, '#', sizeof joined);
      const bool fits = join_path(joined, dir.c_str(), name.c_str());
      EXPECT_EQ(fits, length < MAX_PATH);
      if (fits) {
        EXPECT_EQ(std::strlen(built), length);
        EXPECT_STREQ(joined, built);
      } else {
        EXPECT_EQ(std::strlen(built), static_cast<size_t>(MAX_PATH - 1));
        EXPECT_EQ(joined[0], '#');
      }
    }
  }
}

// The rule by which the macro functions fexists and ffilelength measured the join of the source
// file's directory and a name before they used joined_length: a separator of the name was dropped
// only after a directory that ends in one.
size_t earlier_macro_rule(const std::string& dir, const std::string& name) {
  size_t length = dir.size() + name.size();
  const bool dir_ends_in_separator =
      !dir.empty() && tarsio::detail::is_path_separator(dir[dir.size() - 1]);
  if (!dir.empty() && !dir_ends_in_separator) ++length;
  if (dir_ends_in_separator && !name.empty() && tarsio::detail::is_path_separator(name[0])) {
    --length;
  }
  return length;
}

// The two rules differ only after a non-empty directory without a final separator, which
// TFS_GetDir gives only when it cuts a directory part of more than MAX_PATH - 1 characters; a
// join with that is too long under both rules. So on every directory TFS_GetDir gives, the
// functions try a joined path exactly when they did before, and the same one.
TEST(JoinPathTest, MacroFileQueriesJoinAsBefore) {
  std::vector<std::string> sources = {"settings.ini",      "dir/settings.ini",
                                      "dir\\settings.ini", "X:settings.ini",
                                      "/settings.ini",     "a/b\\c:d/settings.ini"};
  for (const std::string& dir : directories())
    sources.push_back(dir + "/settings.ini");
  for (const std::string& source : sources) {
    const std::string dir = TFS_GetDir(source.c_str());
    for (const std::string& name : names()) {
      SCOPED_TRACE("source of " + std::to_string(source.size()) + ", name of " +
                   std::to_string(name.size()) + " '" + name.substr(0, 8) + "'");
      const size_t earlier = earlier_macro_rule(dir, name);
      const size_t length = joined_length(dir.c_str(), name.c_str());
      EXPECT_EQ(length < MAX_PATH, earlier < MAX_PATH);
      if (length < MAX_PATH) {
        EXPECT_EQ(length, earlier);
      }
    }
  }
}

std::string expand(const std::string& call, const std::string& source) {
  const std::string line = "%" + call + "%";
  char* out = ExpandMacroLine(line.c_str(), source.c_str());
  std::string text = out != nullptr ? out : "(failed)";
  std::free(out);
  return text;
}

// At the MAX_PATH boundary, with the separator between the settings file's directory and the
// name written twice: one of them is dropped, and a join one character too long is not tried.
TEST(JoinPathTest, MacroFileQueriesAtTheLimitWithASeparatorInTheName) {
  tarsio::test::TempDir temp;
  const std::string dir = temp.path().string() + "/";
  ASSERT_LT(dir.size(), 200u);
  const std::string fitting(MAX_PATH - 1 - dir.size(), 'n');
  tarsio::test::write_file(dir + fitting, std::string(6, 'x'));
  const std::string settings = dir + "settings.ini";
  ClearError();
  EXPECT_EQ(expand("fexists(/" + fitting + ")", settings), "1");
  EXPECT_EQ(expand("ffilelength(/" + fitting + ")", settings), "6");
  EXPECT_EQ(expand("fexists(//" + fitting + ")", settings), "0");
  EXPECT_EQ(expand("fexists(/" + fitting + "n)", settings), "0");
}

}  // namespace
