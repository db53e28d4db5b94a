// --to's names, with the library's name templates (nametemplate.h): {stem} and {dir} are the
// input's, as NameTemplateInput gives them. Without a sheet the template is expanded whole; with
// one it is checked against the fields the sheet has, and only {stem} and {dir} are put in.
#include "input_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"
#include "tarsio/nametemplate.h"

namespace brisel {

namespace {

// The fields of a job's rectangles: of a grid's tiles, or of a list's rectangles (--rects).
constexpr uint32_t kInputFields = TK_FIELD_STEM | TK_FIELD_DIR;
constexpr uint32_t kGridFields = TK_FIELD_N | TK_FIELD_ROW | TK_FIELD_COL | TK_FIELD_X |
                                 TK_FIELD_Y | TK_FIELD_W | TK_FIELD_H | kInputFields;
constexpr uint32_t kListFields =
    TK_FIELD_N | TK_FIELD_X | TK_FIELD_Y | TK_FIELD_W | TK_FIELD_H | TK_FIELD_NAME | kInputFields;

// What the library appended to the error text since it held `before` characters.
std::string appended_since(size_t before) {
  size_t now = std::strlen(gErrorText);
  return std::string(gErrorText + std::min(before, now));
}

// Prints the library's refusal appended since `before`; nothing to return.
std::optional<std::string> refused(size_t before) {
  std::string reason = appended_since(before);
  // In pieces, as a name in it may be longer than one message holds.
  TK_printf("ERROR: ");
  for (size_t at = 0; at < reason.size(); at += 512)
    TK_printf("%s", reason.substr(at, 512).c_str());
  TK_printf("\n");
  return std::nullopt;
}

std::string doubled_braces(const char* text) {
  std::string out;
  for (; *text != '\0'; ++text) {
    out += *text;
    if (*text == '{' || *text == '}') out += *text;
  }
  return out;
}

// `templ` with {stem} and {dir} replaced by `stem` and `dir`, everything else as written;
// the template is known good.
std::string put_in(std::string_view templ, const std::string& stem, const std::string& dir) {
  std::string name;
  for (size_t at = 0; at < templ.size();) {
    const char c = templ[at];
    if ((c == '{' || c == '}') && at + 1 < templ.size() && templ[at + 1] == c) {
      name.append(2, c);
      at += 2;
      continue;
    }
    if (c != '{') {
      name += c;
      ++at;
      continue;
    }
    const size_t close = templ.find('}', at + 1);
    const std::string_view field = templ.substr(at + 1, close - at - 1);
    if (field == "stem") {
      name += stem;
    } else if (field == "dir") {
      name += dir;
    } else {
      name += templ.substr(at, close + 1 - at);
    }
    at = close + 1;
  }
  return name;
}

}  // namespace

std::optional<std::string> NameForInput(const char* name_template, const char* input, Sheet sheet) {
  PictureName parsed;
  ParsePictureName(input, &parsed);
  const char* file = parsed.file != nullptr ? parsed.file : input;
  const size_t before = std::strlen(gErrorText);
  char dir[TK_NAME_PATH_MAX + 1];
  char stem[TK_NAME_PATH_MAX + 1];
  if (NameTemplateInput(file, dir, sizeof dir, stem, sizeof stem) == 0) return refused(before);
  if (sheet == Sheet::kNone) {
    NameFields fields = {};
    fields.available = kInputFields;
    fields.stem = stem;
    fields.dir = dir;
    fields.where = input;
    std::string name(TK_NAME_PATH_MAX + 1, '\0');
    if (ExpandNameTemplate(name_template, &fields, name.data(), name.size()) == 0) {
      return refused(before);
    }
    name.resize(std::strlen(name.c_str()));
    return name;
  }
  const uint32_t available = sheet == Sheet::kGrid ? kGridFields : kListFields;
  if (CheckNameTemplate(name_template, available, nullptr) == 0) return refused(before);
  return put_in(name_template, doubled_braces(stem), doubled_braces(dir));
}

}  // namespace brisel
