// Helpers shared by the library tests.
#ifndef TARSIO_TESTS_TEST_SUPPORT_HPP
#define TARSIO_TESTS_TEST_SUPPORT_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarsio/error.h"

namespace tarsio::test {

// The fixture of tests that use the library's error state: each test starts and ends with it
// cleared. Fixtures with more to set up derive from it.
class ErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearError(); }
  void TearDown() override { ClearError(); }
};

// The library prints to standard output, while a death test's matcher reads standard error: call
// this first inside the death-test statement so that what the child prints can be matched.
void stdout_to_stderr();

// A regular expression (as death tests take them) that matches `text` literally.
std::string literal(const std::string& text);

// Captures what the process writes to standard output (file descriptor 1) between construction
// and finish().
class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  std::string finish();

 private:
  int saved_fd_ = -1;
  std::FILE* file_ = nullptr;
};

// A fresh directory below the system's temporary directory, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Path of `name` inside the directory, as a string.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Changes the current directory for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path saved_;
};

// Sets (or with a null value unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string saved_;
  bool had_value_ = false;
};

std::vector<unsigned char> read_file(const std::string& path);
// The file read as text: on Windows a CR LF line end reads as LF.
std::string read_text_file(const std::string& path);
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
void write_file(const std::string& path, const std::string& text);

// Creates (or empties) `path` for writing in binary mode, as the library's writers are handed their
// files, and returns the descriptor (-1 on failure); release it with tarsio::platform::close.
int open_binary_output(const std::string& path);

// Path of a committed test file below tests/data.
std::string data_path(const std::string& relative);

// ---- Picture readers: memory shortage ----

// Sets the library's process-wide allocation limit (see platform::set_allocation_limit) for the
// lifetime of the object, so that a test can reach a reader's out-of-memory path.
class ScopedAllocationLimit {
 public:
  explicit ScopedAllocationLimit(size_t limit);
  ~ScopedAllocationLimit();
  ScopedAllocationLimit(const ScopedAllocationLimit&) = delete;
  ScopedAllocationLimit& operator=(const ScopedAllocationLimit&) = delete;

 private:
  size_t previous_ = 0;
};

// ---- What differs between the systems the tests run on (test_support_<system>.cpp) ----

// True in the Windows build (run under Wine on the build machine), for the few tests whose
// expectation depends on the system: paths, permissions, spawning.
#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// True when the tests run under a user-mode emulator (qemu-user, for the 32-bit Linux build), for
// the few tests that meet what it cannot do as the system does. (Wine, which runs the Windows
// tests, is told by kWindows.)
#if defined(TARSIO_TEST_EMULATED)
inline constexpr bool kEmulated = true;
#else
inline constexpr bool kEmulated = false;
#endif

// One or more decimal digits in the regular expressions of death tests: GoogleTest takes POSIX
// extended expressions on POSIX and a simple dialect of its own, without brackets, on Windows.
inline constexpr const char* kDigitsRegex = kWindows ? "\\d+" : "[0-9]+";

// The permission bits (mode & 07777) a file shows after its mode was set to `mode`. Windows keeps
// one read-only flag, set when the owner may not write, which its runtime shows in all three sets
// of bits.
inline unsigned shown_permissions(unsigned mode) {
  if (!kWindows) return mode & 07777;
  return (mode & 0200) != 0 ? 0666u : 0444u;
}

// What the system itself reports of a file, through its 64-bit call (`_stat64` on Windows, `stat`
// with 64-bit offsets and times elsewhere), so that in a 32-bit build too a file over 2 GiB and a
// date after 2038 show as they are. Nothing when the system reports no status for `path`.
struct NativeStatus {
  unsigned mode = 0;
  int64_t size = 0;
  int64_t access_time = 0;
  int64_t modify_time = 0;
};
std::optional<NativeStatus> native_status(const std::string& path);

// Sets an environment variable, or removes it when `value` is null. Windows keeps no variable with
// an empty value: there an empty value removes the variable too.
void set_env(const char* name, const char* value);

// The files a program's standard streams are connected to: `input` (none: the caller's standard
// input), `output`, and `errors` (none: the output file too).
struct ProgramStreams {
  std::string input;
  std::string output;
  std::string errors;
};

// Runs `program` with `args` (argv[0] is added) in the directory `dir`, its standard streams
// connected to the files of `streams`, and waits for it. Returns its exit code, or -1 when it
// cannot be started or a signal ended it.
int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& dir, const ProgramStreams& streams);

// The same with standard output and standard error both written to the file `output`.
inline int run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& dir, const std::string& output) {
  return run_program(program, args, dir, ProgramStreams{{}, output, {}});
}

// Opens a pipe whose writing end returns at once when the pipe is full (fds[0] reads, fds[1]
// writes). Returns false where the system's pipes always block.
bool open_nonblocking_pipe(int fds[2]);

// Makes every later write beyond `bytes` bytes of a file fail (as on a full disk) in this process,
// rather than end it. Returns false where the system has no such limit. For death-test children:
// the limit stays for the rest of the process.
bool limit_file_size(uint64_t bytes);

// Sets the process's file-creation mask and returns the previous one (POSIX; 0 on Windows, where
// there is none).
unsigned set_umask(unsigned mask);

// True when the process may write where file permissions say it may not (root on POSIX).
bool ignores_permissions();

// Limits the process's address space to `bytes` (POSIX); false where that cannot be done.
bool limit_memory(size_t bytes);
// Gives up that power for the rest of the process (root becomes "nobody"); false when it cannot.
// For death-test children.
bool drop_privileges();

// Makes a named pipe at `path`; false where the system has none.
bool make_fifo(const std::string& path);

// A file name that opens for writing but refuses every write (the "disk full" device), or an empty
// text where the system has no such device.
std::string full_device();

}  // namespace tarsio::test

// Expects `statement` to end the process with `code` after printing text matched by `regex`
// (on standard output, where the library prints).
#define EXPECT_PRINTS_AND_EXITS(statement, code, regex) \
  EXPECT_EXIT(                                          \
      {                                                 \
        ::tarsio::test::stdout_to_stderr();             \
        statement;                                      \
      },                                                \
      ::testing::ExitedWithCode(code), regex)

#endif  // TARSIO_TESTS_TEST_SUPPORT_HPP
