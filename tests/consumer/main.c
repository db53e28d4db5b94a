/* A program of another project, built against an installed copy of the library. */
#include <stdio.h>
#include <string.h>

#include <tarsio/error.h>
#include <tarsio/tfs_path.h>

int main(void) {
  ClearError();
  SetErrorMessage(1, "Unsupported file type '%s'", "a.bmp");
  if (strcmp(gErrorText, "Unsupported file type 'a.bmp'") != 0) return 1;
  if (strcmp(TFS_GetExt("X:\\work\\pic.tga"), ".tga") != 0) return 1;
  puts("consumer ok");
  return 0;
}
