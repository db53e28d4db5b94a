/* Compiled as C: every public header must be valid C, and the library must link from a C
 * program. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarsio_all_headers.h"

static int failures = 0;

/* A failed check is reported and counted but does not stop the run, so one run can show several
   failures; main turns the count into the exit code. */
static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c_api_test: %s\n", what);
    ++failures;
  }
}

int main(void) {
  /* The text has to start empty, because SetErrorMessage appends and the check below compares the
     whole of gErrorText. */
  ClearError();
  gErrorCode = TK_ERR_FAIL;
  SetErrorMessage(1, "Unsupported file type '%s'", "a.bmp");
  check(strcmp(gErrorText, "Unsupported file type 'a.bmp'") == 0, "SetErrorMessage appends");
  check(gErrorCode == TK_ERR_FAIL, "error code kept");
  check(TK_Assert(3, NULL, 0, NULL, NULL) == 3, "TK_Assert returns a true condition");

  check(strcmp(TFS_GetExt("X:\\work\\pic.TGA"), ".TGA") == 0, "TFS_GetExt");
  /* The result has 16 fraction bits: 1.5 * 65536 = 98304. */
  check(ParseInt32("!1.5") == 98304, "ParseInt32 fixed point");

  {
    List list;
    Node a, b;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    a.name = (char*)"a";
    b.name = (char*)"b";
    NewList(&list);
    /* b goes in at the tail and a then at the head, so the order must come out as a, b. */
    AddTail(&list, &b);
    AddHead(&list, &a);
    check(list.head == &a && list.tailPred == &b && a.next == &b && b.prev == &a, "list links");
    check(FindName(&list, "b", 0) == &b, "FindName");
  }
  {
    char* copy = DupString("text");
    check(copy != NULL && strcmp(copy, "text") == 0, "DupString");
    free(copy);
  }
  return failures == 0 ? 0 : 1;
}
