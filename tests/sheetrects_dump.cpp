// Prints the records LoadSheetRects makes of the rectangle list or atlas named as the argument,
// one a line, in the form tests/data/sheet/check_records.py reads:
//
//   x y w h rotated canvas_w canvas_h place_x place_y name      ("-" for no name)
//
// Exit code 0, or 1 with the message when the file is refused.
#include <cstdio>

#include "tarsio/error.h"
#include "tarsio/sheetrects.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECTANGLE_FILE\n", argv[0]);
    return 2;
  }
  SheetRects* rects = LoadSheetRects(argv[1]);
  if (rects == nullptr) {
    std::printf("%s\n", gErrorText);
    return 1;
  }
  for (int64_t i = 0; i < rects->count; ++i) {
    const SheetRect& r = rects->rects[i];
    std::printf("%d %d %d %d %d %d %d %d %d %s\n", r.x, r.y, r.w, r.h, r.rotated, r.canvas_w,
                r.canvas_h, r.place_x, r.place_y, r.name != nullptr ? r.name : "-");
  }
  FreeSheetRects(rects);
  return 0;
}
