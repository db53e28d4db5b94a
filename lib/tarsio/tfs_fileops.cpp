// Operations on whole files and directories.
#include "tarsio/tfs_fileops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/escapes.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/tfs_join.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/platform.h"
#include "tarsio/tfs_env.h"
#include "tarsio/tfs_path.h"

namespace {

using tarsio::detail::fail;
using tarsio::detail::fail_afresh;
using tarsio::detail::or_empty;

// Most texts here that open with a newline go to fail, which appends them to the error text
// already gathered, so each starts a line of its own. The copy messages have none because
// fail_afresh starts the text anew.
constexpr const char kTempNotice[] =
    "TFS_GetTempFileName needs to put process&machine id in name\n";
// With the fixed 1 and a counter of 0 this gives "tmp-01-00000". The 5 is a minimum width, so a
// counter of 100000 takes six digits.
constexpr const char kTempName[] = "tmp-%02d-%05u";
constexpr const char kTempVariable[] = "TMP";

constexpr const char kGetDateFailed[] = "\nTFS_GetFileDate(%s):Couldn't read date for file";
// The date setter's message carries the getter's name; kept, since clients compare these texts.
constexpr const char kSetDateFailed[] = "\nTFS_GetFileDate(%s):couldn't set date";
constexpr const char kGetAttribFailed[] =
    "\nTFS_GetFileAttrib(%s):Couldn't read attributes for file";
constexpr const char kSetAttribFailed[] = "\nTFS_SetFileAttrib(%s)";
constexpr const char kMakeDirFailed[] = "\nTFS_MakeDir: couldn't make dir '%s'\n";

constexpr const char kCopyNoBuffer[] = "TFS_CopyFile:OOM copy buffer";
constexpr const char kCopyOpenSource[] = "TFS_CopyFile:Couldn't open source file '%s'";
constexpr const char kCopyOpenTarget[] = "TFS_CopyFile:Couldn't open destination file '%s'";
constexpr const char kCopyWriteFailed[] = "TFS_CopyFile:Error Writing to file '%s'";
constexpr const char kCopyReadFailed[] = "TFS_CopyFile:Error Reading from file '%s'";

constexpr const char kSourceDateFailed[] = "\nError getting date of '%s'\n%s\n";
constexpr const char kTargetDateFailed[] = "Error getting date of '%s'\n%s\n";
constexpr const char kFileInTheWay[] = "'%s' is an existing file, cannot use as a directory\n";

constexpr unsigned kCopyBufferSize = 16384;
// The top four bits of a mode hold the file type. For a mode of 0x41ED, masking leaves 0x4000, a
// directory; 0x81A4 leaves 0x8000, which is not one.
constexpr uint16_t kTypeMask = 0xF000;
constexpr uint16_t kTypeDirectory = 0x4000;

// Shared by all calls in the process, so successive names differ until the counter wraps.
unsigned g_temp_counter = 0;

// Writes the low 8 bits of `value` and counts the byte only once it is written. The octal escape
// \777 gives 511 (0x1FF), which goes out as 0xFF.
int write_byte(FILE* fp, unsigned value, int* count) {
  if (std::fputc(static_cast<int>(value & 0xFF), fp) == EOF) return 0;
  ++*count;
  return 1;
}

}  // namespace

extern "C" {

void TFS_GetTempFileName(char* out) {
  TK_printf("%s", kTempNotice);
  char name[32];
  // The counter moves on before `out` is tested, so a call with null still uses up a number. The
  // longest result, 7 characters and 10 digits, fits the 32 bytes.
  std::snprintf(name, sizeof name, kTempName, 1, g_temp_counter++);
  if (out == nullptr) return;
  const char* dir = tarsio::platform::getenv(kTempVariable);
  // A TMP too long for the buffer would give a cut, different directory; the current directory
  // is the safer place then.
  if (dir == nullptr || !tarsio::detail::join_path(out, dir, name)) {
    // A bare name is relative, so it refers to the current directory. It also overwrites whatever
    // the failed join may have left in `out`.
    std::strcpy(out, name);
  }
}

int TFS_Spawn(const char* program, const char* const* argv) {
  return tarsio::platform::spawn_wait(program, argv);
}

int TFS_WriteUnescaped(FILE* fp, const char* text) {
  if (fp == nullptr) return -1;
  if (text == nullptr) return 0;
  using tarsio::detail::hex_digit_value;
  using tarsio::detail::octal_digit_value;
  int count = 0;
  const char* p = text;
  while (*p != '\0') {
    const char c = *p++;
    if (c != '\\') {
      if (!write_byte(fp, static_cast<unsigned char>(c), &count)) return -1;
      continue;
    }
    // The character is looked at before `p` moves, so `p` never steps past the terminator.
    const char escape = *p;
    if (escape == '\0') break;  // a backslash at the very end stands for nothing
    ++p;
    // The default is the character itself, which the branches below replace when they recognise an
    // escape. So a doubled backslash writes one backslash, and \q writes q.
    unsigned value = static_cast<unsigned char>(escape);
    if (const int control = tarsio::detail::control_escape_value(escape); control >= 0) {
      value = static_cast<unsigned>(control);
    } else if (escape == 'a') {
      value = 7;
    } else if (escape == 'x' || escape == 'X') {
      // Without a hexadecimal digit the x is an ordinary escaped character.
      if (hex_digit_value(*p) >= 0) {
        // `p` moves only over digits that are used. \x41 gives 4 * 16 + 1 = 65, \x4g writes byte 4
        // and then a plain g, and \x414 writes byte 65 and then a plain 4.
        value = static_cast<unsigned>(hex_digit_value(*p++));
        if (hex_digit_value(*p) >= 0) {
          value = value * 16 + static_cast<unsigned>(hex_digit_value(*p++));
        }
      }
    } else if (octal_digit_value(escape) >= 0) {
      // Octal: this digit and at most two more; 8 and 9 are no octal digits and stand for
      // themselves.
      value = static_cast<unsigned>(octal_digit_value(escape));
      // \101 goes 1, then 1 * 8 + 0 = 8, then 8 * 8 + 1 = 65. \0 yields a zero byte, which is
      // written and counted like any other.
      for (int more = 0; more < 2 && octal_digit_value(*p) >= 0; ++more)
        value = value * 8 + static_cast<unsigned>(octal_digit_value(*p++));
    }
    if (!write_byte(fp, value, &count)) return -1;
  }
  return count;
}

int TFS_GetFileType(const char* path) {
  FileStatus status;
  // Any failure of the status call gives 0, not just a missing entry.
  if (tarsio::platform::stat(or_empty(path), &status) != 0) return 0;
  return (status.mode & kTypeMask) == kTypeDirectory ? 2 : 1;
}

int TFS_GetFileDate(const char* path, FileStatus* status) {
  // The status is read into a local first, so a failure leaves the caller's record untouched. A
  // null `status` turns the call into a plain check that the status can be read.
  FileStatus found;
  if (tarsio::platform::stat(or_empty(path), &found) != 0) {
    return fail(TK_ERR_FAIL, kGetDateFailed, or_empty(path));
  }
  if (status != nullptr) *status = found;
  return 1;
}

int TFS_GetFileAttrib(const char* path, FileStatus* status) {
  FileStatus found;
  if (tarsio::platform::stat(or_empty(path), &found) != 0) {
    return fail(TK_ERR_FAIL, kGetAttribFailed, or_empty(path));
  }
  if (status != nullptr) *status = found;
  return 1;
}

int TFS_SetFileDate(const char* path, const FileStatus* status) {
  // The null test must come first, since the times are read through `status`. A null record is
  // reported with the same message as a failed change.
  if (status == nullptr ||
      tarsio::platform::utime(or_empty(path), status->accessTime, status->modifyTime) != 0) {
    return fail(TK_ERR_FAIL, kSetDateFailed, or_empty(path));
  }
  return 1;
}

int TFS_SetFileAttrib(const char* path, const FileStatus* status) {
  if (status == nullptr || tarsio::platform::chmod(or_empty(path), status->mode) != 0) {
    return fail(TK_ERR_FAIL, kSetAttribFailed, or_empty(path));
  }
  return 1;
}

int TFS_CompareFileDates(const FileStatus* a, const FileStatus* b) {
  // A null record gives 0, which callers cannot tell from equal dates.
  if (a == nullptr || b == nullptr) return 0;
  if (a->modifyTime > b->modifyTime) return 1;
  if (a->modifyTime < b->modifyTime) return -1;
  return 0;
}

int TFS_CopyFile(const char* src, const char* dst) {
  src = or_empty(src);
  dst = or_empty(dst);
  std::unique_ptr<void, tarsio::detail::FreeDeleter> buffer(
      tarsio::platform::allocate(kCopyBufferSize));
  if (!buffer) return fail_afresh(TK_ERR_NOMEM, "%s", kCopyNoBuffer);
  namespace platform = tarsio::platform;
  tarsio::detail::Descriptor in(
      platform::open(src, platform::kOpenReadOnly | platform::kOpenBinary, 0));
  // The source is checked before the replacement file is opened, so a missing source leaves
  // nothing new beside the destination.
  if (!in.valid()) return fail_afresh(TK_ERR_FAIL, kCopyOpenSource, src);
  // Copying a file onto itself is refused, as it always has been: there is nothing to copy.
  if (platform::same_file(src, dst)) return fail_afresh(TK_ERR_FAIL, kCopyOpenTarget, dst);
  // The copy goes to a new file beside the destination, which takes the name only when the copy
  // is complete: a failure leaves an existing destination as it was.
  platform::ReplacementFile out;
  if (!out.open(dst)) return fail_afresh(TK_ERR_FAIL, kCopyOpenTarget, dst);
  for (;;) {
    // A read may return less than a full buffer, and only 0 ends the loop. With full reads, 40000
    // bytes arrive as 16384, 16384 and 7232, and exactly `got` bytes are written each time.
    int got = platform::read(in.get(), buffer.get(), kCopyBufferSize);
    if (got == 0) break;
    if (got < 0) return fail_afresh(TK_ERR_FAIL, kCopyReadFailed, src);
    if (platform::write_fully(out.fd(), buffer.get(), static_cast<size_t>(got)) != got) {
      return fail_afresh(TK_ERR_FAIL, kCopyWriteFailed, dst);
    }
  }
  in.close();
  // A failed close (data may be lost) or rename leaves the destination as it was.
  if (out.commit() != platform::ReplacementFile::Failure::kNone) {
    return fail_afresh(TK_ERR_FAIL, kCopyWriteFailed, dst);
  }
  FileStatus status;
  // Times and mode are applied by name, so this has to follow the commit. The chain stops at the
  // first failing step and returns 0, but by then `dst` already holds the new contents.
  return TFS_GetFileDate(src, &status) != 0 && TFS_SetFileDate(dst, &status) != 0 &&
                 TFS_GetFileAttrib(src, &status) != 0 && TFS_SetFileAttrib(dst, &status) != 0
             ? 1
             : 0;
}

int TFS_MakeDir(const char* path) {
  if (tarsio::platform::mkdir(or_empty(path)) != 0) {
    return fail(TK_ERR_FAIL, kMakeDirFailed, or_empty(path));
  }
  return 1;
}

int TFS_IsNewer(const char* src, const char* dst) {
  FileStatus source;
  FileStatus target;
  // The source comes first, so an unreadable source date gives -1 even when `dst` is missing.
  if (TFS_GetFileDate(src, &source) == 0) {
    fail(TK_ERR_FAIL, kSourceDateFailed, or_empty(src), gErrorText);
    return -1;
  }
  // This asks for a readable file, so a directory or an unreadable file at `dst` also counts as
  // missing and gives 1. Testing before the date is read keeps a missing target from being
  // reported as an error.
  if (TFS_FileExists(or_empty(dst)) == 0) return 1;
  if (TFS_GetFileDate(dst, &target) == 0) {
    fail(TK_ERR_FAIL, kTargetDateFailed, or_empty(dst), gErrorText);
    return -1;
  }
  // Equal dates and an older source both become 0, which keeps -1 for errors alone.
  return TFS_CompareFileDates(&source, &target) > 0 ? 1 : 0;
}

int TFS_CheckDir(const char* path) {
  switch (TFS_GetFileType(path)) {
    case 1:
      fail_afresh(TK_ERR_FAIL, kFileInTheWay, or_empty(path));
      return -1;
    case 2:
      return 1;
    default:
      // This also discards any error recorded before the call, whereas the directory case leaves
      // the error state alone.
      ClearError();
      return 0;
  }
}

}  // extern "C"
