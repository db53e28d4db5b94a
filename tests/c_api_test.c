/* Compiled as C: every public header must be valid C, and the library must link from C. */
#include <stdio.h>
#include <string.h>

#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/export.h"

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c_api_test: %s\n", what);
    ++failures;
  }
}

int main(void) {
  ClearError();
  gErrorCode = TK_ERR_FAIL;
  SetErrorMessage(1, "Unsupported file type '%s'", "a.bmp");
  check(strcmp(gErrorText, "Unsupported file type 'a.bmp'") == 0, "SetErrorMessage appends");
  check(gErrorCode == TK_ERR_FAIL, "error code kept");
  check(TK_printf("%s", "") == 0, "TK_printf returns its count");
  check(TK_Assert(3, NULL, 0, NULL, NULL) == 3, "TK_Assert returns a true condition");
  return failures == 0 ? 0 : 1;
}
