/* The floor for reading a PNG: libspng decodes it to 8-bit RGBA a row at a time, and nothing else
 * is done with the rows (bench/png.sh times brisel's PNG reading against this).
 *
 *   spng_decode FILE.png */
#include <spng.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) return 1;
  spng_ctx* context = spng_ctx_new(0);
  struct spng_ihdr header;
  int error = spng_set_png_file(context, file);
  if (!error) error = spng_get_ihdr(context, &header);
  if (!error) error = spng_decode_image(context, NULL, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE);
  unsigned char* row = error ? NULL : malloc((size_t)header.width * 4);
  unsigned long sum = 0;
  while (!error && row != NULL) {
    error = spng_decode_row(context, row, (size_t)header.width * 4);
    sum += row[0];
  }
  if (error == SPNG_EOI) error = 0;
  free(row);
  spng_ctx_free(context);
  fclose(file);
  if (error) fprintf(stderr, "%s: %s\n", argv[1], spng_strerror(error));
  return error ? 1 : (int)(sum & 0);
}
