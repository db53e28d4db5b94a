// The failures of the checked file calls, for code that makes those calls its own way (the
// picture writers, which collect their output in blocks and replace files only when complete).
// The messages are those of CHK_open, CHK_write and CHK_close, so a user sees the same text
// whichever way the library wrote the file.
#ifndef TARSIO_DETAIL_CHECKED_HPP
#define TARSIO_DETAIL_CHECKED_HPP

#include "tarsio/detail/failure.hpp"

namespace tarsio::detail {

enum class FileStep {
  kOpen,     // "Couldn't open <path>"
  kWrite,    // "Error writing to file"
  kClose,    // "Error closing file"
  kReplace,  // "Couldn't replace <path> with the new file"
};

// Prints the step's message as the checked wrapper does and ends the process with exit code 1.
[[noreturn]] void end_file_failure(FileStep step, const char* path);
// The same message (without its line break) into the error state, code 6, for callers that
// decide themselves when to print it.
Failed report_file_failure(FileStep step, const char* path);

// CHK_write's end, for writers handed a descriptor: "Error writing to file", exit code 1.
[[noreturn]] inline void end_refused_write() {
  end_file_failure(FileStep::kWrite, nullptr);
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_CHECKED_HPP
