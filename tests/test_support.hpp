// Helpers shared by the library tests.
#ifndef TARSIO_TESTS_TEST_SUPPORT_HPP
#define TARSIO_TESTS_TEST_SUPPORT_HPP

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tarsio::test {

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
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
void write_file(const std::string& path, const std::string& text);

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
