/*
 * Checks the file operations against real files in a temporary directory: temporary names,
 * starting programs, writing escaped text, dates and modes, copying, and making and checking
 * directories. Results are read back through independent helpers such as native_status and
 * read_file, so a setter and its getter cannot hide a shared error. Most tests run a table of
 * cases that share the same files, and each case has to put back what it changed, such as write
 * permission or the allocation limit. Failure tests compare the complete error text, which shows
 * whether a call adds to an earlier message or replaces it.
 */
#include "tarsio/tfs_fileops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/tfs_path.h"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tarsio::test::CapturedStdout;
using tarsio::test::native_status;
using tarsio::test::read_file;
using tarsio::test::ScopedEnv;
using tarsio::test::TempDir;
using tarsio::test::write_file;

using Bytes = std::vector<unsigned char>;

class FileOps : public tarsio::test::ErrorStateTest {
 protected:
  // The allocation limit is process-wide, so it must not outlive a test that stopped before
  // lifting it.
  void TearDown() override {
    tarsio::platform::set_allocation_limit(0);
    ErrorStateTest::TearDown();
  }
  std::string at(const std::string& name) const { return dir_.file(name); }

  TempDir dir_;
};

// The name counter is process-wide and counts every name made; this test is its only user.
TEST_F(FileOps, TemporaryNamesCountUpInsideTmp) {
  const std::string notice = "TFS_GetTempFileName needs to put process&machine id in name\n";
  CapturedStdout out;
  char name[MAX_PATH];
  std::vector<std::string> names;
  {
    // Without TMP the name has no directory part. The scope ends the override before the next one
    // begins.
    ScopedEnv tmp("TMP", nullptr);
    TFS_GetTempFileName(name);
    names.emplace_back(name);
  }
  {
    ScopedEnv tmp("TMP", dir_.path().string().c_str());
    for (int i = 0; i < 3; ++i) {
      TFS_GetTempFileName(name);
      names.emplace_back(name);
    }
  }
  {
    // A TMP that leaves no room for the name gives a name in the current directory.
    ScopedEnv tmp("TMP", std::string(250, 't').c_str());
    // The 250 characters, a backslash and the 12 of the name would come to 263 before the
    // terminator.
    TFS_GetTempFileName(name);
    names.emplace_back(name);
  }
  const std::string t = dir_.path().string();
  // One counter runs from 0 to 4 through all the calls; changing TMP does not restart it.
  const std::vector<std::string> expected = {"tmp-01-00000", t + "\\tmp-01-00001",
                                             t + "\\tmp-01-00002", t + "\\tmp-01-00003",
                                             "tmp-01-00004"};
  EXPECT_EQ(names, expected);
  std::string notices;
  for (size_t i = 0; i < expected.size(); ++i)
    notices += notice;
  // The notice is printed on every call, not just on the first.
  EXPECT_EQ(out.finish(), notices);
  // Only a name is made: no file is created, so nothing is reserved.
  EXPECT_FALSE(fs::exists(t + "/tmp-01-00001"));
}

// The spawning tests run tarsio_spawn_child, which writes its arguments in brackets; its
// directory leads PATH, so it is found by name too.
class Spawn : public FileOps {
 protected:
  void SetUp() override {
    FileOps::SetUp();
    const char* path = std::getenv("PATH");
    const std::string dir = fs::path(TARSIO_SPAWN_CHILD).parent_path().string();
    const char* separator = tarsio::test::kWindows ? ";" : ":";
    // The former PATH stays behind the added directory, because the POSIX cases look up tools such
    // as true and ls through it.
    path_ = std::make_unique<ScopedEnv>("PATH",
                                        (dir + separator + (path != nullptr ? path : "")).c_str());
  }
  void TearDown() override { path_.reset(); }

  // Held by pointer so that the override begins in SetUp and ends in TearDown, not with the life
  // of the fixture object.
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(Spawn, RunsProgramsAlongPathAndReturnsTheirExitCode) {
  struct Case {
    const char* program;
    std::vector<const char*> argv;  // without the terminating null
    int code;
    const char* output;
  };
  // The first word of argv is the program's own name, which the child does not write: child, "a
  // b", "", c gives [a b][][c]. An empty argument has to arrive as one, and an empty program name
  // gives -1.
  std::vector<Case> cases = {
      {"tarsio_spawn_child", {"child", "a b", "", "c"}, 0, "[a b][][c]"},
      {TARSIO_SPAWN_CHILD, {"child", "--exit", "3", "x"}, 3, "[x]"},
      // Quotes and backslashes arrive as they were given, also where a system joins the words
      // into one command line.
      {"tarsio_spawn_child",
       {"child", "say \"hi\"", "C:\\dir\\", "a\\\"b", "\\\\server\\share"},
       0,
       "[say \"hi\"][C:\\dir\\][a\\\"b][\\\\server\\share]"},
      {"tarsio_spawn_child", {}, 0, ""},  // no vector: the program's own name alone
      {"", {"x"}, -1, ""},
  };
  if (!tarsio::test::kWindows) {
    // The system's own tools, and the end by a signal, which Windows does not have.
    const Case kPosixCases[] = {
        {"true", {"true"}, 0, ""},
        {"false", {"false"}, 1, ""},
        {"/bin/echo", {"echo", "a b", "c"}, 0, "a b c\n"},
        {"printf", {"printf", "[%s]", "a b", "", "c"}, 0, "[a b][][c]"},
        {"/bin/echo", {}, 0, "\n"},
        {"ls", {"ls", "/nonexistent-tarsio-dir"}, 2, ""},
        // The program kills itself (and its process group) with the signal.
        {"timeout",
         {"timeout", "--preserve-status", "-s", "KILL", "0.01", "sleep", "10"},
         128 + 9,
         ""},
    };
    cases.insert(cases.end(), std::begin(kPosixCases), std::end(kPosixCases));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<const char*> argv = c.argv;
    // A case without arguments becomes a vector holding just the null, and TFS_Spawn then has to
    // supply the program's name itself.
    argv.push_back(nullptr);
    CapturedStdout out;
    int code = TFS_Spawn(c.program, argv.data());
    // The capture ends before the checks, so a failure message of the test framework is not
    // swallowed by it.
    EXPECT_EQ(out.finish(), c.output);
    // A program ended by a signal is reported as 128 plus the signal number, so signal 9 gives 137
    // and cannot be mistaken for the -1 of a failed start.
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(Spawn, AProgramThatCannotBeStartedGivesMinusOne) {
  if (tarsio::test::kEmulated) {
    GTEST_SKIP() << "qemu-user runs the child of posix_spawn as a copy of the process instead of "
                    "in its memory, so the child's failure to start a program never reaches the "
                    "parent: the child ends with code 127 instead";
  }
  // The first call searches PATH and the second names a path directly; both have to report the
  // failure through the return value.
  const char* argv[] = {"no-such-program-tarsio", nullptr};
  CapturedStdout out;
  EXPECT_EQ(TFS_Spawn("no-such-program-tarsio", argv), -1);
  EXPECT_EQ(TFS_Spawn("/no-such-dir-tarsio/child", argv), -1);
  // Nothing may be printed by a failed start, neither by this process nor by a child that did not
  // get as far as the program.
  EXPECT_EQ(out.finish(), "");
}

TEST_F(Spawn, KeepsOurBufferedOutputBeforeTheChilds) {
  CapturedStdout out;
  // This text is still in the stdio buffer when the child starts. TFS_Spawn has to flush it first,
  // or the child's output, which goes straight to the descriptor, would come out ahead of it.
  std::printf("before ");
  const char* argv[] = {"child", "child", nullptr};
  EXPECT_EQ(TFS_Spawn("tarsio_spawn_child", argv), 0);
  std::printf("after");
  EXPECT_EQ(out.finish(), "before [child]after");
  // A null program name is refused with -1.
  EXPECT_EQ(TFS_Spawn(nullptr, argv), -1);
}

TEST_F(FileOps, WriteUnescapedResolvesEscapes) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  // An octal escape takes at most three digits: \1234 is 1 * 64 + 2 * 8 + 3 = 83 followed by the
  // character 4. A hexadecimal one takes at most two. \777 is 511, of which the low eight bits,
  // 255, remain. A backslash before any other character yields that character, and one at the very
  // end is dropped.
  const Case kCases[] = {
      {"a\\tb", {'a', 9, 'b'}},
      {"\\a\\b\\f\\n\\r\\t\\v", {7, 8, 12, 10, 13, 9, 11}},
      {"\\101\\x41\\\\", {'A', 'A', '\\'}},
      {"\\1234", {83, '4'}},
      {"\\x414", {'A', '4'}},
      {"\\X4a", {'J'}},
      {"\\q\\\"\\'", {'q', '"', '\''}},
      {"abc\\", {'a', 'b', 'c'}},
      {"\\0x", {0, 'x'}},
      {"\\777", {255}},
      {"\\12", {10}},        // digits up to the very end
      {"\\xg", {'x', 'g'}},  // x without a hexadecimal digit
      {"\\x", {'x'}},
      {"\\8\\9", {'8', '9'}},
      {"\\18", {1, '8'}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Binary mode keeps the newline byte as it is on Windows, where text mode would write two
    // bytes for it.
    std::FILE* fp = std::fopen(at("out.bin").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    // The result counts the bytes written, not the characters read, and a zero byte counts too:
    // \0x gives 2.
    EXPECT_EQ(TFS_WriteUnescaped(fp, c.text), static_cast<int>(c.bytes.size()));
    // Closing flushes the stream, so the bytes are in the file before it is read back.
    std::fclose(fp);
    EXPECT_EQ(read_file(at("out.bin")), c.bytes);
  }
}

TEST_F(FileOps, WriteUnescapedReportsAFailedWrite) {
  write_file(at("in.txt"), "x");
  // The stream is open for reading only, so each write to it fails.
  std::FILE* fp = std::fopen(at("in.txt").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(TFS_WriteUnescaped(fp, "ab\\n"), -1);
  std::fclose(fp);
  EXPECT_EQ(TFS_WriteUnescaped(nullptr, "ab"), -1);
}

TEST_F(FileOps, FileTypeTellsNothingFileAndDirectory) {
  write_file(at("file"), "x");
  fs::create_directory(at("dir"));
  struct Case {
    std::string path;
    int type;
  };
  // The result is 0 for nothing there, 1 for a file and 2 for a directory.
  std::vector<Case> cases = {{at("missing"), 0}, {at("file"), 1}, {at("dir"), 2}};
  // A device counts as a file. (The Windows runtime reports no status for its NUL device.)
  if (!tarsio::test::kWindows) cases.push_back({"/dev/null", 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TFS_GetFileType(c.path.c_str()), c.type);
  }
}

TEST_F(FileOps, DatesAndModesAreReadAndSet) {
  // After 2038, and beyond 32 unsigned bits of seconds (2106) where the system keeps such times;
  // Wine, which runs the Windows tests, does not.
  const int64_t modified = tarsio::test::kWindows ? 4000000000 : 5000000000;
  struct Case {
    unsigned mode;
  };
  // The modes carry the regular-file bit 0100000 besides the permissions. The second one is
  // read-only, so both getters are also tried on a file that cannot be written.
  const Case kCases[] = {{0100640}, {0100444}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    write_file(at("file"), "12345");
    FileStatus wanted{};
    wanted.accessTime = 1000000000;
    wanted.modifyTime = modified;
    // The date is set while the file is still writable, because Windows needs write access to
    // change it.
    ASSERT_EQ(TFS_SetFileDate(at("file").c_str(), &wanted), 1);
    wanted.mode = static_cast<uint16_t>(c.mode);
    ASSERT_EQ(TFS_SetFileAttrib(at("file").c_str(), &wanted), 1);

    const auto st = native_status(at("file"));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->access_time, 1000000000);
    EXPECT_EQ(st->modify_time, modified);
    // Not every system can store all permission bits, so the expected value is what the system
    // shows for the mode, not the mode itself.
    const unsigned shown = tarsio::test::shown_permissions(c.mode);
    EXPECT_EQ(st->mode & 07777, shown);

    FileStatus date{};
    FileStatus attrib{};
    ASSERT_EQ(TFS_GetFileDate(at("file").c_str(), &date), 1);
    ASSERT_EQ(TFS_GetFileAttrib(at("file").c_str(), &attrib), 1);
    // Either getter has to fill in the whole record: dates, mode and size.
    for (const FileStatus& got : {date, attrib}) {
      EXPECT_EQ(got.modifyTime, modified);
      EXPECT_EQ(got.accessTime, 1000000000);
      EXPECT_EQ(got.mode, 0100000 | shown);
      EXPECT_EQ(got.size, 5);
    }
    // Writable again for the next case and the end of the test. (Not with std::filesystem: a
    // 32-bit libstdc++ reads the status with 32-bit times and fails on this file's date.)
    wanted.mode = static_cast<uint16_t>(c.mode | 0200);
    ASSERT_EQ(TFS_SetFileAttrib(at("file").c_str(), &wanted), 1);
  }
  FileStatus dir{};
  ASSERT_EQ(TFS_GetFileAttrib(dir_.path().string().c_str(), &dir), 1);
  // The upper four bits hold the file type: 0x4000 for a directory, where a regular file has
  // 0x8000, the same as 0100000.
  EXPECT_EQ(dir.mode & 0xF000, 0x4000);
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
}

TEST_F(FileOps, FailingCallsAppendTheirMessages) {
  const std::string missing = at("missing");
  const std::string nested = at("missing/child");
  // The calls share this record. Only the returned 0 and the error state are checked, not what a
  // failing getter leaves in it.
  FileStatus status{};
  write_file(at("file"), "x");
  struct Case {
    const char* what;
    std::function<int()> call;
    std::string appended;
  };
  const Case kCases[] = {
      {"GetFileDate", [&] { return TFS_GetFileDate(missing.c_str(), &status); },
       "\nTFS_GetFileDate(" + missing + "):Couldn't read date for file"},
      {"SetFileDate", [&] { return TFS_SetFileDate(missing.c_str(), &status); },
       "\nTFS_GetFileDate(" + missing + "):couldn't set date"},
      {"GetFileAttrib", [&] { return TFS_GetFileAttrib(missing.c_str(), &status); },
       "\nTFS_GetFileAttrib(" + missing + "):Couldn't read attributes for file"},
      {"SetFileAttrib", [&] { return TFS_SetFileAttrib(missing.c_str(), &status); },
       "\nTFS_SetFileAttrib(" + missing + ")"},
      {"MakeDir parent missing", [&] { return TFS_MakeDir(nested.c_str()); },
       "\nTFS_MakeDir: couldn't make dir '" + nested + "'\n"},
      {"MakeDir existing", [&] { return TFS_MakeDir(at("file").c_str()); },
       "\nTFS_MakeDir: couldn't make dir '" + at("file") + "'\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ClearError();
    // Each failing call has to add its text behind this one, unlike TFS_CopyFile, which starts
    // afresh.
    SetErrorMessage(0, "earlier");
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_EQ(std::string(gErrorText), "ERROR: earlier" + c.appended);
  }
}

TEST_F(FileOps, MakeDirMakesOneDirectory) {
  // Just the last component is created; a missing parent is a failure, which is why inner is made
  // in a second call.
  EXPECT_EQ(TFS_MakeDir(at("new").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(at("new")));
  // The library's backslashes are the system's separators.
  EXPECT_EQ(TFS_MakeDir((at("new") + "\\inner").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(at("new/inner")));
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
}

TEST_F(FileOps, CompareFileDatesGivesTheSignOfTheDifference) {
  struct Case {
    int64_t a;
    int64_t b;
    int expected;
  };
  // The times are signed and 64 bits wide. Compared as unsigned values, -1 would count as later
  // than 0 and give 1 instead of -1.
  const Case kCases[] = {
      {5, 3, 1}, {3, 5, -1}, {4, 4, 0}, {5000000000, 1, 1}, {-1, 0, -1}, {0, 5000000000, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    FileStatus a{};
    FileStatus b{};
    a.modifyTime = c.a;
    b.modifyTime = c.b;
    // The access times are swapped, so a comparison that used them would give the opposite sign.
    a.accessTime = c.b;  // access times do not count
    b.accessTime = c.a;
    EXPECT_EQ(TFS_CompareFileDates(&a, &b), c.expected);
  }
}

Bytes pattern_bytes(size_t size) {
  Bytes bytes(size);
  // The i / 256 term shifts each block of 256 bytes by one, so the blocks do not simply repeat.
  // Byte 0 is 0 and byte 16384 is 64, which makes a copy that repeats or swaps its buffers
  // visible.
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

TEST_F(FileOps, CopyTakesContentsDatesAndMode) {
  struct Case {
    size_t size;
    bool existing_target;
    unsigned mode = 0100604;
  };
  // Two and a half copy buffers, an exact multiple, an empty file; onto a longer old file; a
  // read-only file.
  const Case kCases[] = {
      {16384 * 5 / 2, false}, {16384 * 2, false}, {0, false}, {100, true}, {300, false, 0100444}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.existing_target ? " onto an existing file" : ""));
    const Bytes source = pattern_bytes(c.size);
    write_file(at("src.bin"), source);
    fs::remove(at("dst.bin"));
    // The old file has 50000 bytes and the source 100, so old bytes left behind the new contents
    // would show up in the comparison.
    if (c.existing_target) write_file(at("dst.bin"), Bytes(50000, 0xAA));
    FileStatus set{};
    set.accessTime = 1200000000;
    set.modifyTime = 1300000000;
    set.mode = static_cast<uint16_t>(c.mode);
    // The date goes before the mode, since the mode may take away the write access that setting
    // the date needs on Windows.
    ASSERT_EQ(TFS_SetFileDate(at("src.bin").c_str(), &set), 1);
    ASSERT_EQ(TFS_SetFileAttrib(at("src.bin").c_str(), &set), 1);

    ASSERT_EQ(TFS_CopyFile(at("src.bin").c_str(), at("dst.bin").c_str()), 1) << gErrorText;
    EXPECT_EQ(read_file(at("dst.bin")), source);
    const auto st = native_status(at("dst.bin"));
    // Taken after the copy, because the copy itself reads the source and may move its access time.
    const auto source_st = native_status(at("src.bin"));
    ASSERT_TRUE(st && source_st);
    EXPECT_EQ(st->modify_time, 1300000000);
    // Reading the source may have moved its access time; the copy takes it as it is afterwards.
    EXPECT_EQ(st->access_time, source_st->access_time);
    EXPECT_EQ(st->mode & 07777, tarsio::test::shown_permissions(c.mode));
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    // Windows removes no read-only file: the next case and the end of the test remove both.
    for (const char* name : {"src.bin", "dst.bin"})
      fs::permissions(at(name), fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST_F(FileOps, CopyFailuresReportAFreshMessage) {
  write_file(at("src.bin"), pattern_bytes(40000));
  fs::create_directory(at("dir"));
  // The second name refers to the same file, so comparing paths would not reveal it. Opening it
  // for writing in the usual way would empty the source.
  fs::create_hard_link(at("src.bin"), at("alias.bin"));
  struct Case {
    const char* what;
    std::string src;
    std::string dst;
    size_t allocation_limit;
    int code;
    std::string text;
  };
  // Windows opens no directory as a file: there a directory as the source fails to open.
  const std::string unreadable_source =
      tarsio::test::kWindows ? "ERROR: TFS_CopyFile:Couldn't open source file '" + at("dir") + "'"
                             : "ERROR: TFS_CopyFile:Error Reading from file '" + at("dir") + "'";
  // The copy buffer has 16384 bytes, so a limit of 16383 makes exactly that allocation fail; a
  // limit of 0 means none.
  std::vector<Case> cases = {
      {"no buffer", at("src.bin"), at("dst.bin"), 16383, TK_ERR_NOMEM,
       "ERROR: TFS_CopyFile:OOM copy buffer"},
      {"missing source", at("missing"), at("dst.bin"), 0, TK_ERR_FAIL,
       "ERROR: TFS_CopyFile:Couldn't open source file '" + at("missing") + "'"},
      {"target directory missing", at("src.bin"), at("missing/dst.bin"), 0, TK_ERR_FAIL,
       "ERROR: TFS_CopyFile:Couldn't open destination file '" + at("missing/dst.bin") + "'"},
      {"target is the source", at("src.bin"), at("alias.bin"), 0, TK_ERR_FAIL,
       "ERROR: TFS_CopyFile:Couldn't open destination file '" + at("alias.bin") + "'"},
      {"source unreadable", at("dir"), at("dst.bin"), 0, TK_ERR_FAIL, unreadable_source},
  };
  const std::string device = tarsio::test::full_device();
  // The case is left out on a system without such a device, where the name is empty.
  if (!device.empty()) {
    cases.push_back({"device full", at("src.bin"), device, 0, TK_ERR_FAIL,
                     "ERROR: TFS_CopyFile:Error Writing to file '" + device + "'"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearError();
    SetErrorMessage(0, "earlier");
    tarsio::platform::set_allocation_limit(c.allocation_limit);
    int result = TFS_CopyFile(c.src.c_str(), c.dst.c_str());
    // Lifted before the checks, so that they do not run short of memory themselves.
    tarsio::platform::set_allocation_limit(0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gErrorCode, c.code);
    // The earlier text is gone: the copy replaces the message instead of adding to it.
    EXPECT_EQ(std::string(gErrorText), c.text);
  }
  // No failed copy may have touched the source, above all not the one whose target was the source
  // under its other name.
  EXPECT_EQ(read_file(at("src.bin")), pattern_bytes(40000));
}

TEST_F(FileOps, AFailedCopyLeavesTheOldDestinationAsItWas) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no file-size limit here";
  // The source is far larger than the limit of 1000 bytes, so the write fails after part of it has
  // gone out. The limit is set inside the exit test's child process, because this process could
  // not lift it again.
  write_file(at("src.bin"), pattern_bytes(40000));
  write_file(at("dst.bin"), Bytes(500, 0xAA));
  // The disk takes 1000 bytes of a file: the copy fails half way.
  EXPECT_EXIT(
      {
        tarsio::test::limit_file_size(1000);
        int result = TFS_CopyFile(at("src.bin").c_str(), at("dst.bin").c_str());
        std::string expected = "ERROR: TFS_CopyFile:Error Writing to file '" + at("dst.bin") + "'";
        std::exit(result == 0 && gErrorText == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The destination keeps all 500 old bytes, so a copy must not empty or overwrite it before the
  // new contents are complete.
  EXPECT_EQ(read_file(at("dst.bin")), Bytes(500, 0xAA));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // No partly written file may stay behind under another name either.
  EXPECT_EQ(names, (std::vector<std::string>{"dst.bin", "src.bin"}));
}

TEST_F(FileOps, IsNewerComparesModificationTimes) {
  write_file(at("src"), "s");
  write_file(at("dst"), "d");
  struct Case {
    const char* what;
    int64_t source_time;
    int64_t target_time;  // 0: no target
    int expected;
  };
  // Equal times count as not newer, so an up-to-date target is left alone, and a missing target
  // always makes the source newer.
  const Case kCases[] = {
      {"target missing", 2000, 0, 1},
      {"source later", 2000, 1000, 1},
      {"equal", 2000, 2000, 0},
      {"target later", 1000, 2000, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FileStatus times{};
    times.accessTime = times.modifyTime = c.source_time;
    ASSERT_EQ(TFS_SetFileDate(at("src").c_str(), &times), 1);
    // For the case without a target this sets dst to time 0, which does not matter, as the call is
    // then given another name.
    times.accessTime = times.modifyTime = c.target_time;
    ASSERT_EQ(TFS_SetFileDate(at("dst").c_str(), &times), 1);
    std::string target = c.target_time == 0 ? at("none") : at("dst");
    EXPECT_EQ(TFS_IsNewer(at("src").c_str(), target.c_str()), c.expected);
  }
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
}

TEST_F(FileOps, IsNewerWithoutSourceQuotesTheEarlierText) {
  const std::string missing = at("missing");
  SetErrorMessage(0, "earlier");
  // The result -1 keeps a missing source apart from the answers 0 and 1.
  EXPECT_EQ(TFS_IsNewer(missing.c_str(), at("dst").c_str()), -1);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  const std::string before =
      "ERROR: earlier\nTFS_GetFileDate(" + missing + "):Couldn't read date for file";
  // The date failure first adds its own line to the earlier text. The whole text up to that point
  // is then quoted once more behind the new line, so "earlier" appears twice.
  EXPECT_EQ(std::string(gErrorText),
            before + "\nError getting date of '" + missing + "'\n" + before + "\n");
}

TEST_F(FileOps, CheckDirTellsWhatIsInTheWay) {
  write_file(at("file"), "x");
  struct Case {
    std::string path;
    int expected;
    int code;
    std::string text;
  };
  // The result is 1 for a directory, 0 for nothing there and -1 for a file. The error state
  // differs as well: a file replaces it, a directory leaves it alone, and a missing path clears
  // it, so that the caller can go on to create the directory.
  const Case kCases[] = {
      {at("file"), -1, TK_ERR_FAIL,
       "ERROR: '" + at("file") + "' is an existing file, cannot use as a directory\n"},
      {dir_.path().string(), 1, TK_ERR_FAIL, "ERROR: earlier"},  // untouched
      {at("missing"), 0, TK_ERR_NONE, ""},                       // cleared
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // Set by hand because SetErrorMessage with code 0 leaves the code as it is. Without a code set
    // beforehand, the cleared and the untouched state would look alike.
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(0, "earlier");
    EXPECT_EQ(TFS_CheckDir(c.path.c_str()), c.expected);
    EXPECT_EQ(gErrorCode, c.code);
    EXPECT_EQ(std::string(gErrorText), c.text);
  }
}

}  // namespace
