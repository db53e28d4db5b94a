// brisel: reads one picture, cuts a rectangle out of it and writes the rectangle to another
// picture file. The formats follow the file names' extensions; all of that lives in the library.
#include "brisel.h"
#include "tarsio/imagerows.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The writers of a sheet's pieces take a few blocks of a megabyte or less for each piece and
  // give them back: kept in the process's heap rather than mapped and unmapped each time, they
  // cost no fresh pages. The peak stays what the budgets make it.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  // Interrupted, the run leaves no temporary file beside the output.
  RemoveUnfinishedOutputsOnSignals();
  return RunBrisel(argc, argv);
}
