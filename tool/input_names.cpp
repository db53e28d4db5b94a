// --to's names. The fields and their values are those of the library's name templates, of which a
// --to template is the first step: {stem} and {dir} are the input's, the others the rectangles'.
#include "input_names.hpp"

#include <string>
#include <string_view>

#include "tarsio/ensure.h"
#include "tarsio/imageformats.h"

namespace brisel {

namespace {

constexpr const char kUnknownField[] = "ERROR: Unknown field {%s} in the name template '%s'\n";
constexpr const char kNotHere[] =
    "ERROR: The field {%s} in the name template '%s' is not available here\n";
constexpr const char kUnclosed[] =
    "ERROR: Unclosed brace in the name template '%s' (write {{ for a brace)\n";
constexpr const char kLoneClose[] =
    "ERROR: A lone } in the name template '%s' (write }} for a brace)\n";
constexpr const char kEmptyResult[] = "ERROR: The name template '%s' gives an empty name for %s\n";

// The fields of a rectangle of a sheet, which a --to template without --grid or --rects lacks.
constexpr std::string_view kSheetFields[] = {"n", "row", "col", "x", "y", "w", "h", "name"};

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The file name without its extension: from its last dot, when that dot follows a character other
// than a dot ("a.tar.gz": "a.tar"; ".png" and "..x" keep theirs).
std::string_view without_extension(std::string_view file) {
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || file[dot - 1] == '.') return file;
  return file.substr(0, dot);
}

// {dir} and {stem} of a path. A root keeps a "." after it ("/in.png": "/."), so that "{dir}/"
// never makes "//".
void input_parts(std::string_view path, std::string* dir, std::string* stem) {
  size_t last = path.size();
  while (last > 0 && !is_separator(path[last - 1]))
    --last;
  std::string_view folder = path.substr(0, last);
  *stem = std::string(without_extension(path.substr(last)));
  size_t end = folder.size();
  while (end > 0 && is_separator(folder[end - 1]))
    --end;
  // Built in place: gcc 12 warns of overlapping copies, wrongly, when a short text is assigned.
  dir->clear();
  if (end > 0) {
    dir->append(folder.substr(0, end));
  } else {
    if (!folder.empty()) dir->push_back(folder[0]);
    dir->push_back('.');
  }
}

// A name as messages show it: at most 200 characters of it.
std::string shown(std::string_view name) {
  if (name.size() <= 200) return std::string(name);
  return std::string(name.substr(0, 197)) + "...";
}

std::string doubled_braces(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '{' || c == '}') out += c;
  }
  return out;
}

bool is_sheet_field(std::string_view field) {
  std::string_view name = field.substr(0, field.find(':'));
  for (std::string_view known : kSheetFields) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> NameForInput(const char* name_template, const char* input, bool sheet) {
  const std::string templ = shown(name_template);
  PictureName parsed;
  ParsePictureName(input, &parsed);
  std::string dir, stem;
  input_parts(parsed.file != nullptr ? parsed.file : input, &dir, &stem);
  if (sheet) {
    dir = doubled_braces(dir);
    stem = doubled_braces(stem);
  }
  const std::string_view text = name_template;
  std::string name;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
      name.append(sheet ? 2 : 1, c);
      at += 2;
      continue;
    }
    if (c == '}') {
      TK_printf(kLoneClose, templ.c_str());
      return std::nullopt;
    }
    if (c != '{') {
      name += c;
      ++at;
      continue;
    }
    const size_t close = text.find('}', at + 1);
    const size_t open = text.find('{', at + 1);
    if (close == std::string_view::npos || open < close) {
      TK_printf(kUnclosed, templ.c_str());
      return std::nullopt;
    }
    const std::string field(text.substr(at + 1, close - at - 1));
    if (field == "stem") {
      name += stem;
    } else if (field == "dir") {
      name += dir;
    } else if (sheet) {
      // Left for the crop of the input, which knows the rectangles and refuses what it lacks.
      name += text.substr(at, close + 1 - at);
    } else if (is_sheet_field(field)) {
      TK_printf(kNotHere, shown(field).c_str(), templ.c_str());
      return std::nullopt;
    } else {
      TK_printf(kUnknownField, shown(field).c_str(), templ.c_str());
      return std::nullopt;
    }
    at = close + 1;
  }
  if (name.empty()) {
    TK_printf(kEmptyResult, templ.c_str(), shown(input).c_str());
    return std::nullopt;
  }
  return name;
}

}  // namespace brisel
