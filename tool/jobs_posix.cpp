// The system's part of running many crops, on POSIX systems: a job is a fork of the running tool
// (no exec: the child runs RunBrisel with the job's arguments), its standard output and standard
// error are pipes the parent drains while it waits, and the parent waits for whichever job ends
// first.
//
// The parent starts no thread, so the fork copies a process of one thread; its stdio buffers are
// flushed before each fork, so that nothing it printed comes out twice.
#include "jobs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "brisel.h"
#include "tarsio/error.h"

namespace brisel {

int UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

bool ErrorStreamIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

bool NamesIgnoreCase() {
  return false;
}

std::string HowJobEnded(const JobEnd& end) {
  if (end.signal != 0) {
    const char* name = strsignal(end.signal);
    return "signal " + std::to_string(end.signal) +
           (name != nullptr ? " (" + std::string(name) + ")" : "");
  }
  return "exit code " + std::to_string(end.exit_code);
}

namespace {

// How often the parent wakes while it waits, so that the caller can redraw its progress line.
constexpr int kWakeMilliseconds = 100;

// A running job: its process, and the read ends of its standard output and standard error (-1
// once drained to their end).
struct Running {
  size_t index = 0;
  pid_t pid = -1;
  int fds[2] = {-1, -1};
  JobEnd end;

  std::string& text(int stream) { return stream == 0 ? end.output : end.errors; }
};

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The child's side: its streams become the pipes, its standard input the null device, and it
// runs the job as a call of the tool would, ending as that call's process would end.
[[noreturn]] void run_child(const std::vector<std::string>& args, int output, int errors,
                            const std::vector<Running>& others) {
  for (const Running& other : others) {
    for (int fd : other.fds) {
      if (fd >= 0) close(fd);
    }
  }
  int null_input = open("/dev/null", O_RDONLY);
  if (null_input >= 0 && null_input != STDIN_FILENO) {
    dup2(null_input, STDIN_FILENO);
    close(null_input);
  }
  if (dup2(output, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(127);
  if (output != STDOUT_FILENO) close(output);
  if (errors != STDERR_FILENO && errors != output) close(errors);

  std::vector<char*> argv;
  static char program[] = "brisel";
  argv.push_back(program);
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // What the parent's parses left in the error state is not this job's.
  ClearError();
  int code = RunBrisel(static_cast<int>(argv.size() - 1), argv.data());
  // As main() returning: exit handlers run and the streams are flushed into the pipes.
  std::exit(code);
}

// Starts the job; false with the reason in `job.end.errors` when it cannot be started.
bool start(const std::vector<std::string>& args, Running& job, const std::vector<Running>& others) {
  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  if (pipe(output) != 0 || pipe(errors) != 0) {
    job.end.errors = std::string("cannot make a pipe: ") + std::strerror(errno) + "\n";
    for (int fd : {output[0], output[1], errors[0], errors[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  // Read ends stay with the parent: no later child inherits them open across its own pipes.
  fcntl(output[0], F_SETFD, FD_CLOEXEC);
  fcntl(errors[0], F_SETFD, FD_CLOEXEC);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(output[0]);
    close(errors[0]);
    run_child(args, output[1], errors[1], others);
  }
  int saved = errno;
  close(output[1]);
  close(errors[1]);
  if (pid < 0) {
    close(output[0]);
    close(errors[0]);
    job.end.errors = std::string("cannot start a process: ") + std::strerror(saved) + "\n";
    return false;
  }
  job.pid = pid;
  job.end.started = true;
  job.fds[0] = output[0];
  job.fds[1] = errors[0];
  return true;
}

// Reads what the job's stream has; closes it at its end.
void drain(Running& job, int stream) {
  char buffer[65536];
  ssize_t got = read(job.fds[stream], buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    close_fd(job.fds[stream]);
    return;
  }
  std::string& text = job.text(stream);
  size_t bytes = static_cast<size_t>(got);
  size_t room = text.size() < kJobTextLimit ? kJobTextLimit - text.size() : 0;
  size_t kept = bytes < room ? bytes : room;
  text.append(buffer, kept);
  job.end.dropped += bytes - kept;
}

// Waits for the process whose streams have both ended, and records how it ended.
void reap(Running& job) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(job.pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    job.end.exit_code = -1;
  } else if (WIFSIGNALED(status)) {
    job.end.signal = WTERMSIG(status);
  } else {
    job.end.exit_code = WEXITSTATUS(status);
  }
}

}  // namespace

void RunJobProcesses(const std::vector<std::vector<std::string>>& commands, int at_once,
                     int cores_per_job, const std::function<void(size_t, JobEnd&)>& ended,
                     const std::function<void()>& waiting) {
  if (at_once < 1) at_once = 1;
  // Set here, the children inherit it with the rest of the process; the parent crops nothing.
  if (std::getenv("TARSIO_CORES") == nullptr) {
    setenv("TARSIO_CORES", std::to_string(cores_per_job < 1 ? 1 : cores_per_job).c_str(), 1);
  }
  std::vector<Running> running;
  running.reserve(static_cast<size_t>(at_once));
  size_t next = 0;
  std::vector<pollfd> polled;
  while (next < commands.size() || !running.empty()) {
    while (next < commands.size() && running.size() < static_cast<size_t>(at_once)) {
      Running job;
      job.index = next;
      if (!start(commands[next], job, running)) {
        // Out of processes or descriptors: the job waits for one of those running to end, and
        // fails when none runs.
        if (!running.empty()) break;
        ++next;
        ended(job.index, job.end);
        continue;
      }
      ++next;
      running.push_back(std::move(job));
    }
    if (running.empty()) continue;

    polled.clear();
    for (Running& job : running) {
      for (int fd : job.fds) {
        if (fd >= 0) polled.push_back({fd, POLLIN, 0});
      }
    }
    if (poll(polled.data(), polled.size(), kWakeMilliseconds) < 0 && errno != EINTR) {
      std::perror("brisel: poll");
      std::exit(1);
    }
    size_t at = 0;
    for (Running& job : running) {
      for (int stream = 0; stream < 2; ++stream) {
        if (job.fds[stream] < 0) continue;
        if ((polled[at++].revents & (POLLIN | POLLHUP | POLLERR)) != 0) drain(job, stream);
      }
    }
    for (size_t i = 0; i < running.size();) {
      Running& job = running[i];
      if (job.fds[0] >= 0 || job.fds[1] >= 0) {
        ++i;
        continue;
      }
      reap(job);
      ended(job.index, job.end);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
    waiting();
  }
}

}  // namespace brisel
