// brisel: reads one picture, cuts a rectangle out of it and writes the rectangle to another
// picture file. The formats follow the file names' extensions; all of that lives in the library.
#include "brisel.h"
#include "tarsio/imagerows.h"

int main(int argc, char** argv) {
  // Interrupted, the run leaves no temporary file beside the output.
  RemoveUnfinishedOutputsOnSignals();
  return RunBrisel(argc, argv);
}
