// What the crop tool's runs share in reporting.
#include "report.hpp"

#include <cstdio>
#include <cstring>

#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"

namespace brisel {

namespace {

// The text is written as it stands, so a percent sign in a message is not taken for a conversion.
void print_to_standard_error(const char* text) {
  std::fputs(text, stderr);
}

}  // namespace

void print_reason(const char* reason) {
  // An empty reason prints nothing; the pointer itself must not be null, since its first character
  // is read.
  if (reason[0] != '\0') std::fprintf(stderr, "brisel: %s\n", reason);
}

// Returns the run's exit code, so callers can return the result directly; with code 0 only the
// general message is printed.
int load_failed(const char* in_name, int32_t code, const char* text) {
  TK_printf(kCannotLoad, in_name);
  if (code != 0) TK_printf("%s\n", text);
  return 1;
}

int rows_failed(ImageRows* rows, const char* in_name) {
  return load_failed(in_name, ImageRowsErrorCode(rows), ImageRowsErrorText(rows));
}

int output_failed(ImageOutput* output) {
  TK_printf("%s\n", ImageOutputErrorText(output));
  print_reason(ImageOutputSystemReason(output));
  return 1;
}

// When a hook is already set, active_ stays false and the destructor leaves that hook alone.
MessagesToStandardError::MessagesToStandardError(bool wanted)
    : active_(wanted && gPrintHook == nullptr) {
  // The quiet setting is saved before the hook is installed with its own, so that the destructor
  // can hand it back.
  if (active_) quiet_ = gPrintQuiet, TK_SetPrintHook(print_to_standard_error, 1);
}

MessagesToStandardError::~MessagesToStandardError() {
  if (active_) TK_SetPrintHook(nullptr, quiet_);
}

bool writes_standard_output(const char* name) {
  PictureName parsed;
  ParsePictureName(name, &parsed);
  return parsed.standard != 0 && parsed.writable != 0;
}

void note_format_by_content(const char* in_name, const ImageRows* rows) {
  PictureName name;
  ParsePictureName(in_name, &name);
  const char* read_as = ImageRowsFormat(rows);
  // The formats are compared only when the name gives a readable one; equal formats need no note.
  if (name.readable != 0 && std::strcmp(name.format, read_as) == 0) return;
  if (name.readable != 0) {
    std::fprintf(stderr, "brisel: note: %s is read as %s: its content is a %s file, not %s\n",
                 in_name, read_as, read_as, name.format);
  } else {
    std::fprintf(stderr, "brisel: note: %s is read as %s, by its content\n", in_name, read_as);
  }
}

void print_warnings(const ImageRows* rows) {
  // The first null warning ends the loop.
  for (int32_t i = 0; const char* warning = ImageRowsWarning(rows, i); ++i)
    std::fprintf(stderr, "brisel: warning: %s\n", warning);
}

}  // namespace brisel
