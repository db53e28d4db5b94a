/* A photo-like picture as a binary PPM on standard output, for bench/jpegcrop.sh:
 *   jpegcrop_picture WIDTH HEIGHT | cjpeg -quality 90 -sample 2x2 > big.jpg
 * Smooth shading (a few slow waves per channel), hard edges (a grid of tilted bands) and grain
 * (a small pseudo-random term per pixel), so that the DCT blocks carry what a photograph's do:
 * most energy low, some high, every block different. Written a row at a time. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  long width = atol(argv[1]);
  long height = atol(argv[2]);
  if (width < 1 || height < 1 || width > 65500 || height > 65500) return 2;
  unsigned char* row = malloc((size_t)width * 3);
  float* wave_x = malloc(sizeof(float) * (size_t)width * 3);
  if (row == NULL || wave_x == NULL) return 1;
  for (long x = 0; x < width; ++x) {
    wave_x[3 * x] = (float)(40 * sin(x / 310.0) + 25 * sin(x / 57.0));
    wave_x[3 * x + 1] = (float)(35 * sin(x / 450.0 + 1) + 20 * cos(x / 83.0));
    wave_x[3 * x + 2] = (float)(45 * cos(x / 220.0) + 15 * sin(x / 31.0));
  }
  printf("P6\n%ld %ld\n255\n", width, height);
  uint32_t seed = 12345;
  for (long y = 0; y < height; ++y) {
    float wy0 = (float)(40 * cos(y / 270.0) + 20 * sin(y / 61.0));
    float wy1 = (float)(30 * sin(y / 390.0) + 25 * cos(y / 47.0));
    float wy2 = (float)(35 * sin(y / 180.0 + 2));
    for (long x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int grain = (int)(seed >> 27) - 16;
      int band = ((x + y / 3) / 97 + (y - x / 4) / 131) & 1 ? 30 : -30;
      int r = 128 + (int)(wave_x[3 * x] + wy0) + band + grain;
      int g = 120 + (int)(wave_x[3 * x + 1] + wy1) + band / 2 + grain;
      int b = 110 + (int)(wave_x[3 * x + 2] + wy2) - band + grain;
      row[3 * x] = (unsigned char)(r < 0 ? 0 : r > 255 ? 255 : r);
      row[3 * x + 1] = (unsigned char)(g < 0 ? 0 : g > 255 ? 255 : g);
      row[3 * x + 2] = (unsigned char)(b < 0 ? 0 : b > 255 ? 255 : b);
    }
    if (fwrite(row, 3, (size_t)width, stdout) != (size_t)width) return 1;
  }
  free(row);
  free(wave_x);
  return fflush(stdout) == 0 ? 0 : 1;
}
