/*
 * Tests the expansion of environment variables in strings, then the queries for a file's existence
 * and length and for reading and changing the current directory. The expansion tests run against
 * four variables prepared by the fixture, and compare the quiet form, which skips unset variables,
 * with the form that reports them. Output buffers are filled with a fence character so that writes
 * past the stated size show up. The query tests work on files in temporary directories and enter
 * them where relative paths matter.
 */
#include "tarsio/tfs_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/tfs_path.h"
#include "test_support.hpp"

namespace {

using tarsio::test::ScopedCwd;
using tarsio::test::ScopedEnv;
using tarsio::test::TempDir;
using tarsio::test::write_file;

// This character appears in none of the inputs or values, so an overwritten fence byte is noticed.
constexpr char kFence = '#';

class ExpandEnvTest : public tarsio::test::ErrorStateTest {
 protected:
  ScopedEnv home_{"HOME", "/u"};
  ScopedEnv long_{"LONG", "abcdefgh"};
  ScopedEnv empty_{"EMPTY", ""};
  // Null leaves this variable unset, in contrast to EMPTY, which is given an empty value.
  ScopedEnv nope_{"NOPE", nullptr};
};

// An output buffer of `size` bytes followed by a fence, to see that nothing lands beyond `size`.
std::vector<char> fenced_output(int size) {
  // Eight bytes follow the usable part. A negative size counts as zero, so the buffer is then all
  // fence.
  return std::vector<char>(static_cast<size_t>(size > 0 ? size : 0) + 8, kFence);
}

bool fence_intact(const std::vector<char>& buffer, int size) {
  for (size_t i = static_cast<size_t>(size > 0 ? size : 0); i < buffer.size(); ++i) {
    if (buffer[i] != kFence) return false;
  }
  return true;
}

TEST_F(ExpandEnvTest, Expands) {
  struct Case {
    const char* in;
    int size;
    const char* expected;
    bool names_unset;  // an unset variable is met: only the quiet form succeeds
  };
  // Either opener can be closed by either closer, and two openers in a row give the second one as
  // plain text. In "%HOME%%HOME%" the second percent sign closes a reference, so the third opens a
  // new one and no literal percent appears. The size includes the terminator: "%LONG%" in 5 bytes
  // leaves "abcd".
  const Case kCases[] = {
      {"%HOME%/x", 100, "/u/x", false},
      {"{HOME}/x", 100, "/u/x", false},
      {"{HOME%/x", 100, "/u/x", false},
      {"%HOME}/x", 100, "/u/x", false},
      {"100%%", 100, "100%", false},
      {"{{", 100, "{", false},
      {"{%", 100, "%", false},
      {"%{", 100, "{", false},
      {"%%HOME%%", 100, "%HOME%", false},
      {"50%% {{x}", 100, "50% {x}", false},  // a closer outside a reference is plain text
      {"%HOME%%HOME%", 100, "/u/u", false},
      {"%HOME%/%LONG%/file", 100, "/u/abcdefgh/file", false},
      // Set to an empty value, which on Windows removes the variable.
      {"a%EMPTY%b", 100, "ab", tarsio::test::kWindows},
      {"a%NOPE%b", 100, "ab", true},
      {"a{}b", 100, "ab", true},        // an empty name is looked up like any other
      {"abc%HOME", 100, "abc", false},  // never closed: dropped
      {"abc%", 100, "abc", false},
      {"abc{HOME%x%", 100, "abc/ux", false},
      {"", 100, "", false},
      {"abcdef", 4, "abc", false},
      {"abcdef", 1, "", false},
      {"%HOME%", 1, "", false},
      {"%%%%", 2, "%", false},
      {"%LONG%", 5, "abcd", false},  // a value longer than the room is cut
      {"x%LONG%y", 4, "xab", false},
      {"ab%LONG%", 3, "ab", false},
      {"ab%NOPE%", 3, "ab", false},  // the room ran out before the reference was read
      {"%NOPE%", 1, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.in << " in " << c.size << " bytes");
    const std::string in = c.in;

    std::vector<char> out = fenced_output(c.size);
    EXPECT_EQ(TFS_ExpandEnvQuiet(out.data(), in.c_str(), c.size), out.data());
    EXPECT_STREQ(out.data(), c.expected);
    EXPECT_TRUE(fence_intact(out, c.size));
    // The expansion must not alter its input, not even for a moment that could leave a trace
    // behind.
    EXPECT_EQ(in, c.in);

    // For an unset variable the reporting form fails, which the next test covers.
    if (!c.names_unset) {
      std::vector<char> reported = fenced_output(c.size);
      EXPECT_EQ(TFS_ExpandEnv(reported.data(), in.c_str(), c.size, 1), reported.data());
      EXPECT_STREQ(reported.data(), c.expected);
      EXPECT_TRUE(fence_intact(reported, c.size));
    }
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    EXPECT_STREQ(gErrorText, "");
  }
}

TEST_F(ExpandEnvTest, ReportsAnUnsetVariable) {
  struct Case {
    const char* in;
    const char* partial;  // what the output holds afterwards
    const char* message;
  };
  // Expansion stops at the first unset variable and the text before it stays, terminated, in the
  // output. "x%HOME%y{NOPE}z" gives "x/uy", and the z is not reached.
  const Case kCases[] = {
      {"a%NOPE%b", "a", "no env variable (NOPE)"},
      {"x%HOME%y{NOPE}z", "x/uy", "no env variable (NOPE)"},
      {"ab%NOPE}%HOME%", "ab", "no env variable (NOPE)"},
      {"{}", "", "no env variable ()"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    ClearError();
    SetErrorMessage(1, "earlier\n");  // the message is appended
    const std::string in = c.in;
    std::vector<char> out = fenced_output(100);
    EXPECT_EQ(TFS_ExpandEnv(out.data(), in.c_str(), 100, 1), nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_EQ(std::string(gErrorText), std::string("earlier\n") + c.message);
    EXPECT_STREQ(out.data(), c.partial);
    EXPECT_TRUE(fence_intact(out, 100));
    EXPECT_EQ(in, c.in);
  }
}

TEST_F(ExpandEnvTest, NoRoomForTheTerminatorWritesNothing) {
  for (int size : {0, -1}) {
    SCOPED_TRACE(size);
    std::vector<char> out(8, kFence);
    EXPECT_EQ(TFS_ExpandEnvQuiet(out.data(), "%HOME%abc", size), out.data());
    // With no room the input is not looked at, so even an unset variable raises no error and the
    // buffer is returned.
    EXPECT_EQ(TFS_ExpandEnv(out.data(), "%NOPE%", size, 1), out.data());
    // The check starts at byte 0, so a terminator written there would also be found.
    EXPECT_TRUE(fence_intact(out, 0));
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

// ---- file queries ----

TEST(TfsFileQueryTest, FileExists) {
  TempDir dir;
  write_file(dir.file("file.txt"), "data");
  write_file(dir.file("empty"), "");
  std::filesystem::create_directory(dir.path() / "sub");
  write_file(dir.file("sub/inner"), "x");
  ScopedCwd cwd(dir.path());
  struct Case {
    std::string path;
    int expected;
  };
  // Existence is 1 just for files: an empty file counts, while directories, a missing name and an
  // empty path give 0.
  const Case kCases[] = {
      {dir.file("file.txt"), 1},
      {"file.txt", 1},
      {"empty", 1},
      {"sub\\inner", 1},  // the library builds backslash paths
      {"sub", 0},         // a directory does not count
      {dir.path().string(), 0},
      {"missing", 0},
      {"", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TFS_FileExists(c.path.c_str()), c.expected);
  }
}

TEST(TfsFileQueryTest, FileLengthKeepsThePosition) {
  TempDir dir;
  struct Case {
    size_t length;
    int64_t position;
  };
  // The positions cover the start, the middle and the very end of a file. The last pair lies
  // beyond 65535, where a 16-bit length or offset would wrap.
  const Case kCases[] = {{0, 0}, {10, 3}, {10, 10}, {70000, 65537}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    const std::string path = dir.file("f" + std::to_string(c.length));
    write_file(path, std::string(c.length, 'z'));
    int fd = tarsio::platform::open(
        path.c_str(), tarsio::platform::kOpenReadOnly | tarsio::platform::kOpenBinary, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tarsio::platform::lseek(fd, c.position, SEEK_SET), c.position);
    EXPECT_EQ(TFS_FileLength(fd), static_cast<int64_t>(c.length));
    // Measuring may move the file position internally, but it has to be back where it was.
    EXPECT_EQ(tarsio::platform::tell(fd), c.position);
    tarsio::platform::close(fd);
  }
}

TEST(TfsFileQueryTest, FileLengthOfABadHandleIsMinusOne) {
  TempDir dir;
  write_file(dir.file("f"), "abc");
  int closed = tarsio::platform::open(dir.file("f").c_str(), tarsio::platform::kOpenReadOnly, 0);
  ASSERT_GE(closed, 0);
  tarsio::platform::close(closed);
  // One value was never a descriptor and the other was valid until closed; both must give -1,
  // which cannot be confused with an empty file's 0.
  for (int fd : {-1, closed}) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(TFS_FileLength(fd), -1);
  }
}

TEST(TfsFileQueryTest, GetCwd) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // TFS_GetCwd is given no size, so the buffer has MAX_PATH bytes.
  std::vector<char> buf(MAX_PATH, kFence);
  EXPECT_EQ(TFS_GetCwd(buf.data()), buf.data());
  // Compared with what the system reports, because the temporary path may lead through symbolic
  // links.
  EXPECT_EQ(std::string(buf.data()), std::filesystem::current_path().string());
}

TEST(TfsFileQueryTest, GetCwdLeavesTheBufferEmptyWhenTheDirectoryDoesNotFit) {
  TempDir dir;
  std::filesystem::path deep = dir.path();
  // Each round adds a separator and 40 characters, until the path is at least 10 characters beyond
  // MAX_PATH.
  while (deep.string().size() < MAX_PATH + 10)
    deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  ScopedCwd cwd(deep);
  std::vector<char> buf(MAX_PATH, kFence);
  // The return value is the buffer even in this case, so callers recognise the failure by the
  // empty string.
  EXPECT_EQ(TFS_GetCwd(buf.data()), buf.data());
  EXPECT_STREQ(buf.data(), "");
}

TEST(TfsFileQueryTest, ChangeDir) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub" / "inner");
  write_file(dir.file("file"), "x");
  // The system reports the current directory with links resolved, so the starting path is resolved
  // too before the comparison.
  const std::filesystem::path start = std::filesystem::canonical(dir.path());
  struct Case {
    const char* path;  // relative to the temporary directory
    int result;
    std::filesystem::path cwd_after;
  };
  const Case kCases[] = {
      {"", 1, start},  // nothing to change: success
      {nullptr, 1, start},   {"sub", 1, start / "sub"}, {"sub\\inner", 1, start / "sub" / "inner"},
      {"missing", 0, start}, {"file", 0, start},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    // Set anew for each case, so that a successful change does not shift the start of the next.
    ScopedCwd cwd(start);
    EXPECT_EQ(TFS_ChangeDir(c.path), c.result);
    // A refused change must leave the process in the directory where it was.
    EXPECT_EQ(std::filesystem::current_path(), c.cwd_after);
  }
}

}  // namespace
