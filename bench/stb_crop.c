/* The lean peer of the crop comparison: loads a picture with stb_image, crops it in place and
 * writes the rectangle with one fwrite, as 32-bit TGA (top-left origin) or raw RGB by the output
 * name's extension. bench/crop.sh builds it when stb_image (Debian's libstb-dev) is installed.
 *
 *   stb_crop INFILE OUTFILE X Y W H
 */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int ends_with(const char* text, const char* tail) {
  size_t length = strlen(text), tail_length = strlen(tail);
  return length >= tail_length && strcmp(text + length - tail_length, tail) == 0;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s INFILE OUTFILE X Y W H\n", argv[0]);
    return 2;
  }
  int width, height, channels;
  unsigned char* pixels = stbi_load(argv[1], &width, &height, &channels, 4);
  if (pixels == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  long x = atol(argv[3]), y = atol(argv[4]), w = atol(argv[5]), h = atol(argv[6]);
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > width || y + h > height || w > 65535 ||
      h > 65535) {
    fprintf(stderr, "rectangle outside the picture\n");
    return 1;
  }
  size_t row_bytes = (size_t)width * 4, out_row = (size_t)w * 4;
  for (long row = 0; row < h; ++row)
    memmove(pixels + row * out_row, pixels + (size_t)(y + row) * row_bytes + (size_t)x * 4,
            out_row);
  size_t count = (size_t)w * (size_t)h;
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    return 1;
  }
  size_t bytes;
  if (ends_with(argv[2], ".rgb")) {
    /* Red, green, blue: the alpha bytes squeezed out in place. */
    for (size_t i = 0; i < count; ++i)
      memmove(pixels + i * 3, pixels + i * 4, 3);
    bytes = count * 3;
  } else {
    /* TGA keeps blue, green, red, alpha; stb_image gives red first. */
    for (size_t i = 0; i < count; ++i) {
      unsigned char red = pixels[i * 4];
      pixels[i * 4] = pixels[i * 4 + 2];
      pixels[i * 4 + 2] = red;
    }
    unsigned char header[18] = {0, 0, 2};
    header[12] = (unsigned char)(w & 0xFF);
    header[13] = (unsigned char)(w >> 8);
    header[14] = (unsigned char)(h & 0xFF);
    header[15] = (unsigned char)(h >> 8);
    header[16] = 32;
    header[17] = 0x28; /* top-left origin, 8 alpha bits */
    fwrite(header, 1, sizeof header, out);
    bytes = count * 4;
  }
  if (fwrite(pixels, 1, bytes, out) != bytes || fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  stbi_image_free(pixels);
  return 0;
}
