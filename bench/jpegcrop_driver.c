/* The lossless JPEG crop through its C API, for bench/jpegcrop.sh:
 *   jpegcrop_driver IN.jpg OUT.jpg X Y W H
 * prints the rectangle cut and exits 0, or prints the error text and exits 1. */
#include <stdio.h>
#include <stdlib.h>

#include "tarsio/error.h"
#include "tarsio/jpegcrop.h"

int main(int argc, char** argv) {
  int32_t cut[4];
  if (argc != 7) {
    fprintf(stderr, "usage: %s IN.jpg OUT.jpg X Y W H\n", argv[0]);
    return 2;
  }
  if (!CropJPEGLossless(argv[1], argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]),
                        atoi(argv[6]), cut)) {
    fprintf(stderr, "%s\n", gErrorText);
    return 1;
  }
  printf("cut %dx%d+%d+%d\n", (int)cut[2], (int)cut[3], (int)cut[0], (int)cut[1]);
  return 0;
}
