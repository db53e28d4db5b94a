/*
 * Lets tests change process-wide state for a while (standard output, current directory,
 * environment, allocation limit) and read or write whole files. Each scoped type saves the old
 * state in its constructor and puts it back in its destructor, so objects that change the same
 * state must end in reverse order of creation.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tarsio/platform.h"

namespace tarsio::test {

void stdout_to_stderr() {
  std::fflush(stdout);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A special character gets a backslash before it: "a.b" becomes "a\.b".
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

CapturedStdout::CapturedStdout() {
  // Text buffered before the capture must leave through the old descriptor, or it would end up in
  // the captured text.
  std::fflush(stdout);
  file_ = std::tmpfile();
  if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
  saved_fd_ = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(file_), STDOUT_FILENO);
}

CapturedStdout::~CapturedStdout() {
  if (saved_fd_ >= 0) finish();
}

std::string CapturedStdout::finish() {
  if (saved_fd_ < 0) return {};
  // Flushed while descriptor 1 is still the temporary file; after the switch back, the buffered
  // tail would miss the capture.
  std::fflush(stdout);
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
  // Marks the capture as finished, so a second call returns an empty string and the destructor
  // does nothing.
  saved_fd_ = -1;
  std::string text;
  std::rewind(file_);
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
    text.append(buffer, got);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so afterwards this string holds the real
  // directory name.
  std::string pattern = (std::filesystem::temp_directory_path() / "tarsio-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  return (path_ / name).string();
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ignored;
  std::filesystem::current_path(saved_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    // Tells a variable that was set but empty from one that was unset, which the destructor must
    // remove.
    had_value_ = true;
    saved_ = old;
  }
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_value_) {
    ::setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, as it leaves the stream in a failed state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string data_path(const std::string& relative) {
  return std::string(TARSIO_TEST_DATA_DIR) + "/" + relative;
}

// One call sets the new limit and yields the one to restore.
ScopedAllocationLimit::ScopedAllocationLimit(size_t limit)
    : previous_(tarsio::platform::set_allocation_limit(limit)) {}

ScopedAllocationLimit::~ScopedAllocationLimit() {
  tarsio::platform::set_allocation_limit(previous_);
}

}  // namespace tarsio::test
