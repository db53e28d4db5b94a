// A whole sheet cut in one pass: the tiles of a grid over the job's rectangle (--grid WxH), or
// every rectangle a list or an atlas names (--rects FILE), each written to the name OUTFILE's
// template gives it. Every rectangle and every name is checked before anything is written, and
// the outputs are put in place only once every one is complete (imagecuts.h).
#include "sheet.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crop.hpp"
#include "output_choices.hpp"
#include "report.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imagecuts.h"
#include "tarsio/imagerows.h"
#include "tarsio/nametemplate.h"
#include "tarsio/sheetrects.h"

namespace brisel {

namespace {

constexpr const char kBadGrid[] =
    "ERROR: --grid takes the size of a tile as WxH (two whole numbers from 1), not '%s'.\n";
constexpr const char kRectsAndRectangle[] =
    "ERROR: --rects names its own rectangles: -X, -Y, -W, -H and --crop cannot be given with it.\n";
constexpr const char kOutside[] =
    "ERROR: %s (%d x %d at %d,%d) does not lie inside the %d x %d picture %s.\n";
constexpr const char kStandardOutput[] =
    "ERROR: %s would go to the standard output, which takes one picture only.\n";
constexpr const char kTooMany[] =
    "ERROR: --grid %s makes %lld tiles, more than brisel cuts at once.\n";

// A sheet is cut into at most this many outputs in one call.
constexpr int64_t kMostCuts = int64_t{1} << 24;

struct CutsFree {
  void operator()(ImageCuts* cuts) const { FreeImageCuts(cuts); }
};
struct RectsFree {
  void operator()(SheetRects* rects) const { FreeSheetRects(rects); }
};

// One rectangle to cut, with the fields its name is made of.
struct Planned {
  ImageCut cut{};
  NameFields fields{};
  std::string where;  // how messages name it
  std::string name;   // the output's name
};

// The tile size of --grid: WxH.
std::optional<std::pair<int32_t, int32_t>> grid_size(const char* text) {
  int64_t numbers[2] = {0, 0};
  const char* at = text;
  for (int i = 0; i < 2; ++i) {
    if (*at < '0' || *at > '9') return std::nullopt;
    for (; *at >= '0' && *at <= '9'; ++at) {
      numbers[i] = numbers[i] * 10 + (*at - '0');
      if (numbers[i] > INT32_MAX) return std::nullopt;
    }
    if (i == 0 && *at != 'x' && *at != 'X') return std::nullopt;
    if (i == 0) ++at;
  }
  if (*at != '\0' || numbers[0] < 1 || numbers[1] < 1) return std::nullopt;
  return std::make_pair(static_cast<int32_t>(numbers[0]), static_cast<int32_t>(numbers[1]));
}

// The tiles of the rectangle, row by row from its top-left corner; those at the right and bottom
// edges that do not fit are cut smaller.
bool plan_grid(const CropJob& job, const Rectangle& area, std::vector<Planned>* plan) {
  auto size = grid_size(job.options.grid);
  if (!size) {
    TK_printf(kBadGrid, job.options.grid);
    return false;
  }
  auto [tile_w, tile_h] = *size;
  int64_t columns = (area.w + tile_w - 1) / tile_w;
  int64_t rows = (area.h + tile_h - 1) / tile_h;
  if (columns * rows > kMostCuts) {
    TK_printf(kTooMany, job.options.grid, static_cast<long long>(columns * rows));
    return false;
  }
  plan->reserve(static_cast<size_t>(columns * rows));
  for (int64_t row = 0; row < rows; ++row) {
    for (int64_t column = 0; column < columns; ++column) {
      Planned tile;
      int64_t x = area.x + column * tile_w, y = area.y + row * tile_h;
      tile.cut.x = static_cast<int32_t>(x);
      tile.cut.y = static_cast<int32_t>(y);
      tile.cut.width = static_cast<int32_t>(std::min<int64_t>(tile_w, area.x + area.w - x));
      tile.cut.height = static_cast<int32_t>(std::min<int64_t>(tile_h, area.y + area.h - y));
      tile.fields.available = TK_FIELD_N | TK_FIELD_ROW | TK_FIELD_COL | TK_FIELD_X | TK_FIELD_Y |
                              TK_FIELD_W | TK_FIELD_H | TK_FIELD_STEM | TK_FIELD_DIR;
      tile.fields.row = row;
      tile.fields.col = column;
      tile.where = "tile " + std::to_string(row * columns + column) + " (row " +
                   std::to_string(row) + ", column " + std::to_string(column) + ")";
      plan->push_back(std::move(tile));
    }
  }
  return true;
}

// Every rectangle of the list or atlas; each must lie inside the picture.
bool plan_rects(const SheetRects& rects, std::vector<Planned>* plan) {
  plan->reserve(static_cast<size_t>(rects.count));
  for (int64_t i = 0; i < rects.count; ++i) {
    const SheetRect& rect = rects.rects[i];
    Planned planned;
    planned.cut.x = rect.x;
    planned.cut.y = rect.y;
    planned.cut.width = rect.w;
    planned.cut.height = rect.h;
    planned.cut.rotated = rect.rotated;
    planned.cut.canvas_width = rect.canvas_w;
    planned.cut.canvas_height = rect.canvas_h;
    planned.cut.at_x = rect.place_x;
    planned.cut.at_y = rect.place_y;
    planned.fields.available = TK_FIELD_N | TK_FIELD_X | TK_FIELD_Y | TK_FIELD_W | TK_FIELD_H |
                               TK_FIELD_NAME | TK_FIELD_STEM | TK_FIELD_DIR;
    planned.fields.name = rect.name;
    int length = SheetRectPlace(&rects, i, nullptr, 0);
    planned.where.resize(static_cast<size_t>(std::max(length, 0)) + 1);
    SheetRectPlace(&rects, i, planned.where.data(), planned.where.size());
    planned.where.resize(static_cast<size_t>(std::max(length, 0)));
    plan->push_back(std::move(planned));
  }
  return true;
}

// The text the library appended to the error state since `before` characters were there.
std::string appended_since(size_t before) {
  size_t now = std::strlen(gErrorText);
  return std::string(gErrorText + std::min(before, now));
}

}  // namespace

int RunSheet(const CropJob& job) {
  const char* in_name = job.in_name;
  if (job.options.rects != nullptr && (job.x != nullptr || job.y != nullptr || job.w != nullptr ||
                                       job.h != nullptr || job.options.crop != nullptr)) {
    TK_printf("%s", kRectsAndRectangle);
    return 1;
  }
  // A list or atlas is read, and its names checked against the template, before the picture.
  std::unique_ptr<SheetRects, RectsFree> rects;
  if (job.options.rects != nullptr) {
    size_t before = std::strlen(gErrorText);
    rects.reset(LoadSheetRects(job.options.rects));
    if (!rects) {
      TK_printf("ERROR: %s\n", appended_since(before).c_str());
      return 1;
    }
  }
  uint32_t available = rects ? TK_FIELD_N | TK_FIELD_X | TK_FIELD_Y | TK_FIELD_W | TK_FIELD_H |
                                   TK_FIELD_NAME | TK_FIELD_STEM | TK_FIELD_DIR
                             : TK_FIELD_N | TK_FIELD_ROW | TK_FIELD_COL | TK_FIELD_X | TK_FIELD_Y |
                                   TK_FIELD_W | TK_FIELD_H | TK_FIELD_STEM | TK_FIELD_DIR;
  {
    size_t before = std::strlen(gErrorText);
    if (CheckNameTemplate(job.out_name, available, nullptr) == 0) {
      TK_printf("ERROR: %s\n", appended_since(before).c_str());
      return 1;
    }
  }

  RowsPtr rows(OpenImageRows(in_name));
  if (!rows) {
    print_reason(ImageSystemReason());
    return load_failed(in_name, gErrorCode, gErrorText);
  }
  note_format_by_content(in_name, rows.get());
  const int32_t width = ImageRowsWidth(rows.get());
  const int32_t height = ImageRowsHeight(rows.get());
  std::vector<Planned> plan;
  if (rects) {
    plan_rects(*rects, &plan);
  } else {
    int exit_code = 1;
    std::optional<Rectangle> area = JobRectangle(job, rows.get(), &exit_code);
    if (!area) return exit_code;
    if (!plan_grid(job, *area, &plan)) return later_failure(rows.get(), in_name, [] { return 1; });
  }

  // Every rectangle inside the picture, and every name made and checked, before a row is read.
  char dir[TK_NAME_PATH_MAX + 1], stem[TK_NAME_PATH_MAX + 1];
  std::string problem;
  if (NameTemplateInput(in_name, dir, sizeof dir, stem, sizeof stem) == 0) problem = gErrorText;
  std::vector<const char*> names;
  names.reserve(plan.size());
  for (size_t i = 0; i < plan.size() && problem.empty(); ++i) {
    Planned& planned = plan[i];
    const ImageCut& cut = planned.cut;
    if (int64_t{cut.x} + cut.width > width || int64_t{cut.y} + cut.height > height) {
      char text[512];
      std::snprintf(text, sizeof text, kOutside, planned.where.c_str(), cut.width, cut.height,
                    cut.x, cut.y, width, height, in_name);
      problem = text;
      break;
    }
    planned.fields.n = static_cast<int64_t>(i);
    planned.fields.x = cut.x;
    planned.fields.y = cut.y;
    planned.fields.w = cut.width;
    planned.fields.h = cut.height;
    planned.fields.stem = stem;
    planned.fields.dir = dir;
    planned.fields.where = planned.where.c_str();
    std::string name(TK_NAME_PATH_MAX + 1, '\0');
    size_t before = std::strlen(gErrorText);
    if (ExpandNameTemplate(job.out_name, &planned.fields, name.data(), name.size()) == 0) {
      problem = "ERROR: " + appended_since(before) + "\n";
      break;
    }
    // A copy of its own length: the room the template was expanded into is 4 KiB, and a grid may
    // name tens of thousands of outputs.
    planned.name = name.c_str();
    if (writes_standard_output(planned.name.c_str())) {
      char text[512];
      std::snprintf(text, sizeof text, kStandardOutput, planned.where.c_str());
      problem = text;
      break;
    }
  }
  if (problem.empty()) {
    for (const Planned& planned : plan)
      names.push_back(planned.name.c_str());
    size_t first = 0, second = 0;
    size_t before = std::strlen(gErrorText);
    if (CheckNamesDistinct(names.data(), names.size(), TK_NAMES_FOLD_CASE, &first, &second) == 0) {
      problem = "ERROR: " + appended_since(before) + " (" + plan[first].where + " and " +
                plan[second].where + ")\n";
    }
  }
  if (!problem.empty()) {
    return later_failure(rows.get(), in_name, [&] {
      TK_printf("%s", problem.c_str());
      return 1;
    });
  }

  OutputChoices choices(job.options, rows.get());
  std::unique_ptr<ImageCuts, CutsFree> cuts(NewImageCuts(rows.get(), choices.options()));
  if (!cuts)
    return later_failure(rows.get(), in_name, [] {
      TK_printf("%s\n", gErrorText);
      return 1;
    });
  if (job.options.no_verify) SetImageCutsVerify(cuts.get(), 0);
  for (Planned& planned : plan) {
    planned.cut.name = planned.name.c_str();
    if (AddImageCut(cuts.get(), &planned.cut) == 0) {
      return later_failure(rows.get(), in_name, [] {
        TK_printf("%s\n", gErrorText);
        return 1;
      });
    }
  }
  switch (RunImageCuts(cuts.get())) {
    case IMAGE_CUTS_OK:
      print_warnings(rows.get());
      return 0;
    case IMAGE_CUTS_PICTURE:
      print_reason(ImageRowsSystemReason(rows.get()));
      return rows_failed(rows.get(), in_name);
    default:
      TK_printf("%s\n", ImageCutsErrorText(cuts.get()));
      print_reason(ImageCutsSystemReason(cuts.get()));
      return 1;
  }
}

}  // namespace brisel
