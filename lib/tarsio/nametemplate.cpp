// Output name templates, the safety of names read from files, and the check for names that
// collide.
#include "tarsio/nametemplate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/excerpt.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/error.h"

namespace {

using tarsio::detail::excerpt;
using tarsio::detail::fail;

// ---- Messages ----------------------------------------------------------------------------------

constexpr const char kUnknownField[] = "Unknown field {%s} in the name template '%s'";
constexpr const char kUnclosed[] =
    "Unclosed brace in the name template '%s' (write {{ for a brace)";
constexpr const char kLoneClose[] = "A lone } in the name template '%s' (write }} for a brace)";
// The three strings are the text inside the braces, the template and the bare field name. For
// {n:4} the message shows {n:4} as the mistake and {n:0W} as the form to write.
constexpr const char kBadWidth[] =
    "Bad width in the field {%s} of the name template '%s': write {%s:0W}, W from 1 to 32";
constexpr const char kNoWidth[] = "The field {%s} in the name template '%s' takes no width";
// The last %s takes a clause from FieldInfo::missing, one of the four constants below, which is
// why they start with a verb and are not sentences of their own.
constexpr const char kNotAvailable[] = "The field {%s} in the name template '%s' %s";
constexpr const char kNoGrid[] = "needs a grid: only a grid has rows and columns";
constexpr const char kNoNames[] = "needs names, and these rectangles have none";
constexpr const char kNoInput[] = "needs an input file name";
constexpr const char kNotHere[] = "is not available here";
constexpr const char kNoTemplate[] = "No name template";

// Used when the job has names but this one rectangle lacks one, which shows only during expansion;
// kNoNames covers a job without any names and is reported while the template is parsed.
constexpr const char kNoName[] = "%s has no name for {name} in the name template '%s'";
constexpr const char kEmptyResult[] = "The name template '%s' gives an empty name for %s";
constexpr const char kLongPart[] =
    "The name template '%s' gives %s the name '%s', with a part longer than %d bytes";
// Here the limit comes before the name, while kLongPart takes the name first; the arguments in
// expand must follow each order.
constexpr const char kLongName[] =
    "The name template '%s' gives %s a name longer than %d bytes ('%s')";
constexpr const char kNoRoom[] =
    "The name template '%s' gives %s a name longer than the %zu bytes given for it";

// "The name 'NAME' of WHERE " and a reason.
constexpr const char kUnsafeName[] = "The name '%s' of %s %s";
constexpr const char kEmptyName[] = "The name of %s is empty";
constexpr const char kAbsolute[] = "is absolute (a name must stay inside the output folder)";
constexpr const char kBackslash[] = "holds a backslash (write folders with '/')";
constexpr const char kColon[] = "holds a colon (a drive or a stream on Windows)";
constexpr const char kControl[] = "holds a control character";
constexpr const char kEmptyPart[] = "has an empty part ('//', or a '/' at its end)";
constexpr const char kDotPart[] = "has a '.' part";
constexpr const char kDotDotPart[] = "has a '..' part (a name must stay inside the output folder)";
constexpr const char kSomeRectangle[] = "a rectangle";

constexpr const char kSameName[] =
    "Rectangles %zu and %zu (counting from 0) would both be written to '%s'";
constexpr const char kInputTooLong[] = "The input name '%s' is too long for {dir} and {stem}";

// ---- Templates ---------------------------------------------------------------------------------

struct FieldInfo {
  const char* name;
  uint32_t bit;
  // True for fields written as integers by number_of; only these accept a ":0W" width.
  bool number;
  // The clause that ends the kNotAvailable message.
  const char* missing;  // why it may not be available
};

constexpr FieldInfo kFields[] = {
    {"n", TK_FIELD_N, true, kNotHere},        {"row", TK_FIELD_ROW, true, kNoGrid},
    {"col", TK_FIELD_COL, true, kNoGrid},     {"x", TK_FIELD_X, true, kNotHere},
    {"y", TK_FIELD_Y, true, kNotHere},        {"w", TK_FIELD_W, true, kNotHere},
    {"h", TK_FIELD_H, true, kNotHere},        {"name", TK_FIELD_NAME, false, kNoNames},
    {"stem", TK_FIELD_STEM, false, kNoInput}, {"dir", TK_FIELD_DIR, false, kNoInput},
};

// One piece of a template: literal text, or a field with its width (0: none).
struct Piece {
  // Stays empty in a field piece; a literal piece has a null field instead, so each piece holds
  // one or the other.
  std::string text;
  const FieldInfo* field = nullptr;
  int width = 0;
};

// The pieces of `templ`, or nothing with the reason reported.
std::optional<std::vector<Piece>> split_template(std::string_view templ, uint32_t available) {
  const std::string shown = excerpt(templ, 200);
  // The list starts with a literal piece, and each field adds itself plus a new literal, so
  // pieces.back() can take plain characters at every turn of the loop. "a{n}b" gives "a", n, "b";
  // "{n}" gives "", n, "".
  std::vector<Piece> pieces(1);
  for (size_t at = 0; at < templ.size();) {
    const char c = templ[at];
    if (c == '}') {
      // Doubled braces are taken in pairs from the left: "{{{n}}}" is a literal '{', the field n,
      // then a literal '}', and gives "{7}" for n = 7.
      if (at + 1 < templ.size() && templ[at + 1] == '}') {
        pieces.back().text += '}';
        at += 2;
        continue;
      }
      fail(TK_ERR_FAIL, kLoneClose, shown.c_str());
      return std::nullopt;
    }
    if (c != '{') {
      pieces.back().text += c;
      ++at;
      continue;
    }
    if (at + 1 < templ.size() && templ[at + 1] == '{') {
      pieces.back().text += '{';
      at += 2;
      continue;
    }
    const size_t close = templ.find('}', at + 1);
    const size_t open = templ.find('{', at + 1);
    // A '{' before the next '}' means the first brace was left open: in "{n_{x}" open is 3 and
    // close is 5. When there is no further '{', open is npos, the largest size_t, so the
    // comparison is false.
    if (close == std::string_view::npos || open < close) {
      fail(TK_ERR_FAIL, kUnclosed, shown.c_str());
      return std::nullopt;
    }
    const std::string_view inside = templ.substr(at + 1, close - at - 1);
    const std::string shown_inside = excerpt(inside, 40);
    const size_t colon = inside.find(':');
    // Without a colon the count is npos, and the name is everything inside the braces.
    const std::string_view name = inside.substr(0, colon);
    const FieldInfo* field = nullptr;
    // The match is exact: "{N}" and "{ n}" are unknown fields.
    for (const FieldInfo& f : kFields)
      if (name == f.name) field = &f;
    if (field == nullptr) {
      fail(TK_ERR_FAIL, kUnknownField, shown_inside.c_str(), shown.c_str());
      return std::nullopt;
    }
    int width = 0;
    if (colon != std::string_view::npos) {
      if (!field->number) {
        fail(TK_ERR_FAIL, kNoWidth, shown_inside.c_str(), shown.c_str());
        return std::nullopt;
      }
      // ":0W", W from 1 to 32 without a leading zero of its own.
      const std::string_view spec = inside.substr(colon + 1);
      // The length limit leaves one or two digits after the zero, so std::stoi below can neither
      // fail nor overflow. "04" gives 4 and "032" gives 32; "4" and "004" are refused here, "033"
      // by the range check that follows.
      const bool digits = spec.size() >= 2 && spec.size() <= 3 && spec[0] == '0' &&
                          spec[1] != '0' &&
                          std::all_of(spec.begin(), spec.end(), tarsio::detail::is_digit);
      if (digits) width = std::stoi(std::string(spec.substr(1)));
      if (!digits || width < 1 || width > 32) {
        const std::string shown_name(name);
        fail(TK_ERR_FAIL, kBadWidth, shown_inside.c_str(), shown.c_str(), shown_name.c_str());
        return std::nullopt;
      }
    }
    // Tested after the width, so a field that is both badly written and unavailable is reported
    // for its width.
    if ((available & field->bit) == 0) {
      fail(TK_ERR_FAIL, kNotAvailable, shown_inside.c_str(), shown.c_str(), field->missing);
      return std::nullopt;
    }
    pieces.push_back(Piece{{}, field, width});
    pieces.emplace_back();
    at = close + 1;
  }
  return pieces;
}

// The name without the extension of its last part (see the header).
std::string_view without_extension(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t part = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // The last dot of the whole name may lie in a folder ("a.b/c": dot 1, part 4) or open the last
  // part (".png"); neither starts an extension.
  if (dot == std::string_view::npos || dot <= part) return name;
  const std::string_view before = name.substr(part, dot - part);
  // With only dots before the last one, as in "..x", the name is kept whole. Cutting therefore
  // never leaves a last part made of dots alone, such as "." or "..".
  if (before.find_first_not_of('.') == std::string_view::npos) return name;
  return name.substr(0, dot);
}

// Only called for fields marked as numbers in kFields. The default case stands for TK_FIELD_H, so
// a new number field needs a case of its own or it would print the height.
int64_t number_of(const NameFields& f, uint32_t bit) {
  switch (bit) {
    case TK_FIELD_N:
      return f.n;
    case TK_FIELD_ROW:
      return f.row;
    case TK_FIELD_COL:
      return f.col;
    case TK_FIELD_X:
      return f.x;
    case TK_FIELD_Y:
      return f.y;
    case TK_FIELD_W:
      return f.w;
    default:
      return f.h;
  }
}

// Both characters separate on every system here, so a part is measured the same way everywhere.
constexpr bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The reason `name` is unsafe as a relative output path, or null.
const char* name_problem(std::string_view name) {
  // front() needs a non-empty name; CheckRectangleName turns empty ones away before it calls this.
  if (name.front() == '/') return kAbsolute;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // the cast lets UTF-8 names through.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return kControl;
    if (c == '\\') return kBackslash;
    if (c == ':') return kColon;
  }
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    // For the last part slash is npos and the count runs past the end, which substr cuts to the
    // rest. In "a/" the second search starts at the end of the text and yields an empty part, so a
    // final '/' is caught. Parts are compared whole: "a..b" is accepted.
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty()) return kEmptyPart;
    if (part == ".") return kDotPart;
    if (part == "..") return kDotDotPart;
    if (slash == std::string_view::npos) return nullptr;
    start = slash + 1;
  }
}

std::string where_of(const NameFields& f) {
  if (f.where != nullptr) return f.where;
  return "rectangle " + std::to_string(f.n);
}

// Parses the template, joins the values, then checks the joined text, since the length limits
// apply to the result and not to single fields. `out` is written only by the last step, so a
// failure leaves it as the caller prepared it.
bool expand(const char* name_template, const NameFields& f, char* out, size_t size) {
  if (name_template == nullptr) return fail(TK_ERR_FAIL, "%s", kNoTemplate);
  const std::string_view templ(name_template);
  const std::string shown = excerpt(templ, 200);
  auto pieces = split_template(templ, f.available);
  if (!pieces) return false;
  std::string result;
  for (const Piece& piece : *pieces) {
    result += piece.text;
    if (piece.field == nullptr) continue;
    if (piece.field->number) {
      // Room enough: the width is at most 32, and a 64-bit integer takes at most 20 characters
      // with its sign. A width of 0 adds no padding. The sign counts toward the width: -5 with
      // {x:04} gives "-005".
      char digits[48];
      std::snprintf(digits, sizeof digits, "%0*lld", piece.width,
                    static_cast<long long>(number_of(f, piece.field->bit)));
      result += digits;
    } else if (piece.field->bit == TK_FIELD_NAME) {
      const std::string where = where_of(f);
      if (f.name == nullptr) return fail(TK_ERR_FAIL, kNoName, where.c_str(), shown.c_str());
      // The full name is checked, extension included, and only when the template uses {name}. The
      // reason has already been reported there, so nothing is added here.
      if (CheckRectangleName(f.name, where.c_str()) == 0) return false;
      result += without_extension(f.name);
    } else {
      // These values do not go through CheckRectangleName, which would refuse a {dir} such as "/."
      // as absolute.
      const char* value = piece.field->bit == TK_FIELD_STEM ? f.stem : f.dir;
      if (value != nullptr) result += value;
    }
  }
  const std::string where = where_of(f);
  if (result.empty()) return fail(TK_ERR_FAIL, kEmptyResult, shown.c_str(), where.c_str());
  size_t part_start = 0;
  // The loop runs one step past the last character so that the end of the text closes the final
  // part like a separator. A part of 255 bytes passes, one of 256 does not.
  for (size_t i = 0; i <= result.size(); ++i) {
    if (i < result.size() && !is_separator(result[i])) continue;
    if (i - part_start > TK_NAME_PART_MAX) {
      return fail(TK_ERR_FAIL, kLongPart, shown.c_str(), where.c_str(),
                  excerpt(result, 120).c_str(), TK_NAME_PART_MAX);
    }
    part_start = i + 1;
  }
  if (result.size() > TK_NAME_PATH_MAX) {
    return fail(TK_ERR_FAIL, kLongName, shown.c_str(), where.c_str(), TK_NAME_PATH_MAX,
                excerpt(result, 120).c_str());
  }
  // The comparison is >= because the NUL needs a byte too: a name of 9 bytes needs a size of 10. A
  // size of 0 refuses every name, which ExpandNameTemplate relies on for null arguments.
  if (result.size() >= size) return fail(TK_ERR_FAIL, kNoRoom, shown.c_str(), where.c_str(), size);
  std::memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

// The {dir} and {stem} values of an input path (see the header).
void input_parts(std::string_view path, std::string* dir, std::string* stem) {
  // Stays empty except on Windows, where "C:in.png" gives the folder "C:." and the stem "in".
  std::string_view drive;
#if defined(_WIN32)
  if (path.size() >= 2 && path[1] == ':' &&
      (tarsio::detail::is_upper(path[0]) || tarsio::detail::is_lower(path[0]))) {
    drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
#endif
  // `last` ends up just after the final separator, so `folder` keeps its separators and `file` has
  // none: "a/b/in.png" splits into "a/b/" and "in.png".
  size_t last = path.size();
  while (last > 0 && !is_separator(path[last - 1]))
    --last;
  const std::string_view folder = path.substr(0, last);
  const std::string_view file = path.substr(last);
  *stem = std::string(without_extension(file));
  // All trailing separators are dropped, so "a//in.png" gives "a". If nothing is left, the folder
  // was a root; one separator and a dot then stand for it, and "//in.png" gives "/.".
  size_t end = folder.size();
  while (end > 0 && is_separator(folder[end - 1]))
    --end;
  *dir = std::string(drive);
  if (folder.empty()) {
    *dir += ".";
  } else if (end == 0) {
    *dir += folder[0];
    *dir += '.';
  } else {
    *dir += folder.substr(0, end);
  }
}

}  // namespace

int CheckNameTemplate(const char* name_template, uint32_t available, uint32_t* used) {
  return tarsio::detail::guarded([&]() -> int {
    // Must come before split_template, whose string_view parameter cannot be built from a null
    // pointer.
    if (name_template == nullptr) return fail(TK_ERR_FAIL, "%s", kNoTemplate);
    auto pieces = split_template(name_template, available);
    if (!pieces) return 0;
    uint32_t fields = 0;
    for (const Piece& piece : *pieces)
      if (piece.field != nullptr) fields |= piece.field->bit;
    // Written only on success; after a refusal *used keeps its old value.
    if (used != nullptr) *used = fields;
    return 1;
  });
}

int ExpandNameTemplate(const char* name_template, const NameFields* fields, char* out,
                       size_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  // With size 0 the room check in expand fails before anything is copied, so a null `out` is never
  // written to. Null `fields` become an all-zero record with no field available: a template with a
  // field is refused for that field, a plain one for lack of room.
  if (fields == nullptr || out == nullptr) size = 0;
  return tarsio::detail::guarded([&]() -> int {
    const NameFields none{};
    return expand(name_template, fields != nullptr ? *fields : none, out, size) ? 1 : 0;
  });
}

int CheckRectangleName(const char* name, const char* where) {
  return tarsio::detail::guarded([&]() -> int {
    const char* place = where != nullptr ? where : kSomeRectangle;
    // The empty test also protects name_problem, which reads the first character.
    if (name == nullptr || name[0] == '\0') return fail(TK_ERR_FAIL, kEmptyName, place);
    if (const char* problem = name_problem(name)) {
      return fail(TK_ERR_FAIL, kUnsafeName, excerpt(name, 120).c_str(), place, problem);
    }
    return 1;
  });
}

int CheckNamesDistinct(const char* const* names, size_t count, int fold_case, size_t* first,
                       size_t* second) {
  return tarsio::detail::guarded([&]() -> int {
    // Indices are sorted instead of the names, so the caller's array stays untouched and the
    // original positions are at hand for the message.
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    auto less = [&](size_t a, size_t b) {
      const int c = fold_case != 0 ? tarsio::detail::compare_no_case(names[a], names[b])
                                   : std::strcmp(names[a], names[b]);
      // Equal names are ordered by index. std::sort does not keep the order of equal elements by
      // itself, and the search below needs each run's smallest indices first.
      return c != 0 ? c < 0 : a < b;
    };
    // Must compare exactly as `less` does; otherwise names counted as equal might not stand next
    // to each other after the sort.
    auto same = [&](size_t a, size_t b) {
      return (fold_case != 0 ? tarsio::detail::compare_no_case(names[a], names[b])
                             : std::strcmp(names[a], names[b])) == 0;
    };
    std::sort(order.begin(), order.end(), less);
    // In each run of equal names the first two indices are the run's first pair; the pair to
    // report is the one whose second index comes first.
    size_t best_first = 0, best_second = count;
    for (size_t i = 1; i < count; ++i) {
      // True only at the second entry of a run. For the names b, a, b, a, a the sorted order is 1,
      // 3, 4, 0, 2: the run of a offers the pair 1 and 3, the run of b offers 0 and 2, and the
      // latter is reported because 2 comes before 3.
      if (same(order[i - 1], order[i]) && (i < 2 || !same(order[i - 2], order[i]))) {
        if (order[i] < best_second) {
          best_first = order[i - 1];
          best_second = order[i];
        }
      }
    }
    if (best_second == count) return 1;
    if (first != nullptr) *first = best_first;
    if (second != nullptr) *second = best_second;
    return fail(TK_ERR_FAIL, kSameName, best_first, best_second,
                excerpt(names[best_second], 200).c_str());
  });
}

int NameTemplateInput(const char* path, char* dir, size_t dir_size, char* stem, size_t stem_size) {
  // Both buffers are emptied first, so they hold empty texts after a failure.
  if (dir != nullptr && dir_size > 0) dir[0] = '\0';
  if (stem != nullptr && stem_size > 0) stem[0] = '\0';
  return tarsio::detail::guarded([&]() -> int {
    std::string d, s;
    // A null path is read as an empty one and gives "." and an empty stem.
    input_parts(path != nullptr ? path : "", &d, &s);
    // Both sizes are tested before either copy, so the caller never gets one value without the
    // other. The >= leaves room for the NUL.
    if (dir == nullptr || stem == nullptr || d.size() >= dir_size || s.size() >= stem_size) {
      return fail(TK_ERR_FAIL, kInputTooLong, excerpt(path != nullptr ? path : "", 200).c_str());
    }
    std::memcpy(dir, d.c_str(), d.size() + 1);
    std::memcpy(stem, s.c_str(), s.size() + 1);
    return 1;
  });
}
