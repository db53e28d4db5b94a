/* A program of another project, in C, built against an installed copy of the library: it writes a
 * picture and reads it back, which takes in the library's C++ inside and its PNG libraries. */
#include <stdio.h>
#include <string.h>

#include <tarsio/error.h>
#include <tarsio/readgfx.h>
#include <tarsio/tfs_path.h>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "consumer.png";
  uint8_t pixels[8] = {1, 2, 3, 255, 4, 5, 6, 255};
  Image32 image = {2, 1, 0, pixels};
  Image32* back;
  ClearError();
  SetErrorMessage(1, "Unsupported file type '%s'", "a.bmp");
  if (strcmp(gErrorText, "Unsupported file type 'a.bmp'") != 0) return 1;
  if (strcmp(TFS_GetExt("X:\\work\\pic.tga"), ".tga") != 0) return 1;
  ClearError();
  if (SaveImage32(path, &image) != 1) return 2;
  back = LoadImage32(path);
  if (back == NULL || back->width != 2 || back->height != 1 ||
      memcmp(back->pixels, pixels, sizeof pixels) != 0) {
    return 3;
  }
  FreeImage32(back);
  remove(path);
  puts("consumer ok");
  return 0;
}
