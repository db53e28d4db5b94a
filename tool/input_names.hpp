// The names a --to template gives its inputs: {stem} (the input's file name without its folder
// and extension) and {dir} (its folder, "." when it names none) replaced by the input's own, {{
// and }} by braces. With --grid or --rects the template names many rectangles of each input: its
// other fields ({n}, {row}, {name}, ...) stay in the name, for the crop of that input to expand.
#ifndef BRISEL_INPUT_NAMES_HPP
#define BRISEL_INPUT_NAMES_HPP

#include <optional>
#include <string>

namespace brisel {

// The name `name_template` gives the input `input` (FORMAT:NAME or a plain name). Without
// `sheet` every field is expanded, and a field other than {stem} and {dir} is refused. With
// `sheet` only {stem} and {dir} are: the other fields, and {{ and }}, stay as written, and a
// brace in the input's stem or folder is doubled, so that the later expansion keeps it as it is.
// Nothing when the template is refused or gives an empty name, the reason printed through
// TK_printf.
std::optional<std::string> NameForInput(const char* name_template, const char* input, bool sheet);

}  // namespace brisel

#endif  // BRISEL_INPUT_NAMES_HPP
