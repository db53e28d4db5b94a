// The system's part of running many crops, on Windows: a job is brisel.exe itself started with
// the job's arguments (CreateProcess; Windows has no fork). Its standard output and standard
// error go to temporary files that are deleted when closed, read once the job has ended: the
// parent then waits on the processes alone, and a job's output never waits on a full pipe.
#include "jobs.hpp"

#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brisel {

int UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1)
      ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

bool ErrorStreamIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

bool NamesIgnoreCase() {
  return true;
}

std::string HowJobEnded(const JobEnd& end) {
  // A process ended by an exception shows its code (0xC0000005 for an access violation).
  auto code = static_cast<uint32_t>(end.exit_code);
  if (code >= 0xC0000000u) {
    char text[32];
    std::snprintf(text, sizeof text, "exit code 0x%08X", static_cast<unsigned>(code));
    return text;
  }
  return "exit code " + std::to_string(end.exit_code);
}

namespace {

// How often the parent wakes while it waits, so that the caller can redraw its progress line.
constexpr DWORD kWakeMilliseconds = 100;

struct Running {
  size_t index = 0;
  HANDLE process = nullptr;
  HANDLE files[2] = {nullptr, nullptr};  // standard output, standard error
  JobEnd end;
};

// The system's text for its last failure.
std::string last_error_text() {
  DWORD code = GetLastError();
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string said = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.'))
    said.pop_back();
  return said;
}

// A file for one of a job's streams, that the job inherits and that goes away when closed.
HANDLE scratch_file() {
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "brs", 0, name) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE file = CreateFileA(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) DeleteFileA(name);
  return file;
}

// One argument quoted as the runtime's command-line parser splits it back: in quotes when it
// holds a blank or a quote or is empty, a quote escaped, and the backslashes before a quote (or
// before the closing one) doubled.
void append_quoted(std::string& line, const std::string& arg) {
  if (!line.empty()) line += ' ';
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

// The path of this program.
std::string this_program() {
  std::vector<char> path(MAX_PATH + 1);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return std::string(path.data(), length);
    path.resize(path.size() * 2);
  }
}

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// Starts the job; false with the reason in `job.end.errors` when it cannot be started. Only the
// job's own handles are inherited, so that no job holds another's files.
bool start(const std::string& program, const std::vector<std::string>& args, Running& job) {
  auto refuse = [&](const char* what) {
    job.end.errors = std::string(what) + ": " + last_error_text() + "\n";
    close_handle(job.files[0]);
    close_handle(job.files[1]);
    return false;
  };
  job.files[0] = scratch_file();
  if (job.files[0] == INVALID_HANDLE_VALUE) return refuse("cannot make a temporary file");
  job.files[1] = scratch_file();
  if (job.files[1] == INVALID_HANDLE_VALUE) return refuse("cannot make a temporary file");
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE null_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr);
  if (null_input == INVALID_HANDLE_VALUE) return refuse("cannot open NUL");

  HANDLE handles[3] = {null_input, job.files[0], job.files[1]};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> list_memory(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  bool listed = InitializeProcThreadAttributeList(list, 1, 0, &size) != 0;
  if (listed && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                          sizeof handles, nullptr, nullptr) == 0) {
    DeleteProcThreadAttributeList(list);
    listed = false;
  }
  STARTUPINFOEXA startup = {};
  startup.StartupInfo.cb = listed ? sizeof startup : sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input;
  startup.StartupInfo.hStdOutput = job.files[0];
  startup.StartupInfo.hStdError = job.files[1];
  if (listed) startup.lpAttributeList = list;

  std::string line;
  append_quoted(line, program);
  for (const std::string& arg : args)
    append_quoted(line, arg);
  PROCESS_INFORMATION process = {};
  BOOL created = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                &startup.StartupInfo, &process);
  DWORD saved = GetLastError();
  if (listed) DeleteProcThreadAttributeList(list);
  CloseHandle(null_input);
  if (created == 0) {
    SetLastError(saved);
    return refuse("cannot start a process");
  }
  CloseHandle(process.hThread);
  job.process = process.hProcess;
  job.end.started = true;
  return true;
}

// What the job wrote into one of its files.
void collect(HANDLE file, std::string& text, JobEnd& end) {
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    size_t room = text.size() < kJobTextLimit ? kJobTextLimit - text.size() : 0;
    size_t kept = got < room ? got : room;
    text.append(buffer, kept);
    end.dropped += got - kept;
  }
}

void finish(Running& job) {
  DWORD code = 0;
  job.end.exit_code = GetExitCodeProcess(job.process, &code) != 0 ? static_cast<int>(code) : -1;
  close_handle(job.process);
  collect(job.files[0], job.end.output, job.end);
  collect(job.files[1], job.end.errors, job.end);
  close_handle(job.files[0]);
  close_handle(job.files[1]);
}

}  // namespace

void RunJobProcesses(const std::vector<std::vector<std::string>>& commands, int at_once,
                     int cores_per_job, const std::function<void(size_t, JobEnd&)>& ended,
                     const std::function<void()>& waiting) {
  // The jobs start with this process's environment.
  if (GetEnvironmentVariableA("TARSIO_CORES", nullptr, 0) == 0) {
    SetEnvironmentVariableA("TARSIO_CORES",
                            std::to_string(cores_per_job < 1 ? 1 : cores_per_job).c_str());
  }
  // One wait covers at most MAXIMUM_WAIT_OBJECTS processes.
  if (at_once < 1) at_once = 1;
  if (at_once > MAXIMUM_WAIT_OBJECTS) at_once = MAXIMUM_WAIT_OBJECTS;
  const std::string program = this_program();
  std::vector<Running> running;
  size_t next = 0;
  std::vector<HANDLE> processes;
  while (next < commands.size() || !running.empty()) {
    while (next < commands.size() && running.size() < static_cast<size_t>(at_once)) {
      Running job;
      job.index = next;
      if (!start(program, commands[next], job)) {
        if (!running.empty()) break;
        ++next;
        ended(job.index, job.end);
        continue;
      }
      ++next;
      running.push_back(std::move(job));
    }
    if (running.empty()) continue;
    processes.clear();
    for (const Running& job : running)
      processes.push_back(job.process);
    DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(),
                                        FALSE, kWakeMilliseconds);
    if (woke == WAIT_FAILED) {
      std::fprintf(stderr, "brisel: waiting for the jobs: %s\n", last_error_text().c_str());
      std::exit(1);
    }
    for (size_t i = 0; i < running.size();) {
      if (WaitForSingleObject(running[i].process, 0) != WAIT_OBJECT_0) {
        ++i;
        continue;
      }
      finish(running[i]);
      ended(running[i].index, running[i].end);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
    waiting();
  }
}

}  // namespace brisel
