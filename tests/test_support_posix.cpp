// The system-dependent test helpers on POSIX systems.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "test_support.hpp"

extern char** environ;

namespace tarsio::test {

void set_env(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& dir, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> copies = args;
  std::string name = program;
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (std::string& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::filesystem::path saved = std::filesystem::current_path();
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

std::string full_device() {
  return "/dev/full";
}

}  // namespace tarsio::test
