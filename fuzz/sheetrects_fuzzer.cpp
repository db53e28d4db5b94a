// The rectangle list and atlas reader, the name template expanded for every rectangle read, the
// name checks and the collision check on the names it gives, and the crop geometry, with the
// properties each must keep.
//
// Input: the rectangle file's bytes; behind a NUL, a name template (none: "{n}_{name}.png");
// behind a second NUL, a crop geometry and, behind a third, a gravity name.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "tarsio/cropgeometry.h"
#include "tarsio/error.h"
#include "tarsio/nametemplate.h"
#include "tarsio/sheetrects.h"

namespace {

using tarsio::fuzz::require;

// Held as a 64-bit value so that the sums compared with it are computed in 64 bits.
constexpr int64_t kMax32 = 2147483647;

// What CheckRectangleName promises of a name it accepts, checked apart.
bool safe_by_hand(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (char c : name) {
    // Without the cast, a byte of 0x80 or more would be negative where char is signed, and would
    // be refused as a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\' || c == ':') return false;
  }
  size_t start = 0;
  while (true) {
    const size_t slash = name.find('/', start);
    // On the last part slash is npos, so the length is huge and substr cuts it at the end of the
    // name. "a/b" gives "a", then "b"; "a//b" and "a/" each give an empty part and are refused.
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Checks each record on its own and against the one before it. It runs before the other checks,
// which rely on what it requires: check_geometry reads rects[0] without looking at the count.
void check_records(const SheetRects* rects) {
  require(rects->count >= 1, "a record set is never empty");
  require(rects->kind == TK_SHEET_LIST || rects->kind == TK_SHEET_ATLAS_HASH ||
              rects->kind == TK_SHEET_ATLAS_ARRAY,
          "the kind is one of three");
  tarsio::fuzz::require_addressable(rects->rects,
                                    static_cast<size_t>(rects->count) * sizeof(SheetRect));
  // Starting from 0 makes the first number at least 1. Gaps between numbers are allowed, repeats
  // are not.
  int64_t previous = 0;
  for (int64_t i = 0; i < rects->count; ++i) {
    const SheetRect& r = rects->rects[i];
    require(r.x >= 0 && r.y >= 0 && r.w >= 1 && r.h >= 1, "a region of at least one pixel");
    // Widening comes before the addition: x = 2147483647 with w = 1 gives 2147483648 and fails
    // here, where a 32-bit sum would overflow.
    require(int64_t{r.x} + r.w <= kMax32 && int64_t{r.y} + r.h <= kMax32, "sums fit 32 bits");
    require(r.rotated == 0 || r.rotated == 1, "turned or not");
    // A turned region has its sides swapped on the canvas: w = 10, h = 20 with rotated = 1 needs
    // 20 across and 10 down.
    const int64_t sprite_w = r.rotated ? r.h : r.w, sprite_h = r.rotated ? r.w : r.h;
    require(r.place_x >= 0 && r.place_y >= 0 && r.place_x + sprite_w <= r.canvas_w &&
                r.place_y + sprite_h <= r.canvas_h,
            "the sprite lies on its canvas");
    require(r.number > previous, "numbers rise in the file's order");
    previous = r.number;
    if (rects->kind == TK_SHEET_LIST) {
      require(r.rotated == 0 && r.canvas_w == r.w && r.canvas_h == r.h && r.place_x == 0 &&
                  r.place_y == 0,
              "a list line is its own canvas");
    } else {
      require(r.name != nullptr, "every frame has a name");
    }
    if (r.name != nullptr) tarsio::fuzz::require_addressable(r.name, std::strlen(r.name) + 1);
    char place[16];
    require(SheetRectPlace(rects, i, place, sizeof place) >= 0 && std::strlen(place) < sizeof place,
            "a place fits its buffer");
  }
}

// Expands the template for each rectangle, then compares the collision check with a plain map on
// the names that came out. Errors are cleared after each call that may be refused, so that a later
// look at gErrorCode sees only its own call.
void check_names(const SheetRects* rects, const std::string& name_template) {
  bool all_named = true;
  for (int64_t i = 0; i < rects->count; ++i)
    all_named = all_named && rects->rects[i].name != nullptr;
  // One rectangle without a name withdraws the name field for the whole set, so the template is
  // judged once for all of them.
  const uint32_t available = TK_FIELD_N | TK_FIELD_X | TK_FIELD_Y | TK_FIELD_W | TK_FIELD_H |
                             TK_FIELD_STEM | TK_FIELD_DIR |
                             (all_named ? uint32_t{TK_FIELD_NAME} : 0u);
  uint32_t used = 0;
  const bool checked = CheckNameTemplate(name_template.c_str(), available, &used) == 1;
  ClearError();

  std::vector<std::string> names;
  for (int64_t i = 0; i < rects->count; ++i) {
    const SheetRect& r = rects->rects[i];
    if (r.name != nullptr) {
      const bool safe = CheckRectangleName(r.name, "here") == 1;
      require(safe == safe_by_hand(r.name), "the name check refuses exactly the unsafe names");
      ClearError();
    }
    NameFields f{};
    f.available = available;
    // Counts from 0, unlike r.number, which is at least 1.
    f.n = i;
    f.x = r.x;
    f.y = r.y;
    f.w = r.w;
    f.h = r.h;
    f.name = r.name;
    f.stem = "in";
    f.dir = ".";
    char out[512];
    // The filler keeps the test for an empty name after a refusal from passing on leftover zero
    // bytes.
    std::memset(out, 'x', sizeof out);
    const int result = ExpandNameTemplate(name_template.c_str(), &f, out, sizeof out);
    // This holds one way only: a template that passed the check may still be refused for a single
    // rectangle.
    if (!checked)
      require(result == 0, "a template refused by the check is refused for every rectangle");
    if (result == 0) {
      require(out[0] == '\0' && gErrorCode == TK_ERR_FAIL,
              "a refused expansion leaves an empty name");
      ClearError();
      continue;
    }
    const size_t length = std::strlen(out);
    require(length >= 1 && length < sizeof out && length <= TK_NAME_PATH_MAX,
            "an expanded name is not empty and fits");
    // Reached only with a template that passed the check, since the others had to give 0 above.
    if ((used & TK_FIELD_NAME) != 0) {
      require(r.name != nullptr && safe_by_hand(r.name), "{name} takes only safe names");
    }
    // Refused rectangles are skipped, so an index into names is not a rectangle's index.
    names.emplace_back(out);
  }

  // The collision check against a map of first places.
  std::vector<const char*> pointers;
  // Taken only once names is complete, because growing the vector could move the strings and leave
  // the pointers dangling.
  for (const std::string& name : names)
    pointers.push_back(name.c_str());
  std::map<std::string, size_t> first_of;
  // want_second equal to names.size() means no collision. For "a", "b", "a", "b" the loop stops at
  // index 2 with the pair 0 and 2, and never reaches the second "b".
  size_t want_first = 0, want_second = names.size();
  for (size_t i = 0; i < names.size() && want_second == names.size(); ++i) {
    auto [at, fresh] = first_of.emplace(names[i], i);
    if (!fresh) {
      want_first = at->second;
      want_second = i;
    }
  }
  size_t first = 0, second = 0;
  const int distinct = CheckNamesDistinct(pointers.data(), pointers.size(), 0, &first, &second);
  require((distinct == 1) == (want_second == names.size()), "collisions are found");
  if (distinct == 0)
    require(first == want_first && second == want_second, "the first pair is named");
  ClearError();
}

// Resolves one parsed geometry against two picture sizes. Text that does not parse ends the check
// quietly, and an empty gravity name keeps northwest.
void check_geometry(const std::string& text, const std::string& gravity_name,
                    const SheetRects* rects) {
  CropGeometry geometry{};
  if (ParseCropGeometry(text.c_str(), &geometry) == 0) return;
  int32_t gravity = TK_GRAVITY_NORTHWEST;
  if (!gravity_name.empty() && ParseCropGravity(gravity_name.c_str(), &gravity) == 0) return;
  // A picture the size of the first region, and one of the largest size.
  const int32_t sizes[][2] = {
      {rects != nullptr ? rects->rects[0].w : 100, rects != nullptr ? rects->rects[0].h : 70},
      {2147483647, 2147483647}};
  for (const auto& size : sizes) {
    CropRect rect{};
    // A refusal is an accepted outcome for either size, provided it sets the error code.
    if (ResolveCropGeometry(&geometry, gravity, size[0], size[1], &rect) == 0) {
      require(gErrorCode == TK_ERR_FAIL, "a refused crop says so");
      ClearError();
      continue;
    }
    require(rect.x >= 0 && rect.y >= 0 && rect.w >= 1 && rect.h >= 1 &&
                int64_t{rect.x} + rect.w <= size[0] && int64_t{rect.y} + rect.h <= size[1],
            "a crop lies inside the picture");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  // parts[0] is used unchecked, so the split must give at least one part even for empty input.
  std::vector<std::string_view> parts = split_input(data, size, '\0', 4);
  const std::string file(parts[0]);
  // The default stands in only for a missing part; one that is present but empty is passed on
  // empty. The copies into std::string give c_str() the closing NUL that a string_view lacks.
  const std::string name_template(parts.size() > 1 ? parts[1] : "{n}_{name}.png");
  const std::string geometry(parts.size() > 2 ? parts[2] : "");
  const std::string gravity(parts.size() > 3 ? parts[3] : "");
  run_input([&] {
    SheetRects* rects = ParseSheetRects(file.data(), file.size(), "fuzz");
    if (rects == nullptr) {
      require(gErrorCode == TK_ERR_FAIL || gErrorCode == TK_ERR_NOMEM, "a refusal has its code");
      require(gErrorText[0] != '\0', "a refusal has its message");
      ClearError();
    } else {
      check_records(rects);
      check_names(rects, name_template);
    }
    // Runs after a refused file too, with rects null and a 100 by 70 picture instead. It must come
    // before the release, as it reads the first region.
    check_geometry(geometry, gravity, rects);
    FreeSheetRects(rects);
  });
  return 0;
}
