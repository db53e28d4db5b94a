// The failure a handle of the picture functions (an ImageRows, an ImageOutput) keeps, beside the
// process-wide error state its calls report to as every library function does.
//
// The handle keeps the error state as its own calls alone would have left it: the code and text
// the error state held when the handle was made, followed by the messages of the handle's first
// failure; and what the system said of that failure, if anything. So a caller that meets failures
// of several handles (a damaged picture, an output that cannot be written) reports each one as a
// whole-picture load or save would have, in the order it chooses, whatever was appended meanwhile.
#ifndef TARSIO_DETAIL_HANDLE_ERRORS_HPP
#define TARSIO_DETAIL_HANDLE_ERRORS_HPP

#include <cstdint>
#include <cstring>
#include <string>

#include "tarsio/error.h"

namespace tarsio::detail {

class HandleErrors {
 public:
  // Takes the error state as it stands: the handle begins here.
  void begin() {
    start_code_ = gErrorCode;
    start_text_ = gErrorText;
  }

  // Runs one call of the handle. When it reports a failure (a new message, or a new code), and it
  // is the handle's first, the failure is kept.
  template <typename Call>
  auto call(Call&& body) -> decltype(body()) {
    std::string before = gErrorText;
    int32_t code_before = gErrorCode;
    auto result = body();
    if (!failed_ && (gErrorCode != code_before || before != gErrorText)) keep(before);
    return result;
  }

  bool failed() const { return failed_; }
  int32_t code() const { return failed_ ? code_ : start_code_; }
  const char* text() const { return failed_ ? text_.c_str() : start_text_.c_str(); }

  // What the system said of the failure ("<name>: <reason>"), kept with the first one given.
  const std::string& reason() const { return reason_; }
  void note_reason(const std::string& reason) {
    if (reason_.empty()) reason_ = reason;
  }

 private:
  void keep(const std::string& before) {
    failed_ = true;
    code_ = gErrorCode;
    // The messages appended by the call; the whole text when the call replaced it.
    const char* now = gErrorText;
    bool appended = std::strncmp(now, before.c_str(), before.size()) == 0;
    text_ = start_text_ + (appended ? now + before.size() : now);
    if (text_.size() >= TK_ERROR_BUFFER_SIZE) text_.resize(TK_ERROR_BUFFER_SIZE - 1);
  }

  int32_t start_code_ = 0;
  std::string start_text_;
  bool failed_ = false;
  int32_t code_ = 0;
  std::string text_;
  std::string reason_;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_HANDLE_ERRORS_HPP
