/* Writes the JPEG files no tool writes, with libjpeg-turbo's own encoder, for make_fixtures.py:
 *
 *   libjpeg_encoder ycck QUALITY < picture.pam > picture.jpg
 *   libjpeg_encoder scans QUALITY < picture.pam > picture.jpg
 *
 * ycck: the input is a PAM of depth 4 (P7, MAXVAL 255), whose four samples are taken as the CMYK
 * samples to store (Adobe's inverted kind, as every CMYK JPEG keeps them); libjpeg-turbo turns them
 * into YCCK with its default sampling (Y and K full, the chroma halved both ways) and writes the
 * Adobe marker that says so.
 *
 * scans: the input is a PAM of depth 3 (RGB), written as progressive, arithmetic-coded YCbCr 4:2:0
 * of 1135 scans (jpegtran takes scripts of 100 at most): the DC of all components, then every AC
 * coefficient of every component on its own, its bits sent from the sixth down (one first scan of
 * bits 5 and up, five refinements). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

int main(int argc, char** argv) {
  char word[64];
  int width = -1, height = -1, depth = -1;
  struct jpeg_compress_struct info;
  struct jpeg_error_mgr errors;
  unsigned char* row;
  int ycck = argc == 3 && strcmp(argv[1], "ycck") == 0;
  static jpeg_scan_info scans[1 + 3 * 63 * 6];
  int count = 0;
  if (argc != 3 || (!ycck && strcmp(argv[1], "scans") != 0)) return 2;
  if (scanf("%63s", word) != 1 || strcmp(word, "P7") != 0) return 2;
  while (scanf("%63s", word) == 1 && strcmp(word, "ENDHDR") != 0) {
    if (strcmp(word, "WIDTH") == 0 && scanf("%d", &width) != 1) return 2;
    if (strcmp(word, "HEIGHT") == 0 && scanf("%d", &height) != 1) return 2;
    if (strcmp(word, "DEPTH") == 0 && scanf("%d", &depth) != 1) return 2;
  }
  if (width < 1 || height < 1 || depth != (ycck ? 4 : 3) || getchar() != '\n') return 2;
  row = malloc((size_t)width * 4);
  if (row == NULL) return 2;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, stdout);
  info.image_width = (JDIMENSION)width;
  info.image_height = (JDIMENSION)height;
  info.input_components = depth;
  info.in_color_space = ycck ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  if (ycck) {
    jpeg_set_colorspace(&info, JCS_YCCK);
  } else {
    int component, k, bit;
    scans[count].comps_in_scan = 3;
    for (component = 0; component < 3; ++component)
      scans[count].component_index[component] = component;
    scans[count].Ss = scans[count].Se = scans[count].Ah = scans[count].Al = 0;
    ++count;
    for (component = 0; component < 3; ++component) {
      for (k = 1; k < 64; ++k) {
        for (bit = 6; bit >= 0; --bit) {
          if (bit == 6) continue; /* the first scan sends bits 5 and up */
          scans[count].comps_in_scan = 1;
          scans[count].component_index[0] = component;
          scans[count].Ss = scans[count].Se = k;
          scans[count].Ah = bit == 5 ? 0 : bit + 1;
          scans[count].Al = bit;
          ++count;
        }
      }
    }
    info.scan_info = scans;
    info.num_scans = count;
    info.arith_code = TRUE; /* no Huffman tables before each scan: a smaller file */
  }
  jpeg_set_quality(&info, atoi(argv[2]), TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    if (fread(row, (size_t)depth, (size_t)width, stdin) != (size_t)width) return 2;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  free(row);
  return 0;
}
