/* Writes a YCCK JPEG with libjpeg-turbo's own encoder, for make_fixtures.py (no tool of
 * libjpeg-turbo's, ImageMagick or Pillow writes one):
 *
 *   ycck_encoder QUALITY < picture.pam > picture.jpg
 *
 * The input is a PAM of depth 4 (P7, MAXVAL 255), whose four samples are taken as the CMYK samples
 * to store (Adobe's inverted kind, as every CMYK JPEG keeps them); libjpeg-turbo turns them into
 * YCCK with its default sampling (Y and K full, the chroma halved both ways) and writes the Adobe
 * marker that says so. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

int main(int argc, char **argv) {
  char word[64];
  int width = -1, height = -1, depth = -1;
  struct jpeg_compress_struct info;
  struct jpeg_error_mgr errors;
  unsigned char *row;
  if (argc != 2 || scanf("%63s", word) != 1 || strcmp(word, "P7") != 0) return 2;
  while (scanf("%63s", word) == 1 && strcmp(word, "ENDHDR") != 0) {
    if (strcmp(word, "WIDTH") == 0 && scanf("%d", &width) != 1) return 2;
    if (strcmp(word, "HEIGHT") == 0 && scanf("%d", &height) != 1) return 2;
    if (strcmp(word, "DEPTH") == 0 && scanf("%d", &depth) != 1) return 2;
  }
  if (width < 1 || height < 1 || depth != 4 || getchar() != '\n') return 2;
  row = malloc((size_t)width * 4);
  if (row == NULL) return 2;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, stdout);
  info.image_width = (JDIMENSION)width;
  info.image_height = (JDIMENSION)height;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, JCS_YCCK);
  jpeg_set_quality(&info, atoi(argv[1]), TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    if (fread(row, 4, (size_t)width, stdin) != (size_t)width) return 2;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  free(row);
  return 0;
}
