// What the crop tool's runs share: the records' owners, and how a run reports what failed (the
// picture first, as loading it whole would have failed first; then the output, as saving it would
// have).
#ifndef BRISEL_REPORT_HPP
#define BRISEL_REPORT_HPP

#include <cstdint>
#include <memory>

#include "command_line.hpp"
#include "tarsio/checkglu.h"
#include "tarsio/imagerows.h"

namespace brisel {

inline constexpr const char kCannotLoad[] = "ERROR: unable to load picture %s\n";

struct RowsClose {
  void operator()(ImageRows* rows) const { CloseImageRows(rows); }
};
struct OutputAbandon {
  void operator()(ImageOutput* output) const { AbandonImageOutput(output); }
};
struct Free {
  void operator()(void* block) const { TK_Free(block); }
};
using RowsPtr = std::unique_ptr<ImageRows, RowsClose>;
using OutputPtr = std::unique_ptr<ImageOutput, OutputAbandon>;

// What the system said of a file, if anything, on standard error ("brisel: <reason>").
void print_reason(const char* reason);

// The picture could not be loaded: that message, and the reader's reason when it gave one.
int load_failed(const char* in_name, int32_t code, const char* text);
int rows_failed(ImageRows* rows, const char* in_name);

// The output failed, as saving the picture whole would have reported it.
int output_failed(ImageOutput* output);

// Something after the header failed. A picture that fails to load further on is reported
// instead, as loading it whole would have reported that before anything else was tried.
template <typename Report>
int later_failure(ImageRows* rows, const char* in_name, Report&& report) {
  if (FinishImageRows(rows) == 0) return rows_failed(rows, in_name);
  return report();
}

// Messages go to standard error while a picture goes to standard output, for the length of a run
// (unless a caller has its own hook for them).
class MessagesToStandardError {
 public:
  explicit MessagesToStandardError(bool wanted);
  ~MessagesToStandardError();
  MessagesToStandardError(const MessagesToStandardError&) = delete;
  MessagesToStandardError& operator=(const MessagesToStandardError&) = delete;

 private:
  bool active_;
  int32_t quiet_ = 0;
};

// The output is the standard output: FORMAT:- for a format that writes.
bool writes_standard_output(const char* name);

// When the picture is read as another format than its name says (its content is a file of that
// format), a note on standard error naming both.
void note_format_by_content(const char* in_name, const ImageRows* rows);

// The reader's warnings (a JPEG that is read despite them) on standard error.
void print_warnings(const ImageRows* rows);

}  // namespace brisel

#endif  // BRISEL_REPORT_HPP
