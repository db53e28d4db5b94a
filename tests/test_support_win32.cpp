// The system-dependent test helpers on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>

#include "test_support.hpp"

namespace tarsio::test {
namespace {

// One argument as the runtime's startup code splits a command line again.
std::string quote(const std::string& arg) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows, so they are held back until the next other
    // character is known. For a\"b one is pending at the quote: 1 * 2 + 1 = 3 are written, which
    // read back as one backslash and a literal quote.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + '"';
}

}  // namespace

void set_env(const char* name, const char* value) {
  ::_putenv_s(name, value != nullptr ? value : "");
}

std::optional<NativeStatus> native_status(const std::string& path) {
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0) return std::nullopt;
  return NativeStatus{static_cast<unsigned>(st.st_mode), static_cast<int64_t>(st.st_size),
                      static_cast<int64_t>(st.st_atime), static_cast<int64_t>(st.st_mtime)};
}

int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& dir, const ProgramStreams& streams) {
  std::string command_line = quote(program);
  for (const std::string& arg : args)
    command_line += " " + quote(arg);

  // TRUE makes the handles opened with this inheritable; CreateProcessA has to be told to inherit
  // as well, or the child would not get them.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  auto open = [&](const std::string& path, bool write) {
    return ::CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = open(streams.output, true);
  if (out == INVALID_HANDLE_VALUE) return -1;
  HANDLE in = streams.input.empty() ? INVALID_HANDLE_VALUE : open(streams.input, false);
  HANDLE errors = streams.errors.empty() ? INVALID_HANDLE_VALUE : open(streams.errors, true);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in != INVALID_HANDLE_VALUE ? in : ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  // Without a separate error file both streams share one handle and thus one file position.
  startup.hStdError = errors != INVALID_HANDLE_VALUE ? errors : out;
  PROCESS_INFORMATION process = {};
  std::string directory = dir.string();
  BOOL started = ::CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, directory.c_str(), &startup, &process);
  ::CloseHandle(out);
  // The child holds its own inherited copies, so these can be closed while it is still running.
  if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
  if (errors != INVALID_HANDLE_VALUE) ::CloseHandle(errors);
  if (!started) return -1;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  BOOL known = ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return known ? static_cast<int>(code) : -1;
}

// The false result tells the caller that there is no such pipe here; the array is left unset.
bool open_nonblocking_pipe(int*) {
  return false;
}

bool limit_memory(size_t) {
  return false;
}

bool make_fifo(const std::string&) {
  return false;
}

// An empty name means that there is no such device, so callers test for it before using the path.
std::string full_device() {
  return "";
}

bool limit_file_size(uint64_t) {
  return false;
}

unsigned set_umask(unsigned) {
  return 0;
}

bool ignores_permissions() {
  return false;
}

// Reports success without doing anything, in line with ignores_permissions, which says that
// permissions do apply here.
bool drop_privileges() {
  return true;
}

}  // namespace tarsio::test
