// Reporting a failure: the one way a library function sets the error state and returns.
//
//   if (!header) return fail(TK_ERR_FAIL, kBadHeader);
//   if (bytes < needed) return fail(TK_ERR_FAIL, kShortChunk, tag, bytes);
//
// fail() sets gErrorCode, appends the formatted message to the error text and hands back a value
// that becomes the failure value of whatever the function returns: 0, false or null (also an empty
// unique_ptr). Functions
// that end the process instead (the checked wrappers, assertions, SysFailed) are named for that.
#ifndef TARSIO_DETAIL_FAILURE_HPP
#define TARSIO_DETAIL_FAILURE_HPP

#include <cstdint>
#include <memory>

#include "tarsio/export.h"

namespace tarsio::detail {

// The failure value of any result type a library function has: 0, false, a null pointer.
struct Failed {
  constexpr operator int() const { return 0; }  // NOLINT: converts on purpose
  template <typename T>
  constexpr operator T*() const {  // NOLINT: converts on purpose
    return nullptr;
  }
  template <typename T, typename D>
  operator std::unique_ptr<T, D>() const {  // NOLINT: converts on purpose
    return nullptr;
  }
};

// Sets gErrorCode to `code` and appends the message (append mode of SetErrorMessage).
Failed fail(int32_t code, const char* format, ...) TARSIO_PRINTF(2, 3);
// Sets gErrorCode to `code` and replaces the error text with "ERROR: " and the message (the other
// mode of SetErrorMessage), as the file-system utilities report.
Failed fail_afresh(int32_t code, const char* format, ...) TARSIO_PRINTF(2, 3);

// Failures reported on this thread while a capture lives go to the capture instead of the error
// state: for work the library does on threads of its own (an output written by a worker), whose
// failures belong to the record that asked for the work, not to whatever the process-wide error
// state holds meanwhile. Captures do not nest; the last one made on a thread is the one used.
class CapturedFailure {
 public:
  CapturedFailure();
  ~CapturedFailure();
  CapturedFailure(const CapturedFailure&) = delete;
  CapturedFailure& operator=(const CapturedFailure&) = delete;

  bool failed() const { return code_ != 0 || text_[0] != '\0'; }
  int32_t code() const { return code_; }
  const char* text() const { return text_; }

  // Appends (or, for fail_afresh, replaces) as the error state would. (error.cpp)
  void take(int32_t code, bool append, const char* message);

 private:
  CapturedFailure* previous_;
  int32_t code_ = 0;
  char text_[1024] = {};
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_FAILURE_HPP
