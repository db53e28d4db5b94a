// The error state and the message family.
#include "tarsio/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tarsio/detail/diag.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/ensure.h"
#include "tarsio/platform.h"

extern "C" {
int32_t gErrorCode = TK_ERR_NONE;
char gErrorBuffer[TK_ERROR_BUFFER_SIZE];
char* gErrorText = gErrorBuffer;
int32_t gErrorCount = 0;
int32_t gWarningCount = 0;
int32_t gDebugMessages = 0;
}

namespace {

// An array rather than a pointer, so sizeof gives the 7 characters plus the terminator: copying
// sizeof bytes leaves a terminated text, and sizeof - 1 is where the message starts.
constexpr const char kFreshPrefix[] = "ERROR: ";

// Prints the prefix and the message as two separate texts, so a print hook receives them apart.
void print_prefixed(const char* prefix, const char* format, va_list args) TARSIO_PRINTF(2, 0);
// Both parts take the path of TK_printf, so the quiet switch and the hook apply to each, and the
// 1022-character limit counts for the message without its prefix.
void print_prefixed(const char* prefix, const char* format, va_list args) {
  TK_printf("%s", prefix);
  tarsio::detail::vprint_message(format, args);
}

// SetErrorMessage with a va_list.
void set_message(int append, const char* format, va_list args) TARSIO_PRINTF(2, 0);
void set_message(int append, const char* format, va_list args) {
  gErrorText = gErrorBuffer;
  std::fflush(stdout);
  // Format into a scratch buffer first: callers may pass the current error text as an argument.
  char message[TK_ERROR_BUFFER_SIZE];
  // This uses up `args`; a caller that needs the arguments again must restart its list.
  std::vsnprintf(message, sizeof message, format, args);

  size_t position = 0;
  if (append != 0) {
    // The bound keeps `position` at 1023 or less, so `room` below cannot wrap around.
    position = strnlen(gErrorBuffer, TK_ERROR_BUFFER_SIZE - 1);
  } else {
    std::memcpy(gErrorBuffer, kFreshPrefix, sizeof kFreshPrefix);
    position = sizeof kFreshPrefix - 1;
  }
  // Whatever does not fit the 1023 characters of the buffer is cut off.
  size_t room = TK_ERROR_BUFFER_SIZE - 1 - position;
  // With 1020 characters already there, `room` is 3: a 10-character message gives its first 3, and
  // the terminator lands on index 1023, the last of the buffer.
  size_t length = strnlen(message, room);
  std::memcpy(gErrorBuffer + position, message, length);
  gErrorBuffer[position + length] = '\0';
  std::fflush(stdout);
}

}  // namespace

extern "C" {

void ClearError(void) {
  gErrorCode = TK_ERR_NONE;
  gErrorText = gErrorBuffer;
  // One zero byte is enough, since appending looks for the first terminator. A message appended
  // after this stands without the "ERROR: " prefix. The error and warning counts stay as they are.
  gErrorBuffer[0] = '\0';
}

void SetErrorMessage(int append, const char* format, ...) {
  va_list args;
  va_start(args, format);
  set_message(append, format, args);
  va_end(args);
}

void SysFailed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_prefixed("FAILED: ", format, args);
  va_end(args);
  tarsio::platform::exit_process(20);
}

void SysError(const char* format, ...) {
  // Counted before printing, so a print hook that looks at gErrorCount finds this error included.
  ++gErrorCount;
  va_list args;
  va_start(args, format);
  print_prefixed("ERROR: ", format, args);
  va_end(args);
}

void SysWarning(const char* format, ...) {
  ++gWarningCount;
  va_list args;
  va_start(args, format);
  print_prefixed("WARNING: ", format, args);
  va_end(args);
}

void SysOutOfMemory(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_prefixed("OUT OF MEMORY: ", format, args);
  va_end(args);
  tarsio::platform::exit_process(20);
}

void SysDebug(const char* format, ...) {
  if (gDebugMessages == 0) return;
  va_list args;
  va_start(args, format);
  tarsio::detail::vprint_message(format, args);
  va_end(args);
}

void freemem(void) {
  TK_printf("freemem not implemented\n");
}

void SetSysErrorFunc(void* /*ignored*/) {
  TK_printf("SetSysErrorFunc not implemented\n");
}

}  // extern "C"

namespace tarsio::detail {

namespace {

// The innermost capture of this thread, or null; captures form a chain through previous_.
thread_local CapturedFailure* t_capture = nullptr;

// A failure's message into the capture of this thread, when there is one.
bool captured(int32_t code, bool append, const char* format, va_list args) TARSIO_PRINTF(3, 0);
bool captured(int32_t code, bool append, const char* format, va_list args) {
  if (t_capture == nullptr) return false;
  char message[TK_ERROR_BUFFER_SIZE];
  std::vsnprintf(message, sizeof message, format, args);
  t_capture->take(code, append, message);
  return true;
}

}  // namespace

// Captures nest, and the newest one receives the failures. They must end in reverse order on the
// thread that made them, because the destructor puts previous_ back without checking.
CapturedFailure::CapturedFailure() : previous_(t_capture) {
  t_capture = this;
}

CapturedFailure::~CapturedFailure() {
  t_capture = previous_;
}

// The code is replaced even when the text is appended, so the last failure's code stands beside
// the joined messages.
void CapturedFailure::take(int32_t code, bool append, const char* message) {
  code_ = code;
  size_t position = 0;
  if (append) {
    position = strnlen(text_, sizeof text_ - 1);
  } else {
    std::memcpy(text_, kFreshPrefix, sizeof kFreshPrefix);
    position = sizeof kFreshPrefix - 1;
  }
  size_t length = strnlen(message, sizeof text_ - 1 - position);
  std::memcpy(text_ + position, message, length);
  text_[position + length] = '\0';
}

// With a capture active, gErrorCode and the global text stay untouched; otherwise the message is
// appended to the global text. The result can be returned directly from functions that give bool
// or int.
Failed fail(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!captured(code, true, format, args)) {
    // The list is restarted so that set_message formats from the first argument, whatever
    // captured() did with it.
    va_end(args);
    va_start(args, format);
    gErrorCode = code;
    set_message(1, format, args);
  }
  va_end(args);
  return Failed{};
}

// Works as fail does, but replaces the earlier text, with the prefix in front, in the capture or
// the global buffer.
Failed fail_afresh(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!captured(code, false, format, args)) {
    va_end(args);
    va_start(args, format);
    gErrorCode = code;
    set_message(0, format, args);
  }
  va_end(args);
  return Failed{};
}

}  // namespace tarsio::detail
