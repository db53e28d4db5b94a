// Environment expansion and small file queries.
#include "tarsio/tfs_env.h"

#include <climits>
#include <new>
#include <string>

#include "tarsio/detail/failure.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/strutil.h"
#include "tarsio/tfs_path.h"

namespace {

// The name is passed with its length, as it is not terminated inside the input.
constexpr const char kNoEnvVariable[] = "no env variable (%.*s)";

// Any opener pairs with any closer: %NAME%, {NAME}, {NAME% and %NAME} all name NAME.
constexpr const char kOpeners[] = "%{";
constexpr const char kClosers[] = "%}";

bool is_opener(char c) {
  return IndexOfChar(c, kOpeners) >= 0;
}
bool is_closer(char c) {
  return IndexOfChar(c, kClosers) >= 0;
}

// The value of the variable whose name is the `length` characters at `name`, or null when it is
// not set. The name is copied out, so the caller's text is never written to; a name that cannot
// be copied for want of memory is looked up as not set.
const char* lookup(const char* name, size_t length) {
  try {
    std::string copy(name, length);
    return tarsio::platform::getenv(copy.c_str());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

int TFS_FileExists(const char* path) {
  return tarsio::platform::is_readable_file(path) ? 1 : 0;
}

int64_t TFS_FileLength(int fd) {
  return tarsio::platform::filelength(fd);
}

char* TFS_GetCwd(char* buf) {
  if (tarsio::platform::getcwd(buf, MAX_PATH) == nullptr) buf[0] = '\0';
  return buf;
}

int TFS_ChangeDir(const char* path) {
  if (path == nullptr || path[0] == '\0') return 1;
  return tarsio::platform::chdir(path) == 0 ? 1 : 0;
}

char* TFS_ExpandEnv(char* out, const char* in, int size, int reportMissing) {
  // Without room for the terminator nothing at all can be written.
  if (size <= 0) return out;
  size_t room = static_cast<size_t>(size) - 1;
  size_t written = 0;
  const char* name = nullptr;  // start of the name while inside a reference
  const char* p = in;
  while (room > 0 && *p != '\0') {
    if (name == nullptr) {
      if (!is_opener(*p)) {
        out[written++] = *p++;
        --room;
      } else if (is_opener(p[1])) {
        // Two openers in a row stand for the second one as a plain character.
        out[written++] = p[1];
        p += 2;
        --room;
      } else {
        name = ++p;
      }
      continue;
    }
    if (!is_closer(*p)) {
      ++p;
      continue;
    }
    size_t length = static_cast<size_t>(p - name);
    if (const char* value = lookup(name, length)) {
      for (; *value != '\0' && room > 0; --room)
        out[written++] = *value++;
    } else if (reportMissing != 0) {
      tarsio::detail::fail(TK_ERR_FAIL, kNoEnvVariable,
                           length < INT_MAX ? static_cast<int>(length) : INT_MAX, name);
      out[written] = '\0';
      return nullptr;
    }
    name = nullptr;
    ++p;
  }
  // A reference still open here is dropped: nothing was written for it.
  out[written] = '\0';
  return out;
}

char* TFS_ExpandEnvQuiet(char* out, const char* in, int size) {
  return TFS_ExpandEnv(out, in, size, 0);
}

}  // extern "C"
