#include "test_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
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
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

CapturedStdout::CapturedStdout() {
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
  std::fflush(stdout);
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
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

namespace {

constexpr const char kTempRootVariable[] = "TARSIO_TEST_TEMP_ROOT";

std::filesystem::path g_owned_root;
int g_owner = 0;

// A forked death-test child inherits the exit handler; only the process that made the root
// removes it.
void remove_owned_root() {
  if (::getpid() != g_owner) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_owned_root, ignored);
}

// One fresh directory per test process, below the system's temporary directory. A death test on
// Windows runs its statement in a new process that repeats the test from its start; that child
// inherits the root through the environment, so its temporary directories get the very names the
// parent's got (tests compare printed paths with the parent's).
std::filesystem::path temp_root() {
  if (const char* inherited = std::getenv(kTempRootVariable)) return inherited;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "tarsio-%08llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFull));
    // create_directory reports whether it made the directory: a name taken first is never shared.
    if (std::filesystem::create_directory(base / name)) {
      g_owned_root = base / name;
      g_owner = ::getpid();
      std::atexit(remove_owned_root);
      set_env(kTempRootVariable, g_owned_root.string().c_str());
      return g_owned_root;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

// "<test>-<n>": <test> a short hash of the running test's full name (paths stay short, since
// some tests fill PATH-like values up to their limits), n counting that test's directories.
std::string next_temp_name() {
  static std::string last_test;
  static int count = 0;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name =
      test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
  if (name != last_test) {
    last_test = name;
    count = 0;
  }
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : name)
    hash = (hash ^ c) * 16777619u;
  char text[32];
  std::snprintf(text, sizeof text, "%08x-%d", static_cast<unsigned>(hash), ++count);
  return text;
}

}  // namespace

TempDir::TempDir() : path_(temp_root() / next_temp_name()) {
  // A death test's child finds its parent's directory in place and shares it.
  std::filesystem::create_directories(path_);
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
    had_value_ = true;
    saved_ = old;
  }
  set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
  set_env(name_.c_str(), had_value_ ? saved_.c_str() : nullptr);
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text_file(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) throw std::runtime_error("cannot read " + path);
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    text.append(buffer, got);
  std::fclose(in);
  return text;
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, std::vector<unsigned char>(text.begin(), text.end()));
}

int open_binary_output(const std::string& path) {
  namespace platform = tarsio::platform;
  return platform::open(path.c_str(),
                        platform::kOpenCreate | platform::kOpenWriteOnly | platform::kOpenTruncate |
                            platform::kOpenBinary,
                        platform::kPermReadWrite);
}

std::string data_path(const std::string& relative) {
  return std::string(TARSIO_TEST_DATA_DIR) + "/" + relative;
}

ScopedAllocationLimit::ScopedAllocationLimit(size_t limit)
    : previous_(tarsio::platform::set_allocation_limit(limit)) {}

ScopedAllocationLimit::~ScopedAllocationLimit() {
  tarsio::platform::set_allocation_limit(previous_);
}

}  // namespace tarsio::test
