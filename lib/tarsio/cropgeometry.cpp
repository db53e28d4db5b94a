// Crop geometry as ImageMagick's users write it, resolved and clipped as `convert -crop` does.
// tests/data/geometry/make_cases.sh records what ImageMagick makes of a table of geometries.
#include "tarsio/cropgeometry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/excerpt.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/error.h"

namespace {

using tarsio::detail::excerpt;
using tarsio::detail::fail;

constexpr const char kBadGeometry[] = "Bad crop geometry '%s': %s";
constexpr const char kForms[] = "write WxH, WxH+X+Y or W%xH%, e.g. 64x48+10+5";
constexpr const char kMixedPercent[] = "write the percent sign after both numbers (50%x25%)";
constexpr const char kBothOffsets[] = "write both offsets (+X+Y) or none";
constexpr const char kNumberTooLarge[] = "a number is larger than 2147483647";
constexpr const char kPercentTooLarge[] = "a percent is larger than 100000%";
constexpr const char kTooManyDecimals[] = "a percent has more than 6 decimals";
constexpr const char kTooLong[] = "longer than 63 characters";
constexpr const char kNoGeometry[] = "No crop geometry";
constexpr const char kUnknownGravity[] =
    "Unknown gravity '%s' (northwest, north, northeast, west, center, east, southwest, south or "
    "southeast)";
constexpr const char kOutside[] = "The crop %s lies outside the %d x %d picture";
constexpr const char kZeroPixels[] = "The crop %s comes to 0 pixels in the %d x %d picture";
constexpr const char kBadPicture[] = "The crop %s cannot be placed in a %d x %d picture";

// Largest pixel size or offset accepted. Reader::digits can return one more than this, so a caller
// sees "too large" as a value above the limit.
constexpr int64_t kMax32 = 2147483647;
constexpr int64_t kMillion = 1000000;
constexpr int64_t kMaxPercent = 100000 * kMillion;  // in millionths

// The position is the gravity number: index % 3 is the column (west, middle, east) and index / 3
// the row (north, middle, south). ResolveCropGeometry depends on this order.
constexpr const char* kGravityNames[] = {
    "northwest", "north", "northeast", "west", "center", "east", "southwest", "south", "southeast"};

// Reads the geometry's parts off the front of the text, one at a time.
class Reader {
 public:
  // The reader keeps a view, not a copy, so the text must outlive it.
  explicit Reader(std::string_view text) : text_(text) {}
  bool at_end() const { return text_.empty(); }
  bool take(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }
  bool take_x() { return take('x') || take('X'); }
  // Digits as a number, clamped to kMax32 + 1 once beyond it; nothing when there is no digit.
  std::optional<int64_t> digits(int* count = nullptr) {
    int64_t value = 0;
    int n = 0;
    while (!text_.empty() && tarsio::detail::is_digit(text_.front())) {
      // Clamping at each step keeps value * 10 + 9 far inside 64 bits however many digits follow.
      // The loop still consumes them all, so 99999999999 leaves 2147483648 and parsing goes on
      // after the last digit.
      value = std::min(value * 10 + (text_.front() - '0'), kMax32 + 1);
      text_.remove_prefix(1);
      ++n;
    }
    // The count includes leading zeros, which the value loses: "05" gives value 5 and count 2.
    // read_amount needs this to tell .05 from .5.
    if (count != nullptr) *count = n;
    if (n == 0) return std::nullopt;
    return value;
  }
  bool next_is(char c) const { return !text_.empty() && text_.front() == c; }

 private:
  std::string_view text_;
};

// A number with its percent sign if any: pixels, or millionths of a percent.
struct Amount {
  // Whole pixels up to kMax32, or millionths of a percent up to kMaxPercent, so 50% is held as
  // 50000000.
  int64_t value = 0;
  bool percent = false;
};

// Reads one size, or returns the reason it is refused.
const char* read_amount(Reader& in, Amount* amount) {
  std::optional<int64_t> whole = in.digits();
  if (!whole) return kForms;
  if (in.take('.')) {
    int decimals = 0;
    std::optional<int64_t> fraction = in.digits(&decimals);
    if (!fraction) return kForms;
    // With at most 6 digits the fraction stays below one million, so the clamp in digits cannot
    // have altered it.
    if (decimals > 6) return kTooManyDecimals;
    if (!in.take('%')) return kForms;  // decimal pixels: not a form
    // The scale turns the fraction's digits into millionths. For 12.5% one decimal gives a scale
    // of 100000, and 12 * 1000000 + 5 * 100000 = 12500000.
    int64_t scale = kMillion;
    for (int i = 0; i < decimals; ++i)
      scale /= 10;
    if (*whole > 100000) return kPercentTooLarge;
    amount->value = *whole * kMillion + *fraction * scale;
    amount->percent = true;
  } else if (in.take('%')) {
    if (*whole > 100000) return kPercentTooLarge;
    amount->value = *whole * kMillion;
    amount->percent = true;
  } else {
    amount->value = *whole;
  }
  // The earlier tests look at the whole part alone; this one also refuses 100000.5%, whose whole
  // part is still within the limit.
  if (amount->percent && amount->value > kMaxPercent) return kPercentTooLarge;
  if (!amount->percent && amount->value > kMax32) return kNumberTooLarge;
  return nullptr;
}

// The sign is mandatory, and one sign is taken: "+-5" fails because no digit follows the plus.
const char* read_offset(Reader& in, int64_t* offset) {
  const bool negative = in.take('-');
  if (!negative && !in.take('+')) return kBothOffsets;
  std::optional<int64_t> value = in.digits();
  if (!value) return kForms;
  if (*value > kMax32) return kNumberTooLarge;
  if (in.next_is('.')) return kForms;  // decimal offsets: not a form
  *offset = negative ? -*value : *value;
  return nullptr;
}

// Fills everything but the text. On a refusal g may be partly written, so the caller passes a
// scratch record.
const char* read_geometry(std::string_view text, CropGeometry* g) {
  Reader in(text);
  Amount w, h;
  if (const char* problem = read_amount(in, &w)) return problem;
  if (!in.take_x()) return kForms;
  if (const char* problem = read_amount(in, &h)) return problem;
  if (w.percent != h.percent) return kMixedPercent;
  g->percent = w.percent ? 1 : 0;
  g->width = w.value;
  g->height = h.value;
  g->x = g->y = 0;
  if (in.at_end()) return nullptr;
  if (!in.next_is('+') && !in.next_is('-')) return kForms;
  if (const char* problem = read_offset(in, &g->x)) return problem;
  // A lone offset, as in "64x48+10", gets the message about both offsets.
  if (in.at_end()) return kBothOffsets;
  if (const char* problem = read_offset(in, &g->y)) return problem;
  if (!in.at_end()) return kForms;
  return nullptr;
}

// The pixels a size comes to in a picture `extent` pixels across: percents rounded to the
// nearest pixel, halves up, as floor(P * extent / 100 + 0.5) with P = millionths / 10^6, computed
// exactly (the product of the millionths and the extent is split so it stays in 64 bits).
int64_t pixels_of(int64_t amount, bool percent, int64_t extent) {
  if (!percent) return amount;
  constexpr int64_t kUnit = 100 * kMillion;  // 100%
  // Splitting off the whole hundreds keeps the products in 64 bits: 100000% of a picture
  // 2147483647 wide would overflow if multiplied directly. For 250% of 10 pixels, high is 2 and
  // low 50000000, giving 20 + 5 = 25; 12.5% of 100 rounds up to 13.
  const int64_t high = amount / kUnit, low = amount % kUnit;
  return high * extent + (low * extent + kUnit / 2) / kUnit;
}

// Where a rectangle of `size` starts along an axis of `extent` for the gravity's side of it:
// 0 the near edge (west, north), 1 the middle, 2 the far edge (east, south).
int64_t start_of(int side, int64_t extent, int64_t size, int64_t offset) {
  switch (side) {
    case 0:
      return offset;
    case 1:
      // Each half is rounded down on its own, which differs from halving the difference: extent
      // 100 and size 51 give 50 - 25 = 25, not 24.
      return extent / 2 - size / 2 + offset;
    default:
      // The offset counts inwards from the far edge: extent 100, size 20 and offset 5 start at 75.
      return extent - size - offset;
  }
}

}  // namespace

// The result is built in a local record and copied out at the end, so a refused text leaves
// *geometry unchanged.
int ParseCropGeometry(const char* text, CropGeometry* geometry) {
  return tarsio::detail::guarded([&]() -> int {
    if (text == nullptr || geometry == nullptr) return fail(TK_ERR_FAIL, "%s", kNoGeometry);
    const std::string_view view(text);
    const std::string shown = excerpt(view, 63);
    if (view.size() > 63) return fail(TK_ERR_FAIL, kBadGeometry, shown.c_str(), kTooLong);
    CropGeometry g{};
    if (const char* problem = read_geometry(view, &g)) {
      return fail(TK_ERR_FAIL, kBadGeometry, shown.c_str(), problem);
    }
    std::memcpy(g.text, view.data(), view.size());
    g.text[view.size()] = '\0';
    *geometry = g;
    return 1;
  });
}

// A null text is looked up as an empty name and refused. A null gravity is allowed and just checks
// the name.
int ParseCropGravity(const char* text, int32_t* gravity) {
  return tarsio::detail::guarded([&]() -> int {
    const std::string_view name(text != nullptr ? text : "");
    for (int32_t i = 0; i < 9; ++i) {
      if (tarsio::detail::compare_no_case(name, kGravityNames[i]) == 0) {
        if (gravity != nullptr) *gravity = i;
        return 1;
      }
    }
    return fail(TK_ERR_FAIL, kUnknownGravity, excerpt(name, 40).c_str());
  });
}

int ResolveCropGeometry(const CropGeometry* geometry, int32_t gravity, int32_t width,
                        int32_t height, CropRect* rect) {
  return tarsio::detail::guarded([&]() -> int {
    if (geometry == nullptr || rect == nullptr) return fail(TK_ERR_FAIL, "%s", kNoGeometry);
    const CropGeometry& g = *geometry;
    // The record comes from the caller, so its text may lack a terminator; the search stays inside
    // the array.
    const auto* end = static_cast<const char*>(std::memchr(g.text, 0, sizeof g.text));
    const std::string shown =
        excerpt(std::string_view(g.text, end != nullptr ? end - g.text : sizeof g.text));
    // These bounds hold for parsed records but not for ones filled by hand, and the 64-bit
    // arithmetic below relies on them.
    const bool in_range = g.width >= 0 && g.height >= 0 &&
                          g.width <= (g.percent ? kMaxPercent : kMax32) &&
                          g.height <= (g.percent ? kMaxPercent : kMax32) && g.x >= -kMax32 &&
                          g.x <= kMax32 && g.y >= -kMax32 && g.y <= kMax32;
    if (width < 1 || height < 1 || gravity < 0 || gravity > 8 || !in_range) {
      return fail(TK_ERR_FAIL, kBadPicture, shown.c_str(), width, height);
    }
    const bool percent = g.percent != 0;
    int64_t w = pixels_of(g.width, percent, width);
    int64_t h = pixels_of(g.height, percent, height);
    // A size that rounds to nothing, such as 1% of 40 pixels, must be refused here, because the
    // next step reads 0 as the full extent.
    if ((w == 0 && g.width != 0) || (h == 0 && g.height != 0)) {
      return fail(TK_ERR_FAIL, kZeroPixels, shown.c_str(), width, height);
    }
    // A size written as 0 means the whole extent. It has to be settled before the start is
    // computed, since centre and far-edge placement use the size.
    if (w == 0) w = width;
    if (h == 0) h = height;
    // Gravity 5 (east) gives side 2 across and side 1 down: the right edge, vertically centred.
    const int64_t x = start_of(gravity % 3, width, w, g.x);
    const int64_t y = start_of(gravity / 3, height, h, g.y);
    // The start was found with the unclipped size, and clipping then cuts what hangs over: x = -10
    // with w = 64 in a picture 100 wide gives 0 to 54.
    const int64_t left = std::max<int64_t>(x, 0), right = std::min<int64_t>(x + w, width);
    const int64_t top = std::max<int64_t>(y, 0), bottom = std::min<int64_t>(y + h, height);
    // Merely touching an edge counts as outside: x = 100 in a picture 100 wide leaves left equal
    // to right.
    if (right <= left || bottom <= top) {
      return fail(TK_ERR_FAIL, kOutside, shown.c_str(), width, height);
    }
    *rect = CropRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                     static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
    return 1;
  });
}
