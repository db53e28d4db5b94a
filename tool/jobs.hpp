// What the tool needs of the system to run many crops: the cores it may use, whether standard
// error is a terminal, how the system compares file names, and the processes the jobs run in.
// jobs_posix.cpp and jobs_win32.cpp are the tool's only system-specific files.
//
// Each job runs in a process of its own, so that it keeps every guarantee of a single call (its
// memory, its temporary output removed on every way out) and so that a job that ends its process
// (the library does on an assertion or a duplicate QIM chunk) ends nothing but itself. On POSIX
// the running tool is forked and the child runs RunBrisel with the job's arguments; on Windows
// brisel.exe itself is started with them. Either way the job's standard output and standard
// error are collected apart and handed over whole when the job has ended.
#ifndef BRISEL_JOBS_HPP
#define BRISEL_JOBS_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace brisel {

// The number of cores this process may run on (its CPU affinity), at least 1.
int UsableCores();

// Whether standard error is a terminal (where a progress line can be redrawn in place).
bool ErrorStreamIsTerminal();

// Whether the system's file names are the same whatever the case of their letters (Windows).
bool NamesIgnoreCase();

// How a job's process ended, and what it printed.
struct JobEnd {
  bool started = false;  // false: no process could be started (`errors` says why)
  int exit_code = -1;    // the exit code, when the process exited
  int signal = 0;        // POSIX: the signal that ended the process (0: it exited)
  std::string output;    // its standard output
  std::string errors;    // its standard error
  size_t dropped = 0;    // bytes beyond what is kept of each stream (kJobTextLimit)
};

// How the job's process ended, in words: "exit code 1", "signal 11 (Segmentation fault)".
std::string HowJobEnded(const JobEnd& end);

// What is kept of each of a job's streams; the rest is counted in JobEnd::dropped.
inline constexpr size_t kJobTextLimit = size_t{1} << 20;

// Runs each command (the arguments of a brisel command line, after the program's name) in a
// process of its own, at most `at_once` at a time, starting them in order. Each job's library
// works on `cores_per_job` threads at most (TARSIO_CORES in its environment, unless the
// environment sets it already), so that jobs running together share the cores instead of each
// starting a thread for every core. Calls `ended` with the command's index as each job ends, in
// the order they end, and `waiting` at least ten times a second while jobs run (both on the
// calling thread). The jobs' standard input is empty.
void RunJobProcesses(const std::vector<std::vector<std::string>>& commands, int at_once,
                     int cores_per_job, const std::function<void(size_t, JobEnd&)>& ended,
                     const std::function<void()>& waiting);

}  // namespace brisel

#endif  // BRISEL_JOBS_HPP
