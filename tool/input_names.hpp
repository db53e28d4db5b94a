// The names a --to template gives its inputs: {stem} (the input's file name without its folder
// and extension) and {dir} (its folder, "." when it names none) replaced by the input's own, {{
// and }} by braces (the library's name templates, nametemplate.h). With --grid or --rects the
// template names many rectangles of each input: its other fields ({n}, {row}, {name}, ...) stay
// in the name, for the crop of that input to expand.
#ifndef BRISEL_INPUT_NAMES_HPP
#define BRISEL_INPUT_NAMES_HPP

#include <optional>
#include <string>

namespace brisel {

// What the template names: one rectangle of each input, or the tiles of a grid or the rectangles
// of a list (--grid, --rects).
enum class Sheet { kNone, kGrid, kList };

// The name `name_template` gives the input `input` (FORMAT:NAME or a plain name). Without a sheet
// every field is expanded, and a field other than {stem} and {dir} is refused. With one, the
// template is checked against the sheet's fields and only {stem} and {dir} are expanded: the
// other fields, and {{ and }}, stay as written, and a brace in the input's stem or folder is
// doubled, so that the crop's expansion keeps it as it is. Nothing when the template is refused
// or gives no name, the reason printed through TK_printf.
std::optional<std::string> NameForInput(const char* name_template, const char* input, Sheet sheet);

}  // namespace brisel

#endif  // BRISEL_INPUT_NAMES_HPP
