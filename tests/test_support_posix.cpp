// The system-dependent test helpers on POSIX systems.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "test_support.hpp"

extern char** environ;

namespace tarsio::test {

// A null value removes the variable, while an empty string leaves it set with an empty value.
void set_env(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

std::optional<NativeStatus> native_status(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return NativeStatus{static_cast<unsigned>(st.st_mode), static_cast<int64_t>(st.st_size),
                      static_cast<int64_t>(st.st_atime), static_cast<int64_t>(st.st_mtime)};
}

// Returns the child's exit code, or -1 when it could not be started or did not end by exiting, for
// instance when a signal ended it.
int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& dir, const ProgramStreams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
  if (!streams.input.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, streams.input.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, streams.output.c_str(), kWrite, 0600);
  if (streams.errors.empty()) {
    // This comes after the output file has been opened on descriptor 1, so both streams share one
    // open file and one position and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, streams.errors.c_str(), kWrite, 0600);
  }
  // posix_spawn wants pointers to mutable characters, so argv points into these copies, which have
  // to outlive the call.
  std::vector<std::string> copies = args;
  std::string name = program;
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (std::string& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::filesystem::path saved = std::filesystem::current_path();
  // The child takes over the current directory, and relative stream paths are resolved there too.
  // The change is process-wide, so it is undone right after the spawn.
  std::filesystem::current_path(dir);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  std::filesystem::current_path(saved);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool open_nonblocking_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) == 0) return true;
  ::close(fds[0]);
  ::close(fds[1]);
  return false;
}

bool limit_file_size(uint64_t bytes) {
  // With the signal ignored, a write past the limit fails with EFBIG instead of ending the
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  // The hard limit is lowered as well, so an unprivileged process cannot raise it again.
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool limit_memory(size_t bytes) {
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

unsigned set_umask(unsigned mask) {
  return static_cast<unsigned>(::umask(static_cast<mode_t>(mask)));
}

bool ignores_permissions() {
  return ::geteuid() == 0;
}

bool drop_privileges() {
  if (::geteuid() != 0) return true;
  constexpr uid_t kNobody = 65534;
  // The group goes first, because after setuid the process no longer has the right to change it.
  return ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

bool make_fifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

std::string full_device() {
  return "/dev/full";
}

}  // namespace tarsio::test
